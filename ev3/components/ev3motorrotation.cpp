#include "ev3motorrotation.h"

#include "ev3.h"
#include "ev3frames.h"

Ev3MotorRotation::Ev3MotorRotation(QObject *parent) : Ev3Poller(100, parent)
{
    typeName = QStringLiteral("Ev3MotorRotation");
    typeId = TypeId;
    auto *degreesObject =
        new QelObject<float>(QStringLiteral("degrees"), &degrees, ObjectInfo::Output);
    bindObject(*degreesObject);
    degreesObject->setUnit(QStringLiteral("deg"));
    degreesObject->setDescription(QStringLiteral("tacho count since the last reset"));
    auto *speedObject = new QelObject<float>(QStringLiteral("speed"), &speed, ObjectInfo::Output);
    bindObject(*speedObject);
    speedObject->setMinimum(-100.0f);
    speedObject->setMaximum(100.0f);
    speedObject->setUnit(QStringLiteral("%"));
    speedObject->setDescription(QStringLiteral("speed in percent of the motor's top speed"));
    bindTimeout();
    bindPort(port, QStringLiteral("the brick's output port, A to D as 1 to 4"), Ev3Devices::Motor);
    auto *resetObject = new QelObject<bool>(QStringLiteral("reset"), &reset, ObjectInfo::Setting);
    bindObject(*resetObject);
    resetObject->setDefault(false);
    resetObject->setDescription(QStringLiteral("a change to true sets the count to 0"));
}

QByteArray Ev3MotorRotation::readFrame(quint16 counter) const
{
    return Ev3Frames::rotationRead(counter, port);
}

bool Ev3MotorRotation::decode(quint8 type, const QByteArray &globals)
{
    float values[2];
    if (!Ev3Frames::floatsFromReply(type, globals, 2, values))
        return false;
    publish(QStringLiteral("degrees"), degrees, values[0]);
    publish(QStringLiteral("speed"), speed, values[1]);
    return true;
}

void Ev3MotorRotation::settingChanged(const QString &name)
{
    if (name == QLatin1String("reset") && reset)
        sendReset();
}

void Ev3MotorRotation::linkConnected()
{
    if (resetPending)
        sendReset();
}

void Ev3MotorRotation::sendReset()
{
    resetPending = !ev3 || ev3->connectionState() != Ev3::Connected;
    if (!resetPending)
        ev3->sendCommand(Ev3Frames::clearCountBody(Ev3Frames::outputMask(port)), true);
}
