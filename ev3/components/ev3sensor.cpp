#include "ev3sensor.h"

#include "ev3.h"
#include "ev3frames.h"

#include <QTimer>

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

Ev3Sensor::Ev3Sensor(type_sensor type, QObject *parent)
    : Ev3LegoComponent(parent), readFrame(Ev3Frames::sensorReadTemplate()), sensor(type),
      portCheck(needOf(type))
{
    switch (sensor) {
    case SensorDistance:
        typeName = QStringLiteral("Ev3DistanceSensor");
        typeId = 0x4ABB9221;
        mode = 0;
        bindObject(*new QelObject<float>(QStringLiteral("distance"), &value, ObjectInfo::Output));
        break;
    case SensorColor:
        typeName = QStringLiteral("Ev3ColorSensor");
        typeId = 0xAABB9221;
        mode = 2;
        for (std::size_t i = 0; i < ColorOutputs::names.size(); ++i)
            bindObject(*new QelObject<bool>(QLatin1String(ColorOutputs::names[i]), &colors.flags[i],
                                            ObjectInfo::Output));
        break;
    case SensorButton:
        typeName = QStringLiteral("Ev3ButtonSensor");
        typeId = 0x4BB1A221;
        mode = 0;
        bindObject(
            *new QelObject<bool>(QStringLiteral("onPressButton"), &pressed, ObjectInfo::Output));
        break;
    case SensorClickCounter:
        typeName = QStringLiteral("Ev3ClickCounterSensor");
        typeId = 0x4ACB9521;
        mode = 1;
        bindObject(*new QelObject<float>(QStringLiteral("countClick"), &value, ObjectInfo::Output));
        break;
    case SensorRemote:
        typeName = QStringLiteral("Ev3RemoteSensor");
        typeId = 0x48BB9131;
        mode = 3;
        for (std::size_t i = 0; i < remote.flags.size(); ++i)
            bindObject(*new QelObject<bool>(QStringLiteral("button") + QString::number(i + 1),
                                            &remote.flags[i], ObjectInfo::Output));
        break;
    }

    bindObject(*new QelObject<int>(QStringLiteral("timeout"), &pollInterval, ObjectInfo::Setting));
    auto *portObject = new QelObject<int>(QStringLiteral("port"), &port, ObjectInfo::Setting);
    bindObject(*portObject);
    portObject->setMinimum(1);
    portObject->setMaximum(4);
    portObject->setDefault(1);
}

void Ev3Sensor::onCreate()
{
    pollTimer = new QTimer(this);
    pollTimer->start(effectiveInterval());
    colors.flags.fill(false);
    remote.flags.fill(false);

    connect(this, &ComponentBase::objectChanged, this, [this](const QString &name) {
        if (name == QLatin1String("timeout") && pollTimer) {
            if (pollInterval < Ev3Frames::MinPollIntervalMs)
                qCDebug(lcEv3Module) << typeName << instanceId << "timeout" << pollInterval
                                     << "ms polls every" << Ev3Frames::MinPollIntervalMs << "ms";
            pollTimer->setInterval(effectiveInterval());
        } else if (name == QLatin1String("port")) {
            checkPorts();
        }
    });
    connect(this, &Ev3LegoComponent::readyResponse, this, &Ev3Sensor::decode);
    connect(pollTimer, &QTimer::timeout, this, [this] {
        if (ev3)
            readSensor();
    });
}

void Ev3Sensor::onDestroy()
{
    if (!pollTimer)
        return;
    pollTimer->stop();
    pollTimer->deleteLater();
    pollTimer = nullptr;
}

void Ev3Sensor::readSensor()
{
    if (!ev3 || ev3->connectionState() != Ev3::Connected || portCheck.blocks())
        return;
    Ev3Frames::completeSensorRead(readFrame, instanceId, port, mode);
    ev3->sendDirectCommand(readFrame);
}

void Ev3Sensor::checkPorts()
{
    checkPort(portCheck, Ev3PortTypes::Port::input(port));
}

void Ev3Sensor::decode(float reply)
{
    // A read sent before the brick told of another device answers for that device.
    if (portCheck.blocks())
        return;
    switch (sensor) {
    case SensorDistance:
        value = reply;
        touchOutput(QStringLiteral("distance"), false);
        break;
    case SensorColor:
        for (const QString &name : colors.decode(reply))
            touchOutput(name, false);
        break;
    case SensorButton:
        pressed = reply != 0.0f; // not-a-number counts as pressed
        touchOutput(QStringLiteral("onPressButton"), false);
        break;
    case SensorClickCounter:
        value = reply;
        touchOutput(QStringLiteral("countClick"), false);
        break;
    case SensorRemote:
        for (const QString &name : remote.decode(reply))
            touchOutput(name, false);
        break;
    }
}

int Ev3Sensor::effectiveInterval() const
{
    return qMax(Ev3Frames::MinPollIntervalMs, pollInterval);
}
