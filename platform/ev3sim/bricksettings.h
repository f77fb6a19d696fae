#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

// What a brick simulator is told to be and to do wrong. Set before start() or through the
// simulator's setters, which run on its thread; only that thread reads it.
struct BrickSettings
{
    Q_GADGET

public:
    enum UnlockMode {
        AcceptUnlock, // the firmware: answers "Accept:EV340" and two CR LF to a request
        RefuseUnlock, // fault: answers a text that does not start with "Accept"
        IgnoreUnlock  // fault: says nothing to any request
    };
    Q_ENUM(UnlockMode)

    enum ReplyFault {
        NoFault,
        ErrorReply,      // type 0x04 with zeroed global bytes, full length
        ShortErrorReply, // the 5-byte form: length 3, counter, type 0x04
        UnknownCounter,  // the counter replaced by UnknownCounterValue
        TruncatedReply,  // all but the last TruncatedBytes bytes are ever written
        HoldReplies      // no reply is ever written; the connection stays open
    };
    Q_ENUM(ReplyFault)

    static constexpr quint16 UnknownCounterValue = 0xFFFF;
    static constexpr int TruncatedBytes = 3;

    // How the reply to one frame goes out, taken when the frame arrives, so that a change made
    // after a frame was seen does not change the answer to it.
    struct Replies
    {
        ReplyFault fault = NoFault;
        int delayMs = 0;
        bool split = false; // in two writes, BrickReplyWriter::SplitGapMs apart
        int coalesce = 0;   // up to this many that are ready together in one write; 0, 1 off
    };

    QString serial = QStringLiteral("0016533F0C1E");
    QString name = QStringLiteral("EV3");
    QHostAddress address{QHostAddress::LocalHost}; // taken at start()
    // Where the discovery datagram goes: the link's host; never a broadcast.
    QHostAddress discoveryTarget{QHostAddress::LocalHost};
    int discoveryMs = 200;             // taken at start()
    bool beaconWhileConnected = false; // as firmware 1.04 does
    UnlockMode unlockMode = AcceptUnlock;
    QByteArray unlockTrailer; // written together with the unlock answer
    Replies replies;
    int closeAfterFrames = 0; // 0 is never
    // The system's receive buffer of the TCP connections accepted after start(), in bytes; 0
    // keeps the system's own. A small one gives a window that fills at once when the brick
    // stops reading.
    int receiveBuffer = 0;
    // How long the brick's VM takes for each command; commands run one after the other, so
    // those that come while it is busy wait in the brick. 0 runs each as it arrives.
    int commandTimeMs = 0;
    // Added to commandTimeMs for each operation a command holds, so that a command of many
    // operations takes longer than one of few; the sum is rounded to the millisecond.
    int operationTimeUs = 0;
    // Bytes per second each way on the serial device, as a Bluetooth link carries them; 0 is
    // as fast as the pseudo-terminal goes.
    int serialRate = 0;
    // On the serial device and Bluetooth: a frame this long after the one before it is dropped
    // (BrickSimulator::setDozeAfter); 0 never.
    int dozeAfterMs = 0;
    bool logEnabled = true;
};
