#pragma once

#include "ev3legocomponent.h"

#include <QSet>

class QTimer;

// Base of the kinds that read values from the brick on a timer and publish them: the poll
// timer and its "timeout" setting, the reply by message counter, outputs marked only when
// their value changes, and one log line when replies stop holding a value.
class Ev3Poller : public Ev3LegoComponent
{
    Q_OBJECT

public:
    Ev3Poller(int defaultIntervalMs, QObject *parent);

    void onCreate() override;
    void onDestroy() override;

    // Sends one read frame while the link is Connected.
    void poll();

protected:
    // The read frame with this instance's id as its message counter.
    virtual QByteArray readFrame(quint16 counter) const = 0;
    // Publishes the reply's values; false when the reply holds none.
    virtual bool decode(quint8 type, const QByteArray &globals) = 0;
    // A setting other than "timeout" changed.
    virtual void settingChanged(const QString &name) { Q_UNUSED(name) }

    // Binds "timeout"; subclasses call it after their outputs, before their other settings.
    void bindTimeout();
    // Binds a "port" setting 1 to 4 on storage, whose description names the kind of port.
    void bindPort(int &storage, const QString &description);
    // Stores a value and marks its output when it differs from what was last published.
    void publish(const QString &name, float &storage, float value);

    int pollInterval;

private:
    void handleReply(quint8 type, const QByteArray &globals);
    int effectiveInterval() const;

    QTimer *pollTimer = nullptr; // child of this; made in onCreate, released in onDestroy
    QSet<QString> published;     // outputs sent at least once
    bool reportedNoValue = false;
};
