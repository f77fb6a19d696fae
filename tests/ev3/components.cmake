# The module, its components and the plug-in. Tests with the brick simulator use its fixed
# ports 3015 and 5555 and so share the lock "ev3ports".
if(TARGET ev3core)
    qz_add_test(tst_ev3frames SOURCES tst_ev3frames.cpp LIBS ev3core)
    if(TARGET ev3simcore)
        foreach(name ev3sensor ev3motor ev3sound)
            qz_add_test(tst_${name} SOURCES tst_${name}.cpp ev3brickfixture.h
                LIBS ev3core ev3simcore LOCK ev3ports)
        endforeach()
        qz_add_test(tst_ev3legomodule SOURCES tst_ev3legomodule.cpp ev3brickfixture.h
            LIBS ev3core ev3simcore LOCK ev3ports)
        target_compile_definitions(tst_ev3legomodule PRIVATE
            EV3MODULE_FILE="$<TARGET_FILE:ev3module>")
        add_dependencies(tst_ev3legomodule ev3module)
    endif()
endif()
