#include "ev3lightsensor.h"

#include "ev3frames.h"

Ev3LightSensor::Ev3LightSensor(QObject *parent) : Ev3Poller(100, parent)
{
    typeName = QStringLiteral("Ev3LightSensor");
    typeId = TypeId;
    auto *intensityObject =
        new QelObject<float>(QStringLiteral("intensity"), &intensity, ObjectInfo::Output);
    bindObject(*intensityObject);
    intensityObject->setMinimum(0.0f);
    intensityObject->setMaximum(100.0f);
    intensityObject->setUnit(QStringLiteral("%"));
    intensityObject->setDescription(QStringLiteral("reflected or ambient light intensity"));
    bindTimeout();
    bindPort(port, QStringLiteral("the brick's input port, 1 to 4"), Ev3Devices::LightSensor);
    auto *ambientObject =
        new QelObject<bool>(QStringLiteral("ambient"), &ambient, ObjectInfo::Setting);
    bindObject(*ambientObject);
    ambientObject->setDefault(false);
    ambientObject->setDescription(QStringLiteral("ambient light instead of reflected light"));
}

QByteArray Ev3LightSensor::readFrame(quint16 counter) const
{
    return Ev3Frames::lightRead(counter, port, ambient);
}

bool Ev3LightSensor::decode(quint8 type, const QByteArray &globals)
{
    float value;
    if (!Ev3Frames::floatsFromReply(type, globals, 1, &value))
        return false;
    publish(QStringLiteral("intensity"), intensity, value);
    return true;
}
