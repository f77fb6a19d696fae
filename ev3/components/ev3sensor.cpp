#include "ev3sensor.h"

#include "ev3frames.h"
#include "ev3replystream.h"
#include "ev3sensorbutton.h"
#include "ev3sensorclickcounter.h"
#include "ev3sensorcolor.h"
#include "ev3sensordistance.h"
#include "ev3sensorremote.h"

const std::array<const char *, 7> Ev3Sensor::ColorOutputs::names = {
    "colorBlack", "colorBlue", "colorGreen", "colorYellow", "colorRed", "colorWhite", "colorOrange",
};

QStringList Ev3Sensor::ColorOutputs::decode(float reply)
{
    const int code = Ev3Frames::truncated(reply);
    flags.fill(false);
    QStringList marks;
    // The colour that was true is now false and must be sent once more.
    if (code != previousColorCode)
        marks << lastColorName;
    previousColorCode = code;
    if (code >= 1 && code <= 7) {
        flags[std::size_t(code - 1)] = true;
        lastColorName = QLatin1String(names[std::size_t(code - 1)]);
    }
    marks << lastColorName;
    return marks;
}

QStringList Ev3Sensor::RemoteOutputs::decode(float reply)
{
    auto press = [this](int button) {
        flags[std::size_t(button - 1)] = true;
        lastButtonName = QStringLiteral("button") + QString::number(button);
        return QStringList{lastButtonName};
    };
    // The brick reports each button of the remote under two codes, one per channel pair.
    switch (Ev3Frames::truncated(reply)) {
    case 279:
    case 287:
        return press(1);
    case 292:
    case 300:
        return press(2);
    case 322:
    case 330:
        return press(3);
    case 390:
    case 398:
        return press(4);
    case 262:
    case 270:
        flags.fill(false);
        return {lastButtonName};
    default:
        return {};
    }
}

namespace {

Ev3Devices::Need needOf(Ev3Sensor::type_sensor type)
{
    switch (type) {
    case Ev3Sensor::SensorDistance:
        return Ev3Devices::DistanceSensor;
    case Ev3Sensor::SensorColor:
        return Ev3Devices::ColorSensor;
    case Ev3Sensor::SensorButton:
    case Ev3Sensor::SensorClickCounter:
        return Ev3Devices::TouchSensor;
    case Ev3Sensor::SensorRemote:
        break;
    }
    return Ev3Devices::InfraredSensor;
}

} // namespace

Ev3Sensor::Ev3Sensor(type_sensor type, QObject *parent) : Ev3Poller(100, parent), sensor(type)
{
    switch (sensor) {
    case SensorDistance:
        typeName = QStringLiteral("Ev3DistanceSensor");
        typeId = Ev3SensorDistance::TypeId;
        mode = 0;
        bindObject(*new QelObject<float>(QStringLiteral("distance"), &value, ObjectInfo::Output));
        break;
    case SensorColor:
        typeName = QStringLiteral("Ev3ColorSensor");
        typeId = Ev3SensorColor::TypeId;
        mode = 2;
        for (std::size_t i = 0; i < ColorOutputs::names.size(); ++i)
            bindObject(*new QelObject<bool>(QLatin1String(ColorOutputs::names[i]), &colors.flags[i],
                                            ObjectInfo::Output));
        break;
    case SensorButton:
        typeName = QStringLiteral("Ev3ButtonSensor");
        typeId = Ev3SensorButton::TypeId;
        mode = 0;
        bindObject(
            *new QelObject<bool>(QStringLiteral("onPressButton"), &pressed, ObjectInfo::Output));
        break;
    case SensorClickCounter:
        typeName = QStringLiteral("Ev3ClickCounterSensor");
        typeId = Ev3SensorClickCounter::TypeId;
        mode = 1;
        bindObject(*new QelObject<float>(QStringLiteral("countClick"), &value, ObjectInfo::Output));
        break;
    case SensorRemote:
        typeName = QStringLiteral("Ev3RemoteSensor");
        typeId = Ev3SensorRemote::TypeId;
        mode = 3;
        for (std::size_t i = 0; i < remote.flags.size(); ++i)
            bindObject(*new QelObject<bool>(QStringLiteral("button") + QString::number(i + 1),
                                            &remote.flags[i], ObjectInfo::Output));
        break;
    }
    // The first kinds' settings carry no metadata beyond the port's range.
    bindTimeout(Plain);
    bindPort(port, QString(), needOf(type));
}

void Ev3Sensor::onCreate()
{
    Ev3Poller::onCreate();
    colors.flags.fill(false);
    remote.flags.fill(false);
    connect(this, &Ev3LegoComponent::readyResponse, this, &Ev3Sensor::decodeValue);
}

QByteArray Ev3Sensor::readFrame(quint16 counter) const
{
    QByteArray frame = Ev3Frames::sensorReadTemplate();
    Ev3Frames::completeSensorRead(frame, counter, port, mode);
    return frame;
}

bool Ev3Sensor::decode(quint8 type, const QByteArray &globals)
{
    // The value itself comes as readyResponse, right after.
    Ev3ReplyStream::Reply reply;
    reply.type = type;
    reply.globals = globals;
    return reply.hasValue();
}

void Ev3Sensor::decodeValue(float x)
{
    // A read sent before the brick told of another device answers for that device.
    if (portBlocked())
        return;
    // Every reply marks its outputs, whether their values changed or not.
    switch (sensor) {
    case SensorDistance:
        value = x;
        touchOutput(QStringLiteral("distance"), false);
        break;
    case SensorColor:
        for (const QString &name : colors.decode(x))
            touchOutput(name, false);
        break;
    case SensorButton:
        pressed = x != 0.0f; // not-a-number counts as pressed
        touchOutput(QStringLiteral("onPressButton"), false);
        break;
    case SensorClickCounter:
        value = x;
        touchOutput(QStringLiteral("countClick"), false);
        break;
    case SensorRemote:
        for (const QString &name : remote.decode(x))
            touchOutput(name, false);
        break;
    }
}
