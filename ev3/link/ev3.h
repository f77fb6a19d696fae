#pragma once

#include "ev3brickchoice.h"
#include "ev3linkchoice.h"
#include "ev3linklog.h"
#include "ev3log.h"
#include "ev3replystream.h"
#include "ev3sendqueue.h"
#include "ev3wifichannel.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class Ev3Channel;
class QTimer;

// The link to one EV3 brick, over the transport EV3_LINK names (Ev3LinkChoice): Wi-Fi, USB, a
// serial device or Bluetooth, a channel each (Ev3WifiChannel with its beacon, TCP connection
// and unlock; Ev3UsbChannel, Ev3SerialChannel, Ev3BluetoothChannel). Direct commands go out
// through a send queue that paces them to the brick; reply values come back. Owns its channel.
// Nothing in it blocks the event loop, except the bounded flush of the last frames when it is
// destroyed and a USB device slow to take a report (Ev3UsbChannel::WriteTimeoutMs at most).
class Ev3 : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ConnectionState state READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    enum ConnectionState { Unknown, Disconnected, Disconnecting, Searching, Connected, Connecting };
    Q_ENUM(ConnectionState)

    // Why the error text is what it is, beside the text (as a socket keeps error() beside
    // errorString()), so that no decision reads the text.
    enum ErrorReason {
        NoError,
        LinkChoiceError,  // EV3_LINK names no link
        ListenError,      // the discovery port could not be bound; tried again
        SocketError,      // the TCP connection's socket failed
        UnlockError,      // the brick did not unlock the connection
        SilentBrickError, // the brick stopped answering
        UnpluggedError,   // the brick on USB went
        OpenError,        // a USB node, serial device or Bluetooth socket could not be opened
        LostError         // an open USB node, serial device or Bluetooth socket failed
    };
    Q_ENUM(ErrorReason)

    static constexpr quint16 DiscoveryPort = Ev3WifiChannel::DiscoveryPort;
    static constexpr quint16 CommandPort = Ev3WifiChannel::CommandPort;
    static constexpr int UnlockTimeoutMs = Ev3WifiChannel::UnlockTimeoutMs;
    static constexpr int BindRetryMs = Ev3WifiChannel::BindRetryMs;
    // A brick out of Wi-Fi range leaves the TCP connection open: when replies are awaited and
    // none has come for this long, the link gives the connection up.
    static constexpr int ReplyTimeoutMs = 3000;
    // The longest wait for queued frames (a motor's last stop) when the link is destroyed.
    static constexpr int FlushTimeoutMs = 200;
    // While searching for a brick on USB, sysfs is looked at this often.
    static constexpr int UsbScanMs = 1000;
    // The longest wait for a brick to tell its name: on USB when EV3_BRICK may be that name, on
    // serial and Bluetooth for the connection's log line.
    static constexpr int NameTimeoutMs = 1000;
    // A brick behind rfcomm drops a command that comes after about 1.5 s of silence: on serial
    // and Bluetooth the link sends a request that changes nothing after this long without a
    // frame.
    static constexpr int KeepAwakeMs = 1000;

    Ev3();
    ~Ev3() override;

    // The slot disconnect() would hide QObject's disconnect overloads.
    using QObject::disconnect;

    ConnectionState connectionState() const { return state; }
    QString error() const { return errorText; }
    ErrorReason errorReason() const { return reason; }
    QString serialNumber() const { return serial; }
    // The transport of the connection being made or in use, or of the last one: "Wi-Fi", "USB",
    // "serial" or "Bluetooth".
    QString transport() const { return transportName; }

    void sendCommand(const QByteArray &body, bool noReply);
    void sendDirectCommand(const QByteArray &frame);

    // The send queue's figures on this link: requests skipped because one with the same
    // counter already waited behind its unanswered one (or too many waited), and the most
    // requests unanswered at once.
    qint64 skippedRequests() const { return sendQueue.skipped(); }
    int largestQueueDepth() const { return sendQueue.largestDepth(); }
    // Commands that carried the reads of several instances, and those reads.
    qint64 combinedCommands() const { return sendQueue.combinedCommands(); }
    qint64 combinedReads() const { return sendQueue.combinedReads(); }

