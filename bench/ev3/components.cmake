# Sensor polling through the module against the brick simulator (run by hand; see --help).
add_executable(bench_ev3sensors bench_ev3sensors.cpp)
target_link_libraries(bench_ev3sensors PRIVATE ev3core ev3simcore benchsupport)
