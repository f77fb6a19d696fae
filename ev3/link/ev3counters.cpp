#include "ev3counters.h"

quint16 Ev3CounterMap::assign(quint16 id)
{
    if (byId.contains(id))
        return byId.value(id);
    quint16 counter = id;
    if (Ev3Counters::isLinkOwn(id) || byCounter.contains(id)) {
        counter = 0;
        for (quint16 c = Ev3Counters::FirstLinkOwn - 1; c > 0; --c) {
            if (!byCounter.contains(c)) {
                counter = c;
                break;
            }
        }
        if (counter == 0)
            return 0;
    }
    byId.insert(id, counter);
    byCounter.insert(counter, id);
    return counter;
}

void Ev3CounterMap::release(quint16 id)
{
    const auto it = byId.constFind(id);
    if (it == byId.constEnd())
        return;
    byCounter.remove(it.value());
    byId.erase(it);
}
