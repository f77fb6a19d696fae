# The visuals program. Its module, window, command line and resources live in a static library,
# so that tests link them; the executable adds the start and the plug-in declaration.
add_library(visualsshell STATIC
    ${CMAKE_CURRENT_LIST_DIR}/graphmodule.h ${CMAKE_CURRENT_LIST_DIR}/graphmodule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mainwindow.h ${CMAKE_CURRENT_LIST_DIR}/mainwindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serveroptions.h ${CMAKE_CURRENT_LIST_DIR}/serveroptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resources/visuals.qrc
)
target_include_directories(visualsshell PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(visualsshell PUBLIC visualscharts visualsimage BrenixTools FelmarixToolkit
                                          Qt${QT_VERSION_MAJOR}::Widgets)

add_executable(visuals
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pluginentry.cpp
)
target_link_libraries(visuals PRIVATE visualsshell)
qz_ship(visuals)
