#include "ev3legomodule.h"

#include "ev3.h"
#include "ev3battery.h"
#include "ev3frames.h"
#include "ev3gyrosensor.h"
#include "ev3legocomponent.h"
#include "ev3lightsensor.h"
#include "ev3motor.h"
#include "ev3motorrotation.h"
#include "ev3sensorbutton.h"
#include "ev3sensorclickcounter.h"
#include "ev3sensorcolor.h"
#include "ev3sensordistance.h"
#include "ev3sensorremote.h"
#include "ev3sound.h"

#include <QTimer>

Ev3LegoModule::Ev3LegoModule()
    : ModuleBaseAppQel(QStringLiteral("Ev3LegoModule"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("8080"), nullptr),
      ev3(new Ev3), surveyTimer(new QTimer(this))
{
    clock.start();
    surveyTimer->setSingleShot(true);
    connect(surveyTimer, &QTimer::timeout, this, &Ev3LegoModule::surveyPorts);
    connect(ev3, &Ev3::readyRead, this, &Ev3LegoModule::dispatchReply, Qt::DirectConnection);
    connect(ev3, &Ev3::replyReceived, this, &Ev3LegoModule::dispatchWholeReply,
            Qt::DirectConnection);
    connect(ev3, &Ev3::connectionStateChanged, this, &Ev3LegoModule::restartAfterDrop,
            Qt::DirectConnection);
    connect(ev3, &Ev3::connectionStateChanged, this, &Ev3LegoModule::resumeInstances,
            Qt::DirectConnection);
    // After the motors' resumed commands, and before any poll of the new connection: the
    // survey is the first read that the brick answers.
    connect(ev3, &Ev3::connectionStateChanged, this, &Ev3LegoModule::followConnection,
            Qt::DirectConnection);
    // What the link does reaches the platform's log, not only the host's standard error.
    connect(ev3, &Ev3::logLine, this, &Ev3LegoModule::frameworkLog);
    connect(this, &ModuleBaseQel::componentCreated, this, &Ev3LegoModule::setUpInstance);
    connect(this, &ModuleBaseQel::componentDestroyed, this,
            [this](unsigned short id) { counters.release(id); });

    declareComponent(new Ev3Motor(nullptr));
    declareComponent(new Ev3SensorDistance(nullptr));
    declareComponent(new Ev3SensorColor(nullptr));
    declareComponent(new Ev3SensorButton(nullptr));
    declareComponent(new Ev3SensorClickCounter(nullptr));
    declareComponent(new Ev3SensorRemote(nullptr));
    declareComponent(new Ev3Sound(nullptr));
    // Kinds added later keep out of the way of the first seven: declared after them, with
    // type ids of their own range.
    declareComponent(new Ev3GyroSensor(nullptr));
    declareComponent(new Ev3LightSensor(nullptr));
    declareComponent(new Ev3MotorRotation(nullptr));
    declareComponent(new Ev3Battery(nullptr));
}

Ev3LegoModule::~Ev3LegoModule()
{
    // A running motor sends power 0 and stop from its destructor, so every instance and
    // prototype goes while the link is still there.
    destroyAllComponents();
    qDeleteAll(prototypes);
    prototypes.clear();
    // Closing the link changes its state; no restart may be armed from a module that is going.
    disconnect(ev3, nullptr, this, nullptr);
    delete ev3;
}

Ev3LegoComponent *Ev3LegoModule::instanceByCounter(quint16 counter) const
{
    const quint16 id = counters.instanceOf(counter);
    return id == 0 ? nullptr : qobject_cast<Ev3LegoComponent *>(components.value(id));
}

void Ev3LegoModule::dispatchReply(unsigned short counter, float value)
{
    if (Ev3LegoComponent *target = instanceByCounter(counter))
        Q_EMIT target->readyResponse(value);
}

void Ev3LegoModule::dispatchWholeReply(unsigned short counter, quint8 type,
                                       const QByteArray &globals)
{
    if (counter == Ev3Counters::PortSurvey) {
        portsAnswered(type, globals);
        return;
    }
    if (Ev3LegoComponent *target = instanceByCounter(counter))
        Q_EMIT target->readyReply(type, globals);
}

void Ev3LegoModule::restartAfterDrop()
{
    // The state is judged now; by the time the timer fires the link may have moved on, and
    // searchAndConnect() then leaves it alone.
    switch (ev3->connectionState()) {
    case Ev3::Unknown:
    case Ev3::Disconnected:
    case Ev3::Disconnecting:
        QTimer::singleShot(RestartDelayMs, this, [this] { ev3->searchAndConnect(); });
        break;
    case Ev3::Searching:
    case Ev3::Connected:
    case Ev3::Connecting:
        break;
    }
}

void Ev3LegoModule::resumeInstances()
{
    if (ev3->connectionState() != Ev3::Connected)
        return;
    const QList<ComponentBase *> instances = components.values();
    for (ComponentBase *instance : instances)
        if (auto *component = qobject_cast<Ev3LegoComponent *>(instance))
            if (component->ev3 == ev3)
                component->linkConnected();
}

void Ev3LegoModule::setUpInstance(unsigned short id)
{
    auto *component = qobject_cast<Ev3LegoComponent *>(components.value(id));
    if (!component)
        return;
    component->counter = counters.assign(id);
    if (component->counter == 0) {
        // Only with every one of the 65 279 counters in use at once.
        frameworkLog(QStringLiteral("No message counter is free for instance %1: it sends "
                                    "nothing to the brick")
                         .arg(id));
        return;
    }
    component->ev3 = ev3;
    ev3->searchAndConnect();
}

void Ev3LegoModule::followConnection()
{
    const bool connected = ev3->connectionState() == Ev3::Connected;
    if (connected == surveying)
        return;
    surveying = connected;
    if (connected) {
        portsShown = false;
        refusalShown = false;
        portSchedule.connected();
        surveyPorts();
        return;
    }
    // What the brick had is not known any more: the instances publish as they read again.
    portSchedule.disconnected();
    surveyTimer->stop();
    surveyed = Ev3PortTypes();
    handPorts();
}

void Ev3LegoModule::surveyPorts()
{
    if (!surveying)
        return;
    const qint64 now = clock.elapsed();
    if (portSchedule.isDue(now)) {
        ev3->sendDirectCommand(Ev3Frames::portSurvey());
        portSchedule.sent(now);
    }
    surveyTimer->start(int(qMax<qint64>(0, portSchedule.nextDue() - now)));
}

void Ev3LegoModule::portsAnswered(quint8 type, const QByteArray &globals)
{
    if (!surveying)
        return;
    portSchedule.answered();
    surveyPorts();
    Ev3PortTypes types;
    if (!types.readSurveyReply(type, globals)) {
        // Without types nothing is checked: said once a connection, every survey meets it.
        if (!refusalShown) {
            const QString line =
                QStringLiteral("The brick's answer to the port survey holds no types (reply "
                               "type 0x%1, %2 global bytes): what is on its ports is not checked "
                               "on this connection, and values are published as they come")
                    .arg(QString::fromLatin1(QByteArray(1, char(type)).toHex()))
                    .arg(globals.size());
            qCWarning(lcEv3Module).noquote() << line;
            frameworkLog(line);
        }
        refusalShown = true;
        // Verdicts taken from an earlier answer would still hold back values.
        if (surveyed.isSurveyed()) {
            surveyed = Ev3PortTypes();
            handPorts();
        }
        return;
    }
    surveyed = types;
    if (!portsShown) {
        portsShown = true;
        frameworkLog(QStringLiteral("EV3 ports: ") + surveyed.describe());
    }
    handPorts();
}

void Ev3LegoModule::handPorts()
{
    const QList<ComponentBase *> instances = components.values();
    for (ComponentBase *instance : instances)
        if (auto *component = qobject_cast<Ev3LegoComponent *>(instance))
            if (component->ev3 == ev3)
                component->portsSurveyed(surveyed);
}
