#pragma once

#include "componentbase.h"

#include <QLoggingCategory>

class Ev3;

Q_DECLARE_LOGGING_CATEGORY(lcEv3Module)

// Base of the EV3 components: the shared link and the way a reply value reaches the component.
class Ev3LegoComponent : public ComponentBase
{
    Q_OBJECT

public:
    explicit Ev3LegoComponent(QObject *parent);

    // Set by the module when the framework makes the instance; prototypes never get it.
    Ev3 *ev3 = nullptr; // not owned; the module's link outlives every component

    // Called by the module on every instance each time the link becomes Connected, so that
    // state set while it was down can reach the brick. Does nothing by default.
    virtual void linkConnected() {}

Q_SIGNALS:
    void readyResponse(float value);
    // The whole reply for this component: its type (0x02 normal, 0x04 error) and global bytes.
    void readyReply(quint8 type, const QByteArray &globals);
};
