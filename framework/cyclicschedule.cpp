#include "cyclicschedule.h"

void CyclicSchedule::setOutputs(const QHash<quint32, qint32> &periods, qint64 now)
{
    follow(now);
    QHash<quint32, Entry> next;
    for (auto it = periods.cbegin(); it != periods.cend(); ++it) {
        Entry entry;
        entry.period = it.value();
        entry.due = entries.contains(it.key()) ? entries.value(it.key()).due : now + it.value();
        next.insert(it.key(), entry);
    }
    entries = next;
}

void CyclicSchedule::remove(quint32 key)
{
    entries.remove(key);
}

void CyclicSchedule::clear()
{
    entries.clear();
}

QList<quint32> CyclicSchedule::takeDue(qint64 now)
{
    follow(now);
    QList<quint32> due;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->due > now)
            continue;
        due.append(it.key());
        // Keep the cadence, but after a stall start it again from now instead of catching up.
        it->due += it->period;
        if (it->due <= now)
            it->due = now + it->period;
    }
    return due;
}

void CyclicSchedule::follow(qint64 now)
{
    if (seen && now < latest) {
        const qint64 back = latest - now;
        for (Entry &entry : entries)
            entry.due -= back;
    }
    latest = now;
    seen = true;
}
