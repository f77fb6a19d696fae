#pragma once

#include <QHash>
#include <QtGlobal>

// The message counters of the link's own requests, which no instance's frame carries: the port
// survey's 0 (the framework never gives an instance id 0) and the range from FirstLinkOwn up.
// A request of the link's own that needs a counter (the brick's name read, and whatever is added
// beside it) takes one from that range; Ev3CounterMap keeps every instance's counter out of it.
namespace Ev3Counters {

constexpr quint16 PortSurvey = 0;
constexpr quint16 FirstLinkOwn = 0xFF00;
constexpr quint16 BrickName = 0xFFFE;
// The request that keeps a serial or Bluetooth link awake.
constexpr quint16 KeepAwake = 0xFFFD;

constexpr bool isLinkOwn(quint16 counter)
{
    return counter == PortSurvey || counter >= FirstLinkOwn;
}

} // namespace Ev3Counters

// The message counter of each instance's frames, by which its replies come back: its instance
// id, as it always was, unless that id is one of the link's own counters or already another
// instance's counter; such an instance gets a free counter, taken from just below the link's
// range downwards (the framework's ids climb from 1, so they meet those last). No timers.
class Ev3CounterMap
{
public:
    // The counter of a new instance (the same one again for an id that has one); 0 when every
    // counter is taken.
    quint16 assign(quint16 id);
    void release(quint16 id);
    // The instance whose frames carry counter; 0 for none.
    quint16 instanceOf(quint16 counter) const { return byCounter.value(counter); }
    // The counter of an instance's frames; 0 for none.
    quint16 counterOf(quint16 id) const { return byId.value(id); }

private:
    QHash<quint16, quint16> byId;      // instance id to counter
    QHash<quint16, quint16> byCounter; // counter to instance id
};
