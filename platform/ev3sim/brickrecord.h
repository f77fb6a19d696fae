#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

// What a brick simulator has seen since it started or its records were cleared.
struct BrickRecord
{
    // The frames and log lines kept are the latest MaxKept of each, so that a simulator that
    // runs for hours does not grow without end.
    static constexpr int MaxKept = 10000;

    QByteArray unlockRequest; // the bytes that unlocked (or were refused)
    bool unlockExact = false; // they were exactly the link's request for the serial number
    QList<QByteArray> frames; // every frame after the unlock, in order
    // For each of frames: how many requests (frames that want a reply) waited in the brick
    // ahead of it when it came, so ran before it (with a command time).
    QList<int> requestsAhead;
    int frameCount = 0;       // all frames after the unlock, also those no longer kept
    QStringList logLines;     // one JSON object each
    int connectionCount = 0;  // TCP connections accepted
    int discoveryAnswers = 0; // datagrams that answered the beacon
    bool clientConnected = false;
    bool unlocked = false;
    // The frames in the order the brick ran them, on any link, and when each ran (the
    // monotonic clock of QElapsedTimer::msecsSinceReference(), the same in every thread).
    QList<QByteArray> ran;
    QList<qint64> ranAtMs;
    int backlog = 0; // frames taken in that wait for the brick (with a command time)
    int largestBacklog = 0;
    bool usbOpen = false; // the host has the USB node open
    int usbOpens = 0;     // times the host opened it
    int dozedFrames = 0;  // frames dropped after a silence on the serial device or Bluetooth
};

// The one record, written by the simulator's thread and read by any.
class BrickRecorder
{
public:
    BrickRecord snapshot() const
    {
        QMutexLocker locker(&lock);
        return record;
    }

    // Runs change on the record under the lock, then trims what it keeps.
    template <typename Change> void update(Change change)
    {
        QMutexLocker locker(&lock);
        change(record);
        while (record.frames.size() > BrickRecord::MaxKept) {
            record.frames.removeFirst();
            record.requestsAhead.removeFirst();
        }
        while (record.logLines.size() > BrickRecord::MaxKept)
            record.logLines.removeFirst();
        while (record.ran.size() > BrickRecord::MaxKept) {
            record.ran.removeFirst();
            record.ranAtMs.removeFirst();
        }
    }

    // Forgets what happened; whether a client is connected and unlocked stays.
    void clear()
    {
        update([](BrickRecord &r) {
            BrickRecord fresh;
            fresh.clientConnected = r.clientConnected;
            fresh.unlocked = r.unlocked;
            fresh.backlog = r.backlog;
            fresh.usbOpen = r.usbOpen;
            r = fresh;
        });
    }

private:
    mutable QMutex lock; // guards record
    BrickRecord record;
};
