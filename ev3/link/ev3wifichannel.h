#pragma once

#include "ev3channel.h"

#include <QAbstractSocket>
#include <QHostAddress>

class Ev3BrickChoice;
class QTcpSocket;
class QTimer;
class QUdpSocket;

// The brick on Wi-Fi: open() listens for its beacon on UDP port 3015 (a port that another
// program holds is tried again every BindRetryMs), answers the beacon of the brick that
// EV3_BRICK names, opens the TCP connection to the brick's port 5555 and unlocks it with the EV3
// handshake, without blocking the event loop; opened() follows once the brick accepts. The TCP
// socket's states and errors are passed on as they come, so that the link's state and error
// follow them. Owns its sockets and timers.
class Ev3WifiChannel : public Ev3Channel
{
    Q_OBJECT

public:
    static constexpr quint16 DiscoveryPort = 3015;
    static constexpr quint16 CommandPort = 5555;
    static constexpr int UnlockTimeoutMs = 1000;
    // A discovery port held by another program is tried again this often.
    static constexpr int BindRetryMs = 1000;

    enum UnlockFailure {
        Refused,   // the brick answered something other than "Accept"
        Unanswered // no answer within UnlockTimeoutMs
    };
    Q_ENUM(UnlockFailure)

    Ev3WifiChannel(Ev3BrickChoice *choice, QObject *parent);
    ~Ev3WifiChannel() override;

    QString name() const override;
    void open() override;
    // Ends the search and the connection at once, without a signal.
    void close() override;
    void write(const QByteArray &frame) override;
    bool namesBrick() const override { return true; }
    void flush(int ms) override;

    // Asks the brick to close the connection; the socket's states follow.
    void disconnectFromBrick();
    // Gives the connection up at once: what is written into it and not yet sent is dropped and
    // the connection reset, so that nothing of it reaches the brick later. The socket's states
    // follow.
    void abortConnection();

    // The serial number in a discovery datagram: bytes 15 to 26, after the "Serial-Number: "
    // label, up to a zero byte, as UTF-8.
    static QString serialFromBroadcast(const QByteArray &datagram);
    // The brick's name from the datagram's "Name: " line; empty without one.
    static QString nameFromBroadcast(const QByteArray &datagram);
    // Where the search listens: every local address unless EV3_DISCOVERY_ADDRESS names one.
    static QHostAddress discoveryAddress();

Q_SIGNALS:
    // Datagrams came to the discovery socket, before they are read.
    void beaconsArrived();
    // The last wanted beacon was answered: the TCP connection to its sender is being opened.
    void brickFound(const QString &serial, const QString &name, const QHostAddress &address);
    // Listening failed (text: why; tried again, and said again only when the reason changes),
    // or works after a failure (listening()).
    void listenFailed(const QString &text);
    void listening();
    void socketStateChanged(QAbstractSocket::SocketState state);
    void socketError(QAbstractSocket::SocketError error);
    // The brick did not unlock; the connection is closed from the event loop.
    void unlockFailed(Ev3WifiChannel::UnlockFailure how);
    // The connection ended while the unlock answer was awaited: emitted after the socket's
    // state.
    void unlockCut();

private:
    void bindDiscovery();
    void processBroadcastDatagram();
    void followSocket(QAbstractSocket::SocketState socketState);
    void unlock();
    void readCommandSocket();
    void readUnlockAnswer();
    void finishUnlock(bool accepted);
    void closeLocked();

    Ev3BrickChoice *choice;      // not owned: the link's, which outlives this
    QUdpSocket *discoverySocket; // child of this
    QTcpSocket *commandSocket;   // child of this
    QTimer *bindRetryTimer;      // child of this; runs while a failed bind waits for a retry
    QTimer *unlockTimer;         // child of this; runs while the unlock answer is awaited
    QString serial;              // of the brick answered
    QHostAddress brickAddress;   // and its address
    QString bindFailure;         // the last failure of the discovery bind, said once
    bool unlocking = false;      // the unlock request is out and its answer not yet read
    bool unlocked = false;       // the brick accepted this connection's unlock
    QByteArray unlockAnswer;     // what has come of the answer so far
};
