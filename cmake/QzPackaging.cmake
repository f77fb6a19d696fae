# The installed layout (cmake --install, and the Debian packages under /usr): programs in bin/,
# the framework and toolkit libraries in Debian's multiarch library folder
# (lib/x86_64-linux-gnu), the module plug-ins in a folder below it that qzplatform searches by
# default, the manual pages in share/man/man1. Installed files find each other relative to
# themselves ($ORIGIN), never through the build tree, so an installed tree works wherever it is
# put.
#
# GNUInstallDirs gives the multiarch folder only for the prefix /usr; the same folder for every
# prefix keeps a folder install (--prefix /opt/qz) laid out as the packages are.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}"
        CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
set(QZ_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(QZ_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(QZ_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/qzplatform/plugins)
# The folder of udev rules: lib/udev/rules.d below the prefix; the Debian package moves the rule
# to /lib/udev/rules.d (debian/qzmodules.install).
set(QZ_INSTALL_UDEVRULESDIR lib/udev/rules.d)
file(RELATIVE_PATH QZ_BIN_TO_LIBDIR /${QZ_INSTALL_BINDIR} /${QZ_INSTALL_LIBDIR})
file(RELATIVE_PATH QZ_BIN_TO_PLUGINDIR /${QZ_INSTALL_BINDIR} /${QZ_INSTALL_PLUGINDIR})
file(RELATIVE_PATH QZ_PLUGINDIR_TO_LIBDIR /${QZ_INSTALL_PLUGINDIR} /${QZ_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" QZ_PLUGINDIR_TO_LIBDIR "${QZ_PLUGINDIR_TO_LIBDIR}")
# For programs; libraries and plug-ins set their own.
set(CMAKE_INSTALL_RPATH "$ORIGIN/${QZ_BIN_TO_LIBDIR}")

# Debian's hardening flags (what dpkg-buildflags gives a package) for the binaries that are
# shipped; the sanitizer and fuzz builds keep their own.
if(NOT QZ_SANITIZE AND NOT QZ_FUZZ)
    add_compile_options(-fstack-protector-strong)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# Which installed file goes into which Debian package is said once, in debian/*.install and
# debian/*.manpages; programs, libraries and plug-ins are installed through qz_ship (below).

# Manual pages: from a program's --help through help2man, with the sections of
# docs/man/PROGRAM.h2m, or written by hand as docs/man/PROGRAM.1 (visuals has no --help). Built
# with everything else; not in the sanitizer and fuzz builds, which are not installed. Installed
# uncompressed: the packages compress them (dh_installman, dh_compress).
find_program(QZ_HELP2MAN help2man)
if(QZ_SANITIZE OR QZ_FUZZ)
    set(QZ_MANPAGES OFF)
else()
    set(QZ_MANPAGES ON)
endif()

# The packages' version is the changelog's; it must be the project's.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/debian/changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog QZ_CHANGELOG_TOP LIMIT_COUNT 1)
string(REGEX REPLACE "^[^(]*\\(([^)]*)\\).*$" "\\1" QZ_CHANGELOG_VERSION "${QZ_CHANGELOG_TOP}")
if(NOT QZ_CHANGELOG_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "debian/changelog is at ${QZ_CHANGELOG_VERSION}, the project at "
                        "${PROJECT_VERSION}: add a changelog entry")
endif()

# The release's date, from the top entry of debian/changelog.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog QZ_RELEASE_LINE REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE ".*>  (.*)$" "\\1" QZ_RELEASE_DATE "${QZ_RELEASE_LINE}")
set(QZ_RELEASE_EPOCH 0)
find_program(QZ_DATE date)
if(QZ_DATE)
    execute_process(COMMAND ${QZ_DATE} -u -d "${QZ_RELEASE_DATE}" +%s
                    OUTPUT_VARIABLE QZ_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# qz_install_manpage(<program target>)
function(qz_install_manpage program)
    if(NOT QZ_MANPAGES)
        return()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    set(written ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
    set(sections ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m)
    if(EXISTS ${written})
        add_custom_command(OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E copy ${written} ${page}
            DEPENDS ${written} VERBATIM)
    elseif(QZ_HELP2MAN)
        # The date in the page is the changelog's, so that a rebuild makes the same page.
        add_custom_command(OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                    SOURCE_DATE_EPOCH=${QZ_RELEASE_EPOCH}
                    ${QZ_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
                    --include=${sections} --output=${page} $<TARGET_FILE:${program}>
            DEPENDS ${program} ${sections} VERBATIM)
    else()
        message(STATUS "No help2man: no manual page for ${program}")
        return()
    endif()
    add_custom_target(${program}_manpage ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# qz_ship(<target>): installs a program (with its manual page) into bin/, a shared library into
# the library folder, or a plug-in into the plug-in folder.
function(qz_ship target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        install(TARGETS ${target} RUNTIME DESTINATION ${QZ_INSTALL_BINDIR})
        qz_install_manpage(${target})
    elseif(type STREQUAL "SHARED_LIBRARY")
        install(TARGETS ${target} LIBRARY DESTINATION ${QZ_INSTALL_LIBDIR} NAMELINK_SKIP)
    elseif(type STREQUAL "MODULE_LIBRARY")
        install(TARGETS ${target} LIBRARY DESTINATION ${QZ_INSTALL_PLUGINDIR})
    else()
        message(FATAL_ERROR "qz_ship: ${target} is a ${type}, which is not shipped")
    endif()
endfunction()

# The Debian packages: `cmake --build build --target deb` is a shortcut for dpkg-buildpackage
# on a clean copy of the source tree (tools/debs.sh), which puts them into build/debs/.
add_custom_target(deb
    COMMAND ${PROJECT_SOURCE_DIR}/tools/debs.sh ${CMAKE_BINARY_DIR}/debs
    USES_TERMINAL VERBATIM)
