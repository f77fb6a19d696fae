#include "ev3devices.h"

#include <QStringList>

namespace Ev3Devices {

namespace {

struct Named
{
    int type;
    const char *described;
    const char *shortName;
};

// The types of the firmware's device table that a brick reports, in our words.
const Named names[] = {
    {NxtTouch, "an NXT touch sensor", "NXT touch"},
    {NxtLight, "an NXT light sensor", "NXT light"},
    {NxtSound, "an NXT sound sensor", "NXT sound"},
    {NxtColor, "an NXT colour sensor", "NXT colour"},
    {NxtUltrasonic, "an NXT ultrasonic sensor", "NXT ultrasonic"},
    {NxtTemperature, "an NXT temperature sensor", "NXT temperature"},
    {LargeMotor, "a large motor", "large motor"},
    {MediumMotor, "a medium motor", "medium motor"},
    {TachoMotor, "a tacho motor", "tacho motor"},
    {Touch, "a touch sensor", "touch"},
    {Color, "a colour sensor", "colour"},
    {Ultrasonic, "an ultrasonic sensor", "ultrasonic"},
    {Gyro, "a gyro sensor", "gyro"},
    {Infrared, "an infrared sensor", "infrared"},
    {EnergyMeter, "an energy meter", "energy meter"},
    {IicUnknown, "an I2C device not identified yet", "I2C device"},
    {NxtTest, "an NXT test sensor", "NXT test sensor"},
    {NxtIic, "an NXT I2C device", "NXT I2C device"},
    {Terminal, "a terminal", "terminal"},
    {Unknown, "a device not identified yet", "unknown"},
    {None, "nothing", "empty"},
    {PortError, "a port error", "port error"},
};

const Named *find(int type)
{
    for (const Named &n : names)
        if (n.type == type)
            return &n;
    return nullptr;
}

bool thirdParty(int type)
{
    return type >= ThirdPartyFirst && type <= ThirdPartyLast;
}

} // namespace

QVector<int> accepted(Need need)
{
    // Each kind reads with READY_SI and "keep the type": every device listed answers the
    // kind's mode with the same meaning. The older NXT sensors whose modes match are in.
    switch (need) {
    case DistanceSensor:
        // Centimetres from the ultrasonic sensors, proximity in percent from the infrared one.
        return {Ultrasonic, Infrared, NxtUltrasonic};
    case ColorSensor:
        // The NXT colour sensor's colour mode gives the same numbers, black 1 to white 6.
        return {Color, NxtColor};
    case TouchSensor:
        return {Touch, NxtTouch};
    case InfraredSensor:
        return {Infrared};
    case GyroSensor:
        return {Gyro};
    case LightSensor:
        return {Color, NxtLight, NxtColor};
    case Motor:
        return {LargeMotor, MediumMotor, TachoMotor};
    case NoDevice:
        break;
    }
    return {};
}

Verdict judge(Need need, int type)
{
    if (need == NoDevice)
        return Undecided;
    switch (type) {
    case NotSurveyed:
    case Keep:
    case Unknown:
    case IicUnknown:
        return Undecided;
    case None:
        return Empty;
    case PortError:
        return Faulty;
    default:
        break;
    }
    if (type < 0 || type > HighestType)
        return Undecided;
    return accepted(need).contains(type) ? Right : Other;
}

QString described(int type)
{
    if (const Named *n = find(type))
        return QLatin1String(n->described);
    if (thirdParty(type))
        return QStringLiteral("a third-party device");
    return QStringLiteral("a device of type %1").arg(type);
}

QString shortName(int type)
{
    if (type == NotSurveyed)
        return QStringLiteral("not read");
    if (const Named *n = find(type))
        return QLatin1String(n->shortName);
    if (thirdParty(type))
        return QStringLiteral("third-party (type %1)").arg(type);
    return QStringLiteral("type %1").arg(type);
}

QString expected(Need need)
{
    QStringList words;
    for (int type : accepted(need))
        words << described(type);
    if (words.size() < 2)
        return words.join(QString());
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace Ev3Devices
