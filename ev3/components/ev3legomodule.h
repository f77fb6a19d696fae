#pragma once

#include "ev3counters.h"
#include "ev3portschedule.h"
#include "ev3porttypes.h"
#include "modulebaseappqel.h"

#include <QElapsedTimer>

class Ev3;
class Ev3LegoComponent;
class QTimer;

// The module of the ev3module plug-in: owns the one link to the brick, declares the EV3 kinds,
// hands the link to each new instance and routes reply values by instance id. While connected
// it reads what is on every port of the brick (Ev3PortSchedule says when), logs it once per
// connection and hands every answer to the instances, which judge their own ports.
class Ev3LegoModule : public ModuleBaseAppQel
{
    Q_OBJECT
    Q_INTERFACES(ModuleBaseAppQel)

public:
    // After a drop of the connection the search starts again this much later.
    static constexpr int RestartDelayMs = 1000;

    Ev3LegoModule();
    ~Ev3LegoModule() override;

    Ev3 *link() const { return ev3; }
    // The brick's ports as the last survey of this connection found them; blank outside one.
    const Ev3PortTypes &ports() const { return surveyed; }
    // How often the ports are read while connected (Ev3PortSchedule::IntervalMs).
    void setPortSurveyInterval(int ms) { portSchedule.setInterval(ms); }

private:
    void dispatchReply(unsigned short counter, float value);
    void dispatchWholeReply(unsigned short counter, quint8 type, const QByteArray &globals);
    void restartAfterDrop();
    void resumeInstances();
    void setUpInstance(unsigned short id);
    // The instance whose frames carry counter, if it is an EV3 one.
    Ev3LegoComponent *instanceByCounter(quint16 counter) const;
    void followConnection();
    void surveyPorts();
    void portsAnswered(quint8 type, const QByteArray &globals);
    void handPorts();

    Ev3 *ev3;               // owned; freed in the destructor after every component and prototype
    QTimer *surveyTimer;    // child of this; armed for the next survey while connected
    Ev3CounterMap counters; // the message counter of every EV3 instance that has the link
    Ev3PortSchedule portSchedule;
    QElapsedTimer clock;       // the schedule's time
    Ev3PortTypes surveyed;     // the last answer on this connection
    bool surveying = false;    // the link is Connected and the schedule follows it
    bool portsShown = false;   // this connection's ports line is in the log
    bool refusalShown = false; // a survey answered without types was logged on this connection
};
