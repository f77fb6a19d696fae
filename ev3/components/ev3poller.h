#pragma once

#include "ev3legocomponent.h"
#include "ev3portcheck.h"

#include <QSet>

class QTimer;

// Base of the kinds that read values from the brick on a timer and publish them: the poll
// timer and its "timeout" setting, the reply by message counter, outputs marked only when
// their value changes, and one log line when replies stop holding a value. A kind with a port
// reads and publishes nothing while the brick plainly has another device there, or nothing.
class Ev3Poller : public Ev3LegoComponent
{
    Q_OBJECT

public:
    Ev3Poller(int defaultIntervalMs, QObject *parent);

    void onCreate() override;
    void onDestroy() override;

    // Sends one read frame while the link is Connected and the port's device is not plainly
    // another one.
    void poll();

protected:
    // The read frame with this instance's id as its message counter.
    virtual QByteArray readFrame(quint16 counter) const = 0;
    // Publishes the reply's values; false when the reply holds none.
    virtual bool decode(quint8 type, const QByteArray &globals) = 0;
    // A setting other than "timeout" changed.
    virtual void settingChanged(const QString &name) { Q_UNUSED(name) }

    enum Metadata { Described, Plain };
    // Binds "timeout"; subclasses call it after their outputs, before their other settings.
    // Plain leaves out its minimum, default, unit and description.
    void bindTimeout(Metadata metadata = Described);
    // Binds a "port" setting 1 to 4 on storage, whose description (if not empty) names the kind
    // of port; the device the kind needs there (a motor: an output port) is checked against the
    // survey.
    void bindPort(int &storage, const QString &description, Ev3Devices::Need need);
    // Stores a value and marks its output when it differs from what was last published.
    void publish(const QString &name, float &storage, float value);

    void checkPorts() override;
    // The brick plainly has another device on the port, or nothing.
    bool portBlocked() const { return portCheck.blocks(); }

    int pollInterval;

private:
    void handleReply(quint8 type, const QByteArray &globals);
    int effectiveInterval() const;

    QTimer *pollTimer = nullptr; // child of this; made in onCreate, released in onDestroy
    QSet<QString> published;     // outputs sent at least once
    bool reportedNoValue = false;
    int *portSetting = nullptr; // not owned: the subclass's storage of "port"; none without one
    Ev3PortCheck portCheck;
};