public Q_SLOTS:
    void searchAndConnect();
    // Ends the search or closes the connection.
    void disconnect();

Q_SIGNALS:
    void connectionStateChanged();
    void errorChanged();
    void readyRead(unsigned short id, float value);
    // Every reply, whatever its type, with all of its global bytes: for reads of more than one
    // value or of values that are not floats. Emitted before readyRead for the same reply.
    void replyReceived(unsigned short id, quint8 type, const QByteArray &globals);
    // A line for the module's log: the search and on which links, each connection and its end,
    // every failure; said once while retries meet it again (Ev3LinkLog). The logging category
    // ev3.link has these and every other line of the link.
    void logLine(const QString &line);

private Q_SLOTS:
    void updateState(QAbstractSocket::SocketState socketState);
    void updateError(QAbstractSocket::SocketError socketError);

private:
    // Writes a line to the category and, if Ev3LinkLog admits it, to the module's log.
    void say(QtMsgType type, const QString &line);
    void setState(ConnectionState s);
    void searchWifi();
    void wifiBrickFound(const QString &sn, const QHostAddress &address);
    void wifiUnlockFailed(Ev3WifiChannel::UnlockFailure how);
    void clearError();
    void setError(ErrorReason why, const QString &text);
    void expectReply();
    void replyOverdue();
    void submit(const QByteArray &frame, Ev3SendQueue::Origin origin = Ev3SendQueue::FromInstance);
    void keepAwake();
    bool connectUsbBrick();
    void attach(Ev3Channel *opening);
    // askName: the brick is asked its name first, and passed over unless it is EV3_BRICK.
    void openChannel(Ev3Channel *opening, const QString &transport, const QString &brick,
                     bool askName = false);
    void channelOpened();
    void channelReady();
    void checkBrickName(const QByteArray &reply);
    void logConnection();
    void tellConnection(const QString &name);
    // The brick on USB asked its name told it (empty: it did not).
    void usbBrickNamed(const QString &name);
    void passOverUsbBrick(const QString &line, bool warning);
    void channelFailed(const QString &text);
    void channelLost(ErrorReason why, const QString &text);
    void channelReceived(const QByteArray &bytes);
    void dropChannel();
    void handleReplyBytes(const QByteArray &bytes);
    void showError(ErrorReason why, const QString &text);
    // Hands one instance's reply on.
    void deliver(const Ev3ReplyStream::Reply &reply);
    void writeReady();
    void resetQueue();

    QString serial;
    ConnectionState state = Disconnected;
    QString errorText;
    ErrorReason reason = NoError;
    QTimer *replyWatchdog;          // child of this; runs while replies are awaited
    QTimer *lostReplyTimer;         // child of this; runs while a request is in flight
    QTimer *usbScan;                // child of this; runs while searching for a brick on USB
    QTimer *nameTimer;              // child of this; runs while a brick is asked its name
    QTimer *reminderTimer;          // child of this; runs while a search finds nothing
    QTimer *keepAwakeTimer;         // child of this; runs while a channel that dozes is idle
    Ev3Channel *channel = nullptr;  // child of this while a search or a connection uses it
    Ev3WifiChannel *wifi = nullptr; // channel itself while it is Wi-Fi's, else null
    Ev3LinkChoice choice;           // EV3_LINK as the running search read it
    Ev3BrickChoice bricks;          // EV3_BRICK among the bricks found
    QString transportName = QStringLiteral("Wi-Fi");
    QString brickName;          // how the connection's log line names the brick
    int awaitedReplies = 0;     // frames sent on this connection that wait for a reply
    bool askingName = false;    // the channel is open and the brick's name awaited
    bool namePending = false;   // connected over serial or Bluetooth, the name read out, and
                                // the connection not logged yet
    Ev3ReplyStream replyStream; // framing of the channel's bytes; reset per connection
    Ev3SendQueue sendQueue;     // what may be written when; reset per connection
    QElapsedTimer clock;        // the send queue's time
    bool reportedSkips = false; // the first skipped request has been logged
    Ev3LinkLog linkLog;         // which lines go to the module's log
    bool closing = false;       // disconnect() ends the connection: its end is no loss
};
