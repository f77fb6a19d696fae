#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

// Which of the link's lines go to the module's log as well (the platform shows and keeps that
// one; the link's logging category has every line): while the link looks for a brick, and
// retries every second, each line of a search, an attempt or a failure is said once until a
// brick is found, and a reminder is due every ReminderMs; a connection's lines are said once
// each. Free of timers: the caller passes the time and ticks the reminder.
class Ev3LinkLog
{
public:
    static constexpr int ReminderMs = 30000;

    // A line of the link: whether the module's log gets it too.
    bool admits(const QString &line);
    // A search begins on links ("USB and Wi-Fi", "serial /dev/rfcomm0", ...): the line that says
    // so at the first search after the start or a connection, empty at a retry.
    QString searching(const QString &links, qint64 nowMs);
    // The reminder, when the caller's timer says one is due: empty once a brick is found.
    QString reminder(qint64 nowMs) const;
    // A brick was found; and a connection ended: what comes next is said afresh.
    void connected();
    void ended();
    // The search was ended by the link's owner.
    void stopped() { connected(); }
    // A search was announced and no brick found since: the reminder's timer runs.
    bool looking() const { return announced; }

private:
    QSet<QString> said;     // since the last connection or its end
    bool announced = false; // "Looking for ..." said, no brick found since
    QString links;
    qint64 sinceMs = 0;
};
