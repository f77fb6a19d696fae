# The module and its components (ev3core, which the tests link) and the plug-in around them.
add_library(ev3core STATIC
    ev3frames.h ev3frames.cpp
    ev3legocomponent.h ev3legocomponent.cpp
    ev3legomodule.h ev3legomodule.cpp
    ev3motor.h ev3motor.cpp
    ev3sensor.h ev3sensor.cpp
    ev3sensordistance.h
    ev3sensorcolor.h
    ev3sensorbutton.h
    ev3sensorclickcounter.h
    ev3sensorremote.h
    ev3sound.h ev3sound.cpp
    ev3poller.h ev3poller.cpp
    ev3gyrosensor.h ev3gyrosensor.cpp
    ev3lightsensor.h ev3lightsensor.cpp
    ev3motorrotation.h ev3motorrotation.cpp
    ev3battery.h ev3battery.cpp
)
target_include_directories(ev3core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ev3core PUBLIC ev3link BrenixTools)

add_library(ev3module MODULE pluginentry.cpp)
target_link_libraries(ev3module PRIVATE ev3core)
set_target_properties(ev3module PROPERTIES INSTALL_RPATH "$ORIGIN/${QZ_PLUGINDIR_TO_LIBDIR}")
install(TARGETS ev3module LIBRARY DESTINATION ${QZ_INSTALL_PLUGINDIR} COMPONENT modules)
