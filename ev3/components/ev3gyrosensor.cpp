#include "ev3gyrosensor.h"

#include "ev3frames.h"

Ev3GyroSensor::Ev3GyroSensor(QObject *parent) : Ev3Poller(100, parent)
{
    typeName = QStringLiteral("Ev3GyroSensor");
    typeId = TypeId;
    auto *angleObject = new QelObject<float>(QStringLiteral("angle"), &angle, ObjectInfo::Output);
    bindObject(*angleObject);
    angleObject->setUnit(QStringLiteral("deg"));
    angleObject->setDescription(QStringLiteral("heading since the sensor was powered or reset"));
    auto *rateObject = new QelObject<float>(QStringLiteral("rate"), &rate, ObjectInfo::Output);
    bindObject(*rateObject);
    rateObject->setMinimum(-440.0f);
    rateObject->setMaximum(440.0f);
    rateObject->setUnit(QStringLiteral("deg/s"));
    rateObject->setDescription(QStringLiteral("turn rate"));
    bindTimeout();
    bindPort(port, QStringLiteral("the brick's input port, 1 to 4"), Ev3Devices::GyroSensor);
}

QByteArray Ev3GyroSensor::readFrame(quint16 counter) const
{
    return Ev3Frames::gyroRead(counter, port);
}

bool Ev3GyroSensor::decode(quint8 type, const QByteArray &globals)
{
    float values[2];
    if (!Ev3Frames::floatsFromReply(type, globals, 2, values))
        return false;
    publish(QStringLiteral("angle"), angle, values[0]);
    publish(QStringLiteral("rate"), rate, values[1]);
    return true;
}
