#pragma once

#include <QByteArray>
#include <QList>
#include <QVector>
#include <QtGlobal>

// The order in which the link writes frames to a brick, free of sockets and timers (the caller
// passes the time). The brick's VM runs one command at a time, so every request written while it
// is busy only waits in the brick, behind polls, where nothing can overtake it. So:
// - a request (a frame that wants a reply) is written only while fewer than the limit given at
//   construction await their reply; the others wait here, in the order they came. The link
//   takes one on every transport: a second request written would only wait in the brick, where
//   no motor command can overtake it. The brick then idles for a round trip between two
//   requests, which costs reads a second, never a motor command's wait;
// - a request whose message counter already has one written or waiting is skipped: a sensor's
//   next poll never queues behind its own unanswered one;
// - a frame that wants no reply (motor, sound) is written at once, ahead of every waiting
//   request, and never dropped;
// - at most MaxWaiting requests wait; more are skipped, so the depth stays bounded whatever the
//   poll rates;
// - a request unanswered for LostReplyMs frees its place: a reply the brick lost, or a stream
//   that lost its framing, does not stop every later request (the link's watchdog judges a
//   brick that answers nothing at all);
// - the counters of requests given up that way are remembered for LateReplyMs: a reply that
//   comes for one of them after all is late, and is not taken for the reply to a newer request
//   with the same counter.
class Ev3SendQueue
{
public:
    static constexpr int MaxWaiting = 256;
    static constexpr int LostReplyMs = 500;
    // By then the link's watchdog has given up a brick that answered nothing.
    static constexpr int LateReplyMs = 3000;

    enum Outcome {
        Ready,   // to be written now: takeReady() hands it out
        Waiting, // written once a reply frees a place
        Skipped  // dropped: the same counter is unanswered, or too many wait
    };

    explicit Ev3SendQueue(int requestLimit = 1);

    Outcome submit(const QByteArray &frame, qint64 nowMs);
    // A reply for counter came. The brick answers in order: an answer for a later request means
    // the earlier ones were lost; one whose counter was never asked answers the oldest. False
    // for a late reply to a request given up for lost: it answers nothing in flight, and is to
    // be dropped.
    bool replied(quint16 counter, qint64 nowMs);
    // Requests written before nowMs - LostReplyMs give up their place.
    void expire(qint64 nowMs);
    // Replies to what is in flight can no longer be matched (the stream dropped bytes).
    void forgetInFlight(qint64 nowMs);
    // Everything is forgotten: the connection ended or a new one began.
    void clear();

    // The frames to write now, in order; empties the list.
    QList<QByteArray> takeReady();
    // When the oldest request in flight is given up for lost; -1 without one.
    qint64 nextExpiry() const;

    int inFlight() const { return flying.size(); }
    int waiting() const { return queue.size(); }
    // Requests written or waiting, not yet answered; and the most there have been.
    int depth() const { return flying.size() + queue.size(); }
    int largestDepth() const { return deepest; }
    qint64 skipped() const { return skips; }
    qint64 lost() const { return losses; }

    static bool wantsReply(const QByteArray &frame);
    static quint16 counterOf(const QByteArray &frame);

private:
    struct Request
    {
        quint16 counter;
        qint64 sentAtMs;
        // A late reply with this counter was dropped while this request was in flight: that
        // reply may have been this one's, so its own expiry leaves nothing to wait for.
        bool mayBeAnswered = false;
    };

    struct GivenUp
    {
        quint16 counter;
        qint64 givenUpAtMs;
    };

    bool holds(quint16 counter) const;
    void forgetGivenUp(qint64 nowMs);
    void release(qint64 nowMs);

    int limit;
    QVector<Request> flying;  // written, oldest first
    QVector<GivenUp> givenUp; // expired from flying, oldest first; their replies may still come
    QList<QByteArray> queue;  // requests not written yet, in the order they came
    QList<QByteArray> ready;  // to be written by the caller, in order
    int deepest = 0;
    qint64 skips = 0;
    qint64 losses = 0;
};
