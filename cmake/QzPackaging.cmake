# Debian packages of the installed layout: `cpack -G DEB` in the build folder.
#   qzmodules          the modules: the visuals program and the ev3module and bcimodule plug-ins;
#                      all that the platform's own machine needs
#   qzmodules-standins our stand-ins for the platform: qzplatform, the brick and BCI simulators,
#                      the demo helpers and the framework and toolkit libraries
# Dependencies on Debian's libraries come from the binaries (dpkg-shlibdeps). The modules'
# libBrenixTools.so.1 and libFelmarixToolkit.so.1 are the platform's, so qzmodules names no
# package for them: on the platform's machine the platform has them, elsewhere the stand-ins do.
set(CPACK_PACKAGE_NAME qzmodules)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(QZ_PACKAGE_CONTACT "qzmodules developers <qzmodules@localhost>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${QZ_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Charts and pictures, a LEGO EV3 bridge and a BCI bridge")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL modules standins)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Lets dpkg-shlibdeps see the stand-in libraries that the modules link, at packaging time only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

set(CPACK_DEBIAN_MODULES_PACKAGE_NAME qzmodules)
set(CPACK_COMPONENT_MODULES_DESCRIPTION
    "The visuals program and the ev3module and bcimodule plug-ins of the platform")
# Loaded at run time, so not seen by dpkg-shlibdeps: the SVG icon engine for the icons, and
# the image formats beyond Qt's own for the image window.
set(CPACK_DEBIAN_MODULES_PACKAGE_DEPENDS "libqt5svg5")
set(CPACK_DEBIAN_MODULES_PACKAGE_RECOMMENDS "qt5-image-formats-plugins")
set(CPACK_DEBIAN_MODULES_PACKAGE_SUGGESTS "qzmodules-standins")

set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME qzmodules-standins)
set(CPACK_COMPONENT_STANDINS_DESCRIPTION
    "Stand-ins for the platform: its server and plug-in host, the EV3 brick and BCI server \
simulators, and the framework and toolkit libraries")

include(CPack)
