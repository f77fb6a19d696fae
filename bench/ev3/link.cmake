# Round trips through the link against the brick simulator (run by hand; uses the fixed ports).
add_executable(bench_ev3link bench_ev3link.cpp)
target_link_libraries(bench_ev3link PRIVATE ev3link ev3simcore)
