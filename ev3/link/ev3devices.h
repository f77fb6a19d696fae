#pragma once

#include <QString>
#include <QVector>

// The brick's device types, as its input layer reports them for every input and output port,
// what they are called, and which of them each kind of component can read. Free of sockets.
namespace Ev3Devices {

// The firmware's type numbers (a signed byte, 0 to 127).
enum Type : int {
    NotSurveyed = -1, // ours: no answer from the brick yet
    Keep = 0,         // "don't change the type" in commands; never a device
    NxtTouch = 1,
    NxtLight = 2,
    NxtSound = 3,
    NxtColor = 4,
    NxtUltrasonic = 5,
    NxtTemperature = 6,
    LargeMotor = 7,
    MediumMotor = 8,
    TachoMotor = 9,
    Touch = 16,
    Color = 29,
    Ultrasonic = 30,
    Gyro = 32,
    Infrared = 33,
    ThirdPartyFirst = 50,
    ThirdPartyLast = 98,
    EnergyMeter = 99,
    IicUnknown = 100, // an I2C device whose type is still being found out
    NxtTest = 101,
    NxtIic = 123,
    Terminal = 124,
    Unknown = 125, // the port is not empty, the type not determined yet
    None = 126,    // the port is empty
    PortError = 127,
    HighestType = 127,
};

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
