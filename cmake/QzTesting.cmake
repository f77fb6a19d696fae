find_package(Qt${QT_VERSION_MAJOR} ${QZ_QT_MINIMUM} REQUIRED COMPONENTS Test)

# qz_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [LOCK <resource>...] [TIMEOUT <s>]
#             [PORT_FREE_ENTRY])
# One QtTest executable per class. GUI tests need the virtual X display that the test
# command provides; LOCK serialises tests that share a fixed port. PORT_FREE_ENTRY registers a
# second entry, <name>_portfree, without the lock, for the tests of the executable that use no
# fixed port (tests/common/fixedports.h: each entry skips the other's tests).
function(qz_add_test name)
    cmake_parse_arguments(T "GUI;PORT_FREE_ENTRY" "TIMEOUT" "SOURCES;LIBS;LOCK" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    # The helpers of tests/common come with every test.
    target_link_libraries(${name} PRIVATE Qt${QT_VERSION_MAJOR}::Test qztestcommon ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    # The EV3 link's discovery socket stays on loopback in tests, like every other socket, and
    # it looks for a brick on USB in a sysfs without one: a brick plugged into the machine never
    # gets the tests' commands (the USB tests point it at their stand-in). Bluetooth goes
    # through an adapter that no machine has, so no radio ever pages a brick.
    set(env "EV3_DISCOVERY_ADDRESS=127.0.0.1" "EV3_SYSFS_ROOT=${CMAKE_BINARY_DIR}/no-usb-bricks"
        "EV3_BLUETOOTH_ADAPTER=00:00:00:00:00:01")
    if(NOT T_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    # The pixel positions and pictures that chart tests expect follow the font's size: Qt 5
    # reckons 100 dpi from the virtual display (and offscreen), Qt 6 takes 96 where no Xft.dpi
    # is set, and would scale the widgets for another font DPI.
    if(QT_VERSION_MAJOR EQUAL 6)
        list(APPEND env "QT_FONT_DPI=100" "QT_ENABLE_HIGHDPI_SCALING=0")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    if(T_GUI)
        qz_gui_test_environment(${name})
    endif()
    if(T_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCK}")
    endif()
    if(T_PORT_FREE_ENTRY)
        add_test(NAME ${name}_portfree COMMAND ${name})
        set_tests_properties(${name}_portfree PROPERTIES TIMEOUT ${T_TIMEOUT}
            ENVIRONMENT "${env};QZ_FIXED_PORTS=free")
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QZ_FIXED_PORTS=held")
        if(T_GUI)
            qz_gui_test_environment(${name}_portfree)
        endif()
    endif()
endfunction()

# For tests that open OpenGL windows (themselves or in programs they start): in the sanitizer
# build, preload the library that keeps Mesa's driver loaded, so its leaks can be suppressed.
function(qz_gui_test_environment name)
    if(QZ_SANITIZE)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
            "LD_PRELOAD=$<TARGET_FILE:qzkeepdri>"
            "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0")
    endif()
endfunction()
