#include "ev3.h"

#include "ev3command.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

Q_LOGGING_CATEGORY(lcEv3Link, "ev3.link")

namespace {

const char UnlockRequest[] = "GET /target?sn=%1 VMTP1.0\nProtocol: EV3";
const char UnlockAccepted[] = "Accept";
constexpr int UnlockAnswerBytes = 16;

QString unlockErrorText()
{
    return QStringLiteral("Could not unlock EV3.");
}

// The texts of the command socket's errors; an empty text for those the link leaves alone.
QString socketErrorText(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("Connection refused.");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("Ev3 closed the connection.");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("Host not found.");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("Socket access error.");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("Socket resource error.");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("Socket operation timed out.");
    case QAbstractSocket::DatagramTooLargeError:
        return QStringLiteral("Datagram too large.");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("Network error.");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("Address already in use.");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("Address not available.");
    case QAbstractSocket::UnsupportedSocketOperationError:
        return QStringLiteral("Unsupported socket operation.");
    case QAbstractSocket::UnfinishedSocketOperationError:
        return QStringLiteral("Unfinished socket operation.");
    case QAbstractSocket::OperationError:
        return QStringLiteral("Operation error.");
    case QAbstractSocket::TemporaryError:
        return QStringLiteral("Temporary error.");
    case QAbstractSocket::UnknownSocketError:
        return QStringLiteral("Unknown error.");
    default:
        return QString();
    }
}

} // namespace

Ev3::Ev3() : discoverySocket(new QUdpSocket), commandSocket(new QTcpSocket)
{
    connect(commandSocket, &QAbstractSocket::stateChanged, this, &Ev3::updateState);
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(commandSocket, &QAbstractSocket::errorOccurred, this, &Ev3::updateError);
#else
    connect(commandSocket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error),
            this, &Ev3::updateError);
#endif
    connect(commandSocket, &QIODevice::readyRead, this, &Ev3::readReplies);
    connect(discoverySocket, &QIODevice::readyRead, this, &Ev3::processBroadcastDatagram);
}

Ev3::~Ev3()
{
    disconnect();
    discoverySocket->deleteLater();
    commandSocket->deleteLater();
}

void Ev3::searchAndConnect()
{
    if (state == Searching || state == Connected || state == Connecting || state == Disconnecting)
        return;
    setState(Searching);
    serial.clear();
    discoverySocket->bind(discoveryAddress(), DiscoveryPort);
}

QString Ev3::serialFromBroadcast(const QByteArray &datagram)
{
    QByteArray sn = datagram.mid(15, 12);
    const int zero = sn.indexOf('\0');
    if (zero >= 0)
        sn.truncate(zero);
    return QString::fromUtf8(sn);
}

QHostAddress Ev3::discoveryAddress()
{
    // A real brick broadcasts to the whole network, so the link listens on every address;
    // EV3_DISCOVERY_ADDRESS narrows that (the test suite and the demo keep to loopback).
    QHostAddress address;
    const QString configured = qEnvironmentVariable("EV3_DISCOVERY_ADDRESS");
    if (!configured.isEmpty() && address.setAddress(configured))
        return address;
    return QHostAddress::Any;
}

void Ev3::processBroadcastDatagram()
{
    // A failed unlock stays on show through the retries, until a connection succeeds.
    if (errorText != unlockErrorText())
        clearError();

    QHostAddress sender;
    quint16 senderPort = 65535;
    bool received = false;
    while (discoverySocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = discoverySocket->receiveDatagram();
        if (!datagram.isValid())
            break;
        received = true;
        sender = datagram.senderAddress();
        // The socket listens on both protocols; an IPv4 brick shows as its IPv4 address.
        bool isIPv4 = false;
        const quint32 ipv4 = sender.toIPv4Address(&isIPv4);
        if (isIPv4)
            sender = QHostAddress(ipv4);
        senderPort = quint16(datagram.senderPort());
        qCDebug(lcEv3Link) << "Broadcast from" << sender.toString() << "on port" << senderPort;
        serial = serialFromBroadcast(datagram.data());
    }
    if (!received)
        return;

    discoverySocket->writeDatagram(QByteArrayLiteral("1"), sender, senderPort);
    discoverySocket->close();
    setState(Connecting);
    qCDebug(lcEv3Link) << "Connecting to" << sender.toString() << "(SN=" << serial
                       << ") on port 5555";
    replyStream.clear();
    if (commandSocket->state() != QAbstractSocket::UnconnectedState) {
        // A connection left over from a failed unlock would make the new one a no-op; its
        // end is not a change of this attempt's state.
        const QSignalBlocker quiet(commandSocket);
        commandSocket->abort();
    }
    commandSocket->connectToHost(sender, CommandPort, QIODevice::ReadWrite);
}

