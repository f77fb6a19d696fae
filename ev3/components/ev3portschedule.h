#pragma once

#include <QtGlobal>

// When the module reads the brick's ports (the port survey), free of timers: the caller passes
// the time. The survey goes through the link's send queue like every poll, so one survey waits
// behind at most one read per instance, and the instances' reads wait behind at most one
// survey per interval. So:
// - a survey is due as soon as the connection is made, before any poll of it;
// - then every IntervalMs from the last one sent;
// - never a second while one is unanswered, unless that one is given up for lost after LostMs
//   (as long as the link waits for any reply before it gives a brick up), so that a busy brick
//   gets no pile of surveys: the survey may wait in the queue behind a round of polls.
class Ev3PortSchedule
{
public:
    static constexpr int IntervalMs = 2000;
    static constexpr int LostMs = 3000; // Ev3::ReplyTimeoutMs

    explicit Ev3PortSchedule(int intervalMs = IntervalMs);

    void setInterval(int ms);
    int interval() const { return period; }

    void connected();
    void disconnected();
    bool isDue(qint64 nowMs) const;
    void sent(qint64 nowMs);
    void answered();
    // When the next survey is due; -1 while not connected.
    qint64 nextDue() const;

private:
    int period;
    bool connection = false;
    bool awaiting = false;
    qint64 lastSent = -1; // -1: none on this connection
};
