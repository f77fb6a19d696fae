#pragma once

// The brick's device type numbers, as its input layer reports them: shared by the module and
// the brick simulator, so that both speak the same table. No dependencies.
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

} // namespace Ev3Devices
