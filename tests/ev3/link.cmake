# The link, the command builder and the brick simulator. Tests that use the brick's fixed
# ports 3015 and 5555 share the ev3ports lock.
qz_add_test(tst_ev3command SOURCES tst_ev3command.cpp LIBS ev3link)
qz_add_test(tst_ev3replystream SOURCES tst_ev3replystream.cpp LIBS ev3link)
qz_add_test(tst_ev3 SOURCES tst_ev3.cpp LIBS ev3link ev3simcore LOCK ev3ports)
qz_add_test(tst_brickcommand SOURCES tst_brickcommand.cpp LIBS ev3simcore)
qz_add_test(tst_brickparts SOURCES tst_brickparts.cpp LIBS ev3simcore)
qz_add_test(tst_bricksimulator SOURCES tst_bricksimulator.cpp LIBS ev3simcore LOCK ev3ports)
