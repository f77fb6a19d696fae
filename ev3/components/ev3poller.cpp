#include "ev3poller.h"

#include "ev3.h"
#include "ev3frames.h"

#include <QTimer>

Ev3Poller::Ev3Poller(int defaultIntervalMs, QObject *parent)
    : Ev3LegoComponent(parent), pollInterval(defaultIntervalMs)
{
}

void Ev3Poller::bindTimeout(Metadata metadata)
{
    auto *timeout =
        new QelObject<int>(QStringLiteral("timeout"), &pollInterval, ObjectInfo::Setting);
    bindObject(*timeout);
    if (metadata == Plain)
        return;
    timeout->setMinimum(Ev3Frames::MinPollIntervalMs);
    timeout->setDefault(pollInterval);
    timeout->setUnit(QStringLiteral("ms"));
    timeout->setDescription(QStringLiteral("milliseconds between two reads"));
}

void Ev3Poller::bindPort(int &storage, const QString &description, Ev3Devices::Need need)
{
    portSetting = &storage;
    portCheck = Ev3PortCheck(need);
    auto *portObject = new QelObject<int>(QStringLiteral("port"), &storage, ObjectInfo::Setting);
    bindObject(*portObject);
    portObject->setMinimum(1);
    portObject->setMaximum(4);
    portObject->setDefault(1);
    if (!description.isEmpty())
        portObject->setDescription(description);
}

void Ev3Poller::onCreate()
{
    pollTimer = new QTimer(this);
    pollTimer->start(effectiveInterval());
    connect(this, &ComponentBase::objectChanged, this, [this](const QString &name) {
        if (name == QLatin1String("timeout")) {
            if (pollInterval < Ev3Frames::MinPollIntervalMs)
                qCDebug(lcEv3Module) << typeName << instanceId << "timeout" << pollInterval
                                     << "ms polls every" << Ev3Frames::MinPollIntervalMs << "ms";
            if (pollTimer)
                pollTimer->setInterval(effectiveInterval());
        } else {
            if (name == QLatin1String("port"))
                checkPorts();
            settingChanged(name);
        }
    });
    connect(this, &Ev3LegoComponent::readyReply, this, &Ev3Poller::handleReply);
    connect(pollTimer, &QTimer::timeout, this, &Ev3Poller::poll);
}

void Ev3Poller::onDestroy()
{
    if (!pollTimer)
        return;
    pollTimer->stop();
    pollTimer->deleteLater();
    pollTimer = nullptr;
}

void Ev3Poller::poll()
{
    if (!ev3 || ev3->connectionState() != Ev3::Connected || portCheck.blocks())
        return;
    ev3->sendDirectCommand(readFrame(counter));
}

void Ev3Poller::checkPorts()
{
    if (!portSetting)
        return;
    const bool output = portCheck.needsOutput();
    checkPort(portCheck, output ? Ev3PortTypes::Port::outputPort(*portSetting)
                                : Ev3PortTypes::Port::input(*portSetting));
}

void Ev3Poller::handleReply(quint8 type, const QByteArray &globals)
{
    // A read sent before the brick told of another device answers for that device.
    if (portCheck.blocks())
        return;
    if (decode(type, globals)) {
        reportedNoValue = false;
        return;
    }
    // Said once, until a value comes again: an empty port answers every poll.
    if (!reportedNoValue)
        qCInfo(lcEv3Module).noquote().nospace()
            << typeName << " " << instanceId << ": the brick's reply holds no value (type 0x"
            << QByteArray(1, char(type)).toHex().constData() << ", " << globals.size()
            << " global bytes); is the port empty or the device another?";
    reportedNoValue = true;
}

void Ev3Poller::publish(const QString &name, float &storage, float value)
{
    if (published.contains(name) && storage == value)
        return;
    storage = value;
    published.insert(name);
    touchOutput(name, false);
}

int Ev3Poller::effectiveInterval() const
{
    return qMax(Ev3Frames::MinPollIntervalMs, pollInterval);
}
