#include "ev3portschedule.h"

Ev3PortSchedule::Ev3PortSchedule(int intervalMs) : period(qMax(1, intervalMs)) {}

void Ev3PortSchedule::setInterval(int ms)
{
    period = qMax(1, ms);
}

void Ev3PortSchedule::connected()
{
    connection = true;
    awaiting = false;
    lastSent = -1;
}

void Ev3PortSchedule::disconnected()
{
    connection = false;
    awaiting = false;
    lastSent = -1;
}

qint64 Ev3PortSchedule::nextDue() const
{
    if (!connection)
        return -1;
    if (lastSent < 0)
        return 0;
    const qint64 next = lastSent + period;
    // An unanswered survey is waited for until it counts as lost.
    return awaiting ? qMax(next, lastSent + LostMs) : next;
}

bool Ev3PortSchedule::isDue(qint64 nowMs) const
{
    const qint64 due = nextDue();
    return due >= 0 && nowMs >= due;
}

void Ev3PortSchedule::sent(qint64 nowMs)
{
    lastSent = nowMs;
    awaiting = true;
}

void Ev3PortSchedule::answered()
{
    awaiting = false;
}
