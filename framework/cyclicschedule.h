#pragma once

#include "brenixtools_export.h"

#include <QHash>
#include <QList>

// When each cyclic output is due, on a clock that the caller reads and passes in. Apart from
// the module so that tests can drive it with any times. A clock that goes back (a wall clock
// stepped by NTP or by hand) moves every due time back with it, so nothing waits for the
// clock to catch up; after a stall or a step forward each output is sent once, not once per
// period missed.
class BRENIXTOOLS_EXPORT CyclicSchedule
{
public:
    // The outputs to schedule, key -> period in ms (above 0). An output already scheduled keeps
    // its due time; a new one is first due one period after `now`; the others are dropped.
    void setOutputs(const QHash<quint32, qint32> &periods, qint64 now);
    void remove(quint32 key);
    void clear();
    bool isEmpty() const { return entries.isEmpty(); }

    // The outputs due at `now`, each moved on to its next due time.
    QList<quint32> takeDue(qint64 now);

private:
    struct Entry
    {
        qint64 due = 0;
        qint32 period = 0;
    };
    // Shifts the due times back when `now` is before the latest time seen.
    void follow(qint64 now);

    QHash<quint32, Entry> entries;
    qint64 latest = 0;
    bool seen = false;
};
