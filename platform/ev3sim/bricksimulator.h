#pragma once

#include "brickcommand.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

// A stand-in for an EV3 brick on loopback, for tests and demos.
//
// After start() it sends its discovery datagram from an ephemeral UDP port of its address
// (127.0.0.1 unless setAddress() says otherwise) to 127.0.0.1:3015 every discoveryInterval() ms
// until any datagram answers it, and listens for one TCP connection on its address, port 5555.
// Like the firmware it unlocks a connection whose bytes so far hold "ET /target?sn=" anywhere,
// whatever serial number, line ends or case follow, and says nothing to anything else (the
// log's "exact" tells whether the request was the one the link must send; setUnlockMode() adds
// the fault modes). After the unlock every direct command is framed by its length, decoded,
// logged and, when it asks for one, answered: READY_SI writes the port's scripted value into
// the global bytes, and a frame it does not model gets an error reply (0x04) that carries the
// frame's global bytes, as the firmware answers. Once the connection ends the discovery
// datagrams start again. A new connection replaces the current one.
//
// Threads: start(), stop() and the signals belong to the thread the simulator lives in. All
// setters and record accessors lock and may be called from any thread; closeConnection() is
// queued to the simulator's thread. BrickSimulatorThread runs one in a thread of its own.
//
// Log: one JSON object per line (logLine(), logLines()), with "event" one of "discovery",
// "connection", "unlock", "frame" (with "dir" "in" or "out" and "hex"), "motor", "tone",
// "read", "error". The "unlock" line of an accepted request has "exact" true or false.
class BrickSimulator : public QObject
{
    Q_OBJECT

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

    static constexpr quint16 DiscoveryPort = 3015;
    static constexpr quint16 CommandPort = 5555;
    static constexpr quint16 UnknownCounterValue = 0xFFFF;
    static constexpr int TruncatedBytes = 3;
    static constexpr int SplitGapMs = 20;
    static constexpr int MaxRecords = 10000;

    explicit BrickSimulator(QObject *parent = nullptr);
    ~BrickSimulator() override;

    // Binds address():5555 and starts the discovery; false (logged) when the port is taken.
    bool start();
    void stop();
    // Closes the connection from the brick's side.
    void closeConnection();

    void setSerialNumber(const QString &sn);
    QString serialNumber() const;
    void setName(const QString &name);
    // The loopback address that the brick listens on and sends its datagrams from; takes
    // effect at the next start().
    void setAddress(const QHostAddress &address);
    QHostAddress address() const;
    void setDiscoveryInterval(int ms); // takes effect at the next start()
    int discoveryInterval() const;
    // Keeps sending discovery datagrams while a client is connected, as firmware 1.04 does.
    void setBeaconWhileConnected(bool on);
    void setUnlockMode(UnlockMode mode);
    // Bytes written together with the unlock answer, in the same write.
    void setUnlockTrailer(const QByteArray &bytes);
    void setReplyFault(ReplyFault fault);
    void setReplyDelay(int ms);
    // Each reply in two writes, SplitGapMs apart.
    void setSplitReplies(bool split);
    // Holds replies back until n are pending, then writes them in one write; 0 or 1 is off.
    void setCoalesceReplies(int n);
    // Closes the connection after the n-th frame following the unlock; 0 is never.
    void setCloseAfterFrames(int n);

    // Off: no log lines at all (for load measurements); on by default.
    void setLogEnabled(bool enabled);

    // READY_SI values of input port 0..3: each read takes the next value, the last one repeats.
    // A read of several values takes as many in turn.
    void setPortValue(int port, float value);
    void setPortValues(int port, const QVector<float> &values);
    // Values for one mode of a port, in place of the port's own list for that mode.
    void setModeValues(int port, int mode, const QVector<float> &values);
    // opUI_READ GET_VBATT and GET_LBATT: one pair per battery read, the last repeats.
    void setBatteryValues(const QVector<float> &volts, const QVector<int> &percent);
    // Motors on output ports 0..3 (input-side ports 16..19) count degrees at this rate per
    // percent of power while they run, in the direction of their polarity.
    static constexpr double DegreesPerSecondPerPercent = 10.0;
    // Scripted values start over after the last one instead of repeating it (all ports).
    void setLoopValues(bool loop);
    // An empty port answers a normal reply holding NaN.
    void setPortEmpty(int port);

