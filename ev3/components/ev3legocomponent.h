#pragma once

#include "componentbase.h"
#include "ev3porttypes.h"

#include <QLoggingCategory>

class Ev3;
class Ev3PortCheck;

Q_DECLARE_LOGGING_CATEGORY(lcEv3Module)

// Base of the EV3 components: the shared link and the way a reply value reaches the component.
class Ev3LegoComponent : public ComponentBase
{
    Q_OBJECT

public:
    explicit Ev3LegoComponent(QObject *parent);

    // Set by the module when the framework makes the instance; prototypes never get it.
    Ev3 *ev3 = nullptr; // not owned; the module's link outlives every component
    // The message counter of this instance's frames, set with ev3: its instance id unless that
    // is one of the link's own counters (Ev3CounterMap).
    quint16 counter = 0;

    // Called by the module on every instance each time the link becomes Connected, so that
    // state set while it was down can reach the brick. Does nothing by default.
    virtual void linkConnected() {}

    // The module hands every instance each answer to its port survey, and a blank one when
    // the connection ends: the instance judges its ports and logs what changed.
    void portsSurveyed(const Ev3PortTypes &types);

protected:
    // Judges the instance's ports against the last survey; kinds without a port have none.
    virtual void checkPorts() {}
    // Judges one port with its check and logs the check's line, if it has one.
    void checkPort(Ev3PortCheck &check, Ev3PortTypes::Port port);

    Ev3PortTypes survey; // the last answer handed by the module; blank while none

Q_SIGNALS:
    void readyResponse(float value);
    // The whole reply for this component: its type (0x02 normal, 0x04 error) and global bytes.
    void readyReply(quint8 type, const QByteArray &globals);
};
