#pragma once

#include "ev3readbatch.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QVector>
#include <QtGlobal>

// The order in which the link writes frames to a brick, free of sockets and timers (the caller
// passes the time). The brick's VM runs one command at a time, so every request written while it
// is busy only waits in the brick, behind polls, where nothing can overtake it. So:
// - a request (a frame that wants a reply) is written only while fewer than the limit given at
//   construction await their reply; the others wait here, in the order they came. The link
//   takes one on every transport: a second request written would only wait in the brick, where
//   no motor command can overtake it;
// - when a place is free, every read waiting goes out in one direct command (Ev3ReadBatch), up
//   to the brick's limits, so that one round trip serves every instance; a read waiting alone
//   goes out as its own frame, byte for byte. The reply is split into the reply each read would
//   have had alone. A combined command answered with anything but a normal reply with all its
//   global bytes has each of its reads tried once alone, ahead of the others; a read that fails
//   alone keeps going alone until it succeeds, so that one bad port does not fail the others'
//   commands. The link's own requests, and frames that are no such read, go alone;
// - a request whose message counter is in flight (alone or in a combined command) waits, and
//   goes in the first command written after that one's reply or loss, with the others waiting:
//   two in flight with one counter could not tell their replies apart. One whose counter
//   already waits is skipped, so a slow brick builds no backlog: per counter at most one in
//   flight and one waiting;
// - a frame that wants no reply (motor, sound) is written at once, ahead of every waiting
//   request, and never dropped nor combined;
// - at most MaxWaiting requests wait; more are skipped, so the depth stays bounded whatever the
//   poll rates;
// - a request unanswered for LostReplyMs frees its place: a reply the brick lost, or a stream
//   that lost its framing, does not stop every later request (the link's watchdog judges a
//   brick that answers nothing at all);
// - a reply answers what is in flight, never what waits. The counters of requests given up
//   (lost, or in flight when the stream lost its framing) are remembered for LateReplyMs: a
//   reply that comes for one of them after all is late, and is not taken for the reply to the
//   request with the same counter that waited behind it and went out since. A request in
//   flight while such a late reply was dropped may have lost its own reply that way: when it
//   is given up in turn, nothing more is waited for.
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
        Skipped  // dropped: the same counter already waits, or too many wait
    };

    // Who asks: an instance (the module's port survey too), or the link for itself.
    enum Origin { FromInstance, FromLink };

    // What a reply answers.
    struct Answer
    {
        // False for a late reply to a request given up for lost: it answers nothing in flight,
        // and is to be dropped.
        bool current = true;
        // It answers one of the link's own requests, which no instance is to hear of.
        bool own = false;
        // The replies to hand on, one per read it answers: the reply itself for a frame sent
        // alone; split for a combined command; none when a combined command failed.
        QVector<Ev3ReadBatch::Reply> replies;
    };

    explicit Ev3SendQueue(int requestLimit = 1);

    Outcome submit(const QByteArray &frame, qint64 nowMs, Origin origin = FromInstance);
    // A reply came. The brick answers in order: an answer for a later request means the earlier
    // ones were lost; one whose counter was never asked answers the oldest.
    Answer answer(const Ev3ReadBatch::Reply &reply, qint64 nowMs);
    // Requests written before nowMs - LostReplyMs give up their place.
    void expire(qint64 nowMs);
    // Replies to what is in flight can no longer be matched (the stream dropped bytes): it is
    // given up, as if lost.
    void forgetInFlight(qint64 nowMs);
    // Everything is forgotten: the connection ended or a new one began.
    void clear();

    // The frames to write now, in order; empties the list.
    QList<QByteArray> takeReady();
    // When the oldest request in flight is given up for lost; -1 without one.
    qint64 nextExpiry() const;

    // Commands in flight, and requests waiting.
    int inFlight() const { return flying.size(); }
    int waiting() const { return queue.size(); }
    // Requests written or waiting, not yet answered; and the most there have been.
    int depth() const;
    int largestDepth() const { return deepest; }
    qint64 skipped() const { return skips; }
    qint64 lost() const { return losses; }
    // Commands that carried several reads, and the reads they carried.
    qint64 combinedCommands() const { return combined; }
    qint64 combinedReads() const { return combinedMembers; }
    // Combined commands that failed, whose reads were tried alone.
    qint64 failedCombinations() const { return failedCombined; }

    static bool wantsReply(const QByteArray &frame);
    static quint16 counterOf(const QByteArray &frame);

private:
    struct Request
    {
        quint16 counter = 0; // on the wire
        qint64 sentAtMs = 0;
        // A late reply with this counter was dropped while this request was in flight: that
        // reply may have been this one's, so its own expiry leaves nothing to wait for.
        bool mayBeAnswered = false;
        bool own = false;
        // The reads it carries; empty for a frame that is no read. One for a read alone.
        Ev3ReadBatch batch;
    };

    struct Pending
    {
        QByteArray frame;
        bool own = false;
        bool alone = false; // tried alone after its combined command failed
        bool isRead = false;
        Ev3ReadBatch::Read read; // when isRead
    };

    struct GivenUp
    {
        quint16 counter;
        qint64 givenUpAtMs;
    };

    // Whether a request with counter is written, alone or in a combined command.
    bool inFlight(quint16 counter) const;
    // Where a request with counter waits; -1 where none does.
    int waitingIndex(quint16 counter) const;
    void forgetGivenUp(qint64 nowMs);
    // The oldest count in flight give up their place.
    void giveUp(int count, qint64 nowMs);
    void release(qint64 nowMs);
    // Takes the request waiting at index and every read waiting that may go with it.
    Request nextCommand(int index, qint64 nowMs, QByteArray *frame);
    bool mayCombine(const Pending &w) const;
    void noteAlone(const Request &r, quint8 type);

    int limit;
    QVector<Request> flying;  // written, oldest first
    QVector<GivenUp> givenUp; // expired from flying, oldest first; their replies may still come
    QList<Pending> queue;     // requests not written yet, in the order they came
    QList<QByteArray> ready;  // to be written by the caller, in order
    // Reads (their bytes after the counter) that failed alone: they go alone until one succeeds.
    QSet<QByteArray> solitary;
    int deepest = 0;
    qint64 skips = 0;
    qint64 losses = 0;
    qint64 combined = 0;
    qint64 combinedMembers = 0;
    qint64 failedCombined = 0;
};