    // Records since start() or clearRecords(); the frames and log lines kept are the latest
    // MaxRecords of each, so that a simulator that runs for hours does not grow without end.
    QByteArray unlockRequest() const; // the bytes that unlocked (or were refused)
    bool unlockWasExact() const;      // they were exactly the link's request for our serial
    QList<QByteArray> frames() const; // every frame after the unlock, in order
    int frameCount() const;           // all frames after the unlock, also those no longer kept
    QStringList logLines() const;
    int connectionCount() const; // TCP connections accepted
    int discoveryAnswers() const;
    bool isClientConnected() const;
    bool isUnlocked() const;
    void clearRecords();

Q_SIGNALS:
    void logLine(const QString &json);

private:
    // How the reply to one frame goes out, fixed when the frame arrives, so that a setter
    // called after a frame was seen does not change the answer to it.
    struct ReplyStyle
    {
        ReplyFault fault = NoFault;
        int delayMs = 0;
        bool split = false;
        int coalesce = 0;
    };

    struct PortScript
    {
        QVector<float> values{0.0f};
        int next = 0;
    };

    // One output port's tacho, following the motor commands.
    struct Tacho
    {
        double degrees = 0.0;
        int power = 0;
        int polarity = 1;
        bool running = false;
        QElapsedTimer since; // the last update of degrees

        void advance();
        float speed() const { return running ? float(polarity * power) : 0.0f; }
    };

    void sendDiscovery();
    void readDiscoveryAnswers();
    void acceptConnection();
    void readClient();
    void clientGone();
    void handleUnlock();
    void handleFrame(const QByteArray &frame);
    QByteArray execute(const BrickCommand &cmd, bool *ok);
    void sendReply(QByteArray reply, const ReplyStyle &style);
    void writeOut(const QByteArray &bytes, const ReplyStyle &style);
    void flushOutgoing();
    // The values of one read of n values; past the end of the script the last read repeats.
    QVector<float> nextPortValues(int port, int mode, int n);
    void runMotorOp(quint8 opcode, int mask, int value);
    bool readySi(const BrickCommand &cmd, const BrickCommand::Operation &op, QByteArray &globals);
    bool uiRead(const BrickCommand &cmd, const BrickCommand::Operation &op, QByteArray &globals);
    void log(const QVariantMap &entry);

    mutable QMutex lock; // guards everything below that setters and accessors touch
    QString serial = QStringLiteral("0016533F0C1E");
    QString brickName = QStringLiteral("EV3");
    QHostAddress listenAddress{QHostAddress::LocalHost};
    int discoveryMs = 200;
    bool beaconWhileConnected = false;
    UnlockMode unlockMode = AcceptUnlock;
    QByteArray unlockTrailer;
    ReplyFault replyFault = NoFault;
    int replyDelayMs = 0;
    bool splitReplies = false;
    int coalesce = 0;
    int closeAfter = 0;
    bool logEnabled = true;
    bool loopValues = false;
    PortScript ports[4];
    QHash<int, PortScript> modeScripts[4]; // by mode
    QVector<float> batteryVolts{8.2f};
    QVector<int> batteryPercent{85};
    int batteryNext = 0;
    QByteArray unlockBytes;
    bool unlockExact = false;
    QList<QByteArray> receivedFrames;
    int totalFrames = 0;
    QStringList logged;
    int connections = 0;
    int answers = 0;
    bool clientConnected = false;
    bool unlocked = false;

    // Only the simulator's thread touches these.
    QTcpServer *server = nullptr;          // child of this
    QUdpSocket *discoverySocket = nullptr; // child of this
    QTimer *discoveryTimer = nullptr;      // child of this
    QTimer *outgoingTimer = nullptr;       // child of this; paces split writes
    QTcpSocket *client = nullptr;          // child of server; the one connection
    bool answered = false;
    QElapsedTimer answeredAt;
    bool badUnlock = false;
    int framesSinceUnlock = 0;
    QByteArray inBuffer;
    QByteArray coalesced;
    int coalescedCount = 0;
    QList<QByteArray> outgoing;
    Tacho tachos[4];
};
