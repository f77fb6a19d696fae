# The link to the brick and the direct-command builder: Qt only, linked by the module and the tests.
add_library(ev3link STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ev3.cpp ${CMAKE_CURRENT_LIST_DIR}/ev3.h
    ${CMAKE_CURRENT_LIST_DIR}/ev3command.cpp ${CMAKE_CURRENT_LIST_DIR}/ev3command.h
    ${CMAKE_CURRENT_LIST_DIR}/ev3replystream.cpp ${CMAKE_CURRENT_LIST_DIR}/ev3replystream.h)
target_include_directories(ev3link PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ev3link PUBLIC Qt5::Core Qt5::Network)
