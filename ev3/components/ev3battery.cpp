#include "ev3battery.h"

#include "ev3frames.h"

Ev3Battery::Ev3Battery(QObject *parent) : Ev3Poller(5000, parent)
{
    typeName = QStringLiteral("Ev3Battery");
    typeId = TypeId;
    auto *voltageObject =
        new QelObject<float>(QStringLiteral("voltage"), &voltage, ObjectInfo::Output);
    bindObject(*voltageObject);
    voltageObject->setUnit(QStringLiteral("V"));
    voltageObject->setDescription(QStringLiteral("battery voltage"));
    auto *percentObject =
        new QelObject<float>(QStringLiteral("percent"), &percent, ObjectInfo::Output);
    bindObject(*percentObject);
    percentObject->setMinimum(0.0f);
    percentObject->setMaximum(100.0f);
    percentObject->setUnit(QStringLiteral("%"));
    percentObject->setDescription(QStringLiteral("battery level as the brick reckons it"));
    bindTimeout();
}

QByteArray Ev3Battery::readFrame(quint16 counter) const
{
    return Ev3Frames::batteryRead(counter);
}

bool Ev3Battery::decode(quint8 type, const QByteArray &globals)
{
    float volts, level;
    if (!Ev3Frames::batteryFromReply(type, globals, &volts, &level))
        return false;
    publish(QStringLiteral("voltage"), voltage, volts);
    publish(QStringLiteral("percent"), percent, level);
    return true;
}
