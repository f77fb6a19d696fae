#pragma once

#include "ev3replystream.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QTcpSocket;
class QUdpSocket;

Q_DECLARE_LOGGING_CATEGORY(lcEv3Link)

// The link to one EV3 brick: discovery by its UDP broadcast, the TCP connection to port 5555,
// the unlock handshake, direct commands out and reply values back. Owns both sockets.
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

    Ev3();
    ~Ev3() override;

    ConnectionState connectionState() const { return state; }
    QString error() const { return errorText; }
    QString serialNumber() const { return serial; }

    void sendCommand(const QByteArray &body, bool noReply);
    // The serial number in a discovery datagram: bytes 15 to 26, after the "Serial-Number: "
    // label, up to a zero byte, as UTF-8.
    static QString serialFromBroadcast(const QByteArray &datagram);
    // Where the search listens: every local address unless EV3_DISCOVERY_ADDRESS names one.
    static QHostAddress discoveryAddress();
    void sendDirectCommand(const QByteArray &frame);

public Q_SLOTS:
    void searchAndConnect();
    void disconnect();

Q_SIGNALS:
    void connectionStateChanged();
    void errorChanged();
    void readyRead(unsigned short id, float value);

private Q_SLOTS:
    void updateState(QAbstractSocket::SocketState socketState);
    void updateError(QAbstractSocket::SocketError socketError);
    void processBroadcastDatagram();

private:
    void setState(ConnectionState s);
    bool unlockEv3();
    void clearError();
    void setError(const QString &text);
    void readReplies();

    QString serial;
    ConnectionState state = Disconnected;
    QString errorText;
    QUdpSocket *discoverySocket; // owned; deleteLater in the destructor
    QTcpSocket *commandSocket;   // owned; deleteLater in the destructor
    Ev3ReplyStream replyStream;  // framing of the command socket's bytes; reset per connection
};
