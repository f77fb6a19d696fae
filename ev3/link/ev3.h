#pragma once

#include "ev3linkchoice.h"
#include "ev3replystream.h"
#include "ev3sendqueue.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>

class Ev3Channel;
class QTcpSocket;
class QTimer;
class QUdpSocket;

Q_DECLARE_LOGGING_CATEGORY(lcEv3Link)

// The link to one EV3 brick, over the transport EV3_LINK names (Ev3LinkChoice): Wi-Fi
// (discovery by the brick's UDP broadcast, the TCP connection to port 5555, the unlock
// handshake), USB, a serial device or Bluetooth (an Ev3Channel each, without beacon or unlock).
// Direct commands go out through a send queue that paces them to the brick; reply values come
// back. Owns its sockets and its channel. Nothing in it blocks the event loop, except the
// bounded flush of the last frames when it is destroyed and a USB device slow to take a report
// (Ev3UsbChannel::WriteTimeoutMs at most).
class Ev3 : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ConnectionState state READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    enum ConnectionState { Unknown, Disconnected, Disconnecting, Searching, Connected, Connecting };
    Q_ENUM(ConnectionState)

    static constexpr quint16 DiscoveryPort = 3015;
    static constexpr quint16 CommandPort = 5555;
    static constexpr int UnlockTimeoutMs = 1000;
    // A brick out of Wi-Fi range leaves the TCP connection open: when replies are awaited and
    // none has come for this long, the link gives the connection up.
    static constexpr int ReplyTimeoutMs = 3000;
    // A discovery port held by another program is tried again this often.
    static constexpr int BindRetryMs = 1000;
    // The longest wait for queued frames (a motor's last stop) when the link is destroyed.
    static constexpr int FlushTimeoutMs = 200;
    // While searching for a brick on USB, sysfs is looked at this often.
    static constexpr int UsbScanMs = 1000;
    // The longest wait for a brick to tell its name: on USB when EV3_BRICK may be that name, on
    // serial and Bluetooth for the connection's log line.
    static constexpr int NameTimeoutMs = 1000;

    Ev3();
    ~Ev3() override;

    // The slot disconnect() would hide QObject's disconnect overloads.
    using QObject::disconnect;

    ConnectionState connectionState() const { return state; }
    QString error() const { return errorText; }
    QString serialNumber() const { return serial; }
    // The transport of the connection being made or in use, or of the last one: "Wi-Fi", "USB",
    // "serial" or "Bluetooth".
    QString transport() const { return transportName; }

    void sendCommand(const QByteArray &body, bool noReply);
    // The serial number in a discovery datagram: bytes 15 to 26, after the "Serial-Number: "
    // label, up to a zero byte, as UTF-8.
    static QString serialFromBroadcast(const QByteArray &datagram);
    // The brick's name from the datagram's "Name: " line; empty without one.
    static QString nameFromBroadcast(const QByteArray &datagram);
    // Whether a brick is the one the user named (EV3_BRICK: a serial number, with or without
    // colons, in any case, or a brick name); every brick is when nothing is named.
    static bool isWantedBrick(const QString &wanted, const QString &serial, const QString &name);
    // The brick named by EV3_BRICK, or empty for the first one found.
    static QString wantedBrick();
    // Where the search listens: every local address unless EV3_DISCOVERY_ADDRESS names one.
    static QHostAddress discoveryAddress();
    void sendDirectCommand(const QByteArray &frame);

    // The send queue's figures on this link: requests skipped because the same counter was
    // still unanswered (or too many waited), and the most requests unanswered at once.
    qint64 skippedRequests() const { return sendQueue.skipped(); }
    int largestQueueDepth() const { return sendQueue.largestDepth(); }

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

private Q_SLOTS:
    void updateState(QAbstractSocket::SocketState socketState);
    void updateError(QAbstractSocket::SocketError socketError);
    void processBroadcastDatagram();

private:
    void setState(ConnectionState s);
    void bindDiscovery();
    void unlockEv3();
    void readUnlockAnswer();
    void finishUnlock(bool accepted);
    void clearError();
    void setError(const QString &text);
    void readReplies();
    void expectReply();
    void replyOverdue();
    void submit(const QByteArray &frame);
    bool connectUsbBrick();
    // askName: the brick is asked its name first, and passed over unless it is EV3_BRICK.
    void openChannel(Ev3Channel *opening, const QString &transport, const QString &brick,
                     bool askName = false);
    void channelOpened();
    void channelReady();
    void checkBrickName(const QByteArray &reply);
    void logConnection();
    void tellConnection(const QString &name);
    void passOverUsbBrick(const QString &name);
    void channelFailed(const QString &text);
    void channelLost(const QString &text);
    void channelReceived(const QByteArray &bytes);
    void dropChannel();
    void handleReplyBytes(const QByteArray &bytes);
    void showError(const QString &text);
    void writeReady();
    void resetQueue();
    void flushBeforeClose();

    QString serial;
    ConnectionState state = Disconnected;
    QString errorText;
    QUdpSocket *discoverySocket;   // owned; deleteLater in the destructor
    QTcpSocket *commandSocket;     // owned; deleteLater in the destructor
    QTimer *bindRetryTimer;        // child of this; runs while a failed bind waits for a retry
    QTimer *unlockTimer;           // child of this; runs while the unlock answer is awaited
    QTimer *replyWatchdog;         // child of this; runs while replies are awaited
    QTimer *lostReplyTimer;        // child of this; runs while a request is in flight
    QTimer *usbScan;               // child of this; runs while searching for a brick on USB
    QTimer *nameTimer;             // child of this; runs while a brick is asked its name
    Ev3Channel *channel = nullptr; // child of this while USB, serial or Bluetooth is in use
    Ev3LinkChoice choice;          // EV3_LINK as the running search read it
    QString transportName = QStringLiteral("Wi-Fi");
    QString brickName;           // how the connection's log line names the brick
    bool unlocking = false;      // the unlock request is out and its answer not yet read
    QByteArray unlockAnswer;     // what has come of the answer so far
    int awaitedReplies = 0;      // frames sent on this connection that wait for a reply
    QString bindFailure;         // the last failure of the discovery bind, logged once
    QSet<QString> ignoredBricks; // bricks on Wi-Fi other than EV3_BRICK, each logged once
    // The names that bricks on USB gave (empty: none), by serial number and node, while they
    // stay plugged in: a brick that is not EV3_BRICK is asked once.
    QHash<QString, QString> usbNames;
    QString askedBrick;         // the key in usbNames of the brick being asked its name
    QString askedNode;          // and its node
    bool askingName = false;    // the channel is open and the brick's name awaited
    bool namePending = false;   // connected over serial or Bluetooth, the name read out, and
                                // the connection not logged yet
    Ev3ReplyStream replyStream; // framing of the command socket's bytes; reset per connection
    Ev3SendQueue sendQueue;     // what may be written when; reset per connection
    QElapsedTimer clock;        // the send queue's time
    bool reportedSkips = false; // the first skipped request has been logged
};