void Ev3::updateState(QAbstractSocket::SocketState socketState)
{
    switch (socketState) {
    case QAbstractSocket::UnconnectedState:
        setState(Disconnected);
        break;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        setState(Connecting);
        break;
    case QAbstractSocket::ConnectedState:
    case QAbstractSocket::BoundState:
        setState(Connected);
        // Only a successful unlock clears errors, so that its own failure stays readable.
        if (state == Connected)
            clearError();
        break;
    case QAbstractSocket::ClosingState:
        setState(Disconnecting);
        break;
    default:
        setState(Unknown);
        break;
    }
}

void Ev3::updateError(QAbstractSocket::SocketError socketError)
{
    const QString text = socketErrorText(socketError);
    if (!text.isEmpty())
        setError(text);
}

void Ev3::setState(ConnectionState s)
{
    if (s == state)
        return;
    if (s == Connected) {
        if (!unlockEv3()) {
            state = Disconnected;
            Q_EMIT connectionStateChanged();
            setError(unlockErrorText());
            // An open but locked connection would keep the next attempt from connecting.
            // Aborted from the event loop: this runs inside the socket's own state signal.
            QTimer::singleShot(0, this, [this] {
                if (state == Disconnected &&
                    commandSocket->state() != QAbstractSocket::UnconnectedState)
                    commandSocket->abort();
            });
            return;
        }
        // Bytes that came with the unlock answer answer nothing that we sent.
        replyStream.clear();
        const QByteArray stale = commandSocket->readAll();
        if (!stale.isEmpty())
            qCDebug(lcEv3Link) << "Discarding" << stale.size() << "bytes after the unlock answer";
    }
    state = s;
    Q_EMIT connectionStateChanged();
}

bool Ev3::unlockEv3()
{
    qCDebug(lcEv3Link) << "Sending unlock message";
    commandSocket->write(QString::fromLatin1(UnlockRequest).arg(serial).toLatin1());
    if (commandSocket->waitForReadyRead(UnlockTimeoutMs)) {
        const QByteArray answer = commandSocket->read(UnlockAnswerBytes);
        if (answer.startsWith(UnlockAccepted)) {
            qCDebug(lcEv3Link) << "Connection confirmed";
            return true;
        }
    }
    qCDebug(lcEv3Link) << "Unlock failed";
    return false;
}

void Ev3::clearError()
{
    if (errorText.isEmpty())
        return;
    errorText.clear();
    Q_EMIT errorChanged();
}

void Ev3::setError(const QString &text)
{
    errorText = text;
    Q_EMIT errorChanged();
}

void Ev3::readReplies()
{
    // Outside Connected the bytes stay in the socket: the unlock reads its answer from there.
    if (state != Connected)
        return;
    const Ev3ReplyStream::Result result = replyStream.feed(commandSocket->readAll());
    if (result.droppedBytes > 0)
        qCDebug(lcEv3Link) << "Dropped" << result.droppedBytes
                           << "bytes that do not frame as replies";
    for (const Ev3ReplyStream::Reply &reply : result.replies) {
        if (!reply.hasValue()) {
            qCDebug(lcEv3Link) << "Dropped reply for" << reply.counter << "of type"
                               << QByteArray(1, char(reply.type)).toHex().constData() << "with"
                               << reply.globals.size() << "global bytes";
            continue;
        }
        Q_EMIT readyRead(reply.counter, reply.value());
    }
}

void Ev3::sendCommand(const QByteArray &body, bool noReply)
{
    if (state != Connected)
        return;
    commandSocket->write(Ev3Command::frame(body, noReply));
}

void Ev3::sendDirectCommand(const QByteArray &frame)
{
    // A frame queued before the unlock would reach the brick ahead of the unlock request.
    if (state != Connected) {
        qCDebug(lcEv3Link) << "Dropping a frame while not connected";
        return;
    }
    commandSocket->write(frame);
}

void Ev3::disconnect()
{
    serial.clear();
    if (state == Searching) {
        discoverySocket->close();
        setState(Disconnected);
    } else if (state == Connected) {
        commandSocket->disconnectFromHost();
    }
}
