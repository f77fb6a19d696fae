# The module, its components and the plug-in. Tests with the brick simulator use its fixed
# ports 3015 and 5555 and so share the lock "ev3ports".
qz_add_test(tst_ev3frames SOURCES tst_ev3frames.cpp LIBS ev3core)
foreach(name ev3sensor ev3motor ev3sound ev3poller)
    qz_add_test(tst_${name} SOURCES tst_${name}.cpp ev3brickfixture.h
        LIBS ev3core ev3simcore LOCK ev3ports)
endforeach()
qz_add_test(tst_ev3legomodule SOURCES tst_ev3legomodule.cpp ev3brickfixture.h
    LIBS ev3core ev3simcore LOCK ev3ports)
target_compile_definitions(tst_ev3legomodule PRIVATE
    EV3MODULE_FILE="$<TARGET_FILE:ev3module>")
add_dependencies(tst_ev3legomodule ev3module)

# End to end: qzplatform hosts the plug-in with the demo flow against ev3sim.
qz_add_test(tst_ev3flow SOURCES tst_ev3flow.cpp LIBS qzplatformcore LOCK ev3ports)
target_compile_definitions(tst_ev3flow PRIVATE
    EV3SIM_FILE="$<TARGET_FILE:ev3sim>"
    QZPLATFORM_FILE="$<TARGET_FILE:qzplatform>"
    PLUGIN_DIR="$<TARGET_FILE_DIR:ev3module>"
    FLOW_FILE="${PROJECT_SOURCE_DIR}/platform/flows/ev3-demo.json"
    MOTOR_STOP_FLOW_FILE="${PROJECT_SOURCE_DIR}/platform/flows/test-motor-stop.json"
    KINDS_FLOW_FILE="${PROJECT_SOURCE_DIR}/platform/flows/ev3-kinds.json")
add_dependencies(tst_ev3flow ev3sim qzplatform ev3module)
