#pragma once

#include "ev3devicetypes.h"

#include <QString>
#include <QVector>

// The brick's device types, as its input layer reports them for every input and output port,
// what they are called, and which of them each kind of component can read. Free of sockets.
namespace Ev3Devices {

// What a kind of component needs on its port to read correctly.
enum Need {
    NoDevice,
    DistanceSensor, // a distance in READY_SI mode 0
    ColorSensor,    // colour numbers 1 to 7 in mode 2
    TouchSensor,    // pressed in mode 0, presses counted in mode 1
    InfraredSensor, // the remote's buttons
    GyroSensor,     // angle and rate in mode 3
    LightSensor,    // reflected (mode 0) or ambient (mode 1) light in percent
    Motor,          // a tacho motor on an output port
};

enum Verdict {
    Undecided, // nothing known, or the brick is still finding out: values go out as always
    Right,     // a device that reads correctly through the kind's frames
    Other,     // plainly another device
    Empty,     // nothing on the port
    Faulty,    // the brick reports a port error: something it cannot identify
};

// The types that read correctly for a need, the most likely first.
QVector<int> accepted(Need need);
Verdict judge(Need need, int type);
// "a gyro sensor", "an NXT colour sensor", "nothing", "a third-party device".
QString described(int type);
// The short words of the ports line: "gyro", "NXT colour", "empty", "type 42".
QString shortName(int type);
// The devices a need accepts, in words: "a colour sensor or an NXT colour sensor".
QString expected(Need need);

} // namespace Ev3Devices
