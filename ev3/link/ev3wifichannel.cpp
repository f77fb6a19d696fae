#include "ev3wifichannel.h"

#include "ev3brickchoice.h"
#include "ev3log.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <sys/socket.h>

namespace {

const char UnlockRequest[] = "GET /target?sn=%1 VMTP1.0\nProtocol: EV3";
const char UnlockAccepted[] = "Accept";
constexpr int UnlockAnswerBytes = 16;

} // namespace

Ev3WifiChannel::Ev3WifiChannel(Ev3BrickChoice *choice, QObject *parent)
    : Ev3Channel(parent), choice(choice), discoverySocket(new QUdpSocket(this)),
      commandSocket(new QTcpSocket(this)), bindRetryTimer(new QTimer(this)),
      unlockTimer(new QTimer(this))
{
    bindRetryTimer->setSingleShot(true);
    bindRetryTimer->setInterval(BindRetryMs);
    connect(bindRetryTimer, &QTimer::timeout, this, &Ev3WifiChannel::bindDiscovery);
    unlockTimer->setSingleShot(true);
    unlockTimer->setInterval(UnlockTimeoutMs);
    connect(unlockTimer, &QTimer::timeout, this, [this] {
        if (!unlocking)
            return;
        unlocking = false;
        Q_EMIT said(QtDebugMsg, QStringLiteral("Unlock failed"));
        Q_EMIT unlockFailed(Unanswered);
        closeLocked();
    });

    connect(commandSocket, &QAbstractSocket::stateChanged, this, &Ev3WifiChannel::followSocket);
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(commandSocket, &QAbstractSocket::errorOccurred, this, &Ev3WifiChannel::socketError);
#else
    connect(commandSocket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error),
            this, &Ev3WifiChannel::socketError);
#endif
    connect(commandSocket, &QIODevice::readyRead, this, &Ev3WifiChannel::readCommandSocket);
    connect(discoverySocket, &QIODevice::readyRead, this,
            &Ev3WifiChannel::processBroadcastDatagram);
}

Ev3WifiChannel::~Ev3WifiChannel()
{
    close();
}

QString Ev3WifiChannel::name() const
{
    return brickAddress.isNull() ? QStringLiteral("Wi-Fi")
                                 : QStringLiteral("Wi-Fi ") + brickAddress.toString();
}

void Ev3WifiChannel::open()
{
    bindDiscovery();
}

void Ev3WifiChannel::close()
{
    bindRetryTimer->stop();
    unlockTimer->stop();
    unlocking = false;
    discoverySocket->close();
    // This may run inside one of the socket's own signals, and says nothing more.
    const QSignalBlocker quiet(commandSocket);
    commandSocket->abort();
}

void Ev3WifiChannel::write(const QByteArray &frame)
{
    commandSocket->write(frame);
}

void Ev3WifiChannel::disconnectFromBrick()
{
    commandSocket->disconnectFromHost();
}

void Ev3WifiChannel::abortConnection()
{
    // A plain close leaves what the system has not sent yet in the connection, to be sent when
    // the network is back: the brick would then run commands seconds old. A linger time of 0
    // makes the close drop them and reset the connection.
    const qintptr descriptor = commandSocket->socketDescriptor();
    if (descriptor >= 0) {
        const linger reset = {1, 0};
        if (::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0)
            qCDebug(lcEv3Link) << "Could not make the close reset the connection";
    }
    commandSocket->abort();
}

void Ev3WifiChannel::bindDiscovery()
{
    if (discoverySocket->state() == QAbstractSocket::BoundState)
        return;
    if (discoverySocket->bind(discoveryAddress(), DiscoveryPort)) {
        if (!bindFailure.isEmpty()) {
            Q_EMIT said(QtInfoMsg,
                        QStringLiteral("Listening for the EV3 on UDP port %1").arg(DiscoveryPort));
            bindFailure.clear();
            Q_EMIT listening();
        }
        return;
    }
    // Another program holds the port: say so once, and try again until it is free.
    const QString failure = QStringLiteral("Could not listen for the EV3 on UDP port %1: %2")
                                .arg(DiscoveryPort)
                                .arg(discoverySocket->errorString());
    bindRetryTimer->start();
    if (failure != bindFailure) {
        bindFailure = failure;
        Q_EMIT said(QtWarningMsg, failure);
        Q_EMIT listenFailed(failure);
    }
}

QString Ev3WifiChannel::serialFromBroadcast(const QByteArray &datagram)
{
    QByteArray sn = datagram.mid(15, 12);
    const int zero = sn.indexOf('\0');
    if (zero >= 0)
        sn.truncate(zero);
    return QString::fromUtf8(sn);
}

QString Ev3WifiChannel::nameFromBroadcast(const QByteArray &datagram)
{
    static const QByteArray label("Name: ");
    for (QByteArray line : datagram.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith(label))
            return QString::fromUtf8(line.mid(label.size())).trimmed();
    }
    return QString();
}

QHostAddress Ev3WifiChannel::discoveryAddress()
{
    // A real brick broadcasts to the whole network, so the link listens on every address;
    // EV3_DISCOVERY_ADDRESS narrows that (the test suite and the demo keep to loopback).
    QHostAddress address;
    const QString configured = qEnvironmentVariable("EV3_DISCOVERY_ADDRESS");
    if (!configured.isEmpty() && address.setAddress(configured))
        return address;
    return QHostAddress::Any;
}

void Ev3WifiChannel::processBroadcastDatagram()
{
    Q_EMIT beaconsArrived();

    // Several bricks may share the network: with EV3_BRICK set, only the named one is taken.
    QHostAddress sender;
    quint16 senderPort = 65535;
    QString sn;
    QString name;
    bool received = false;
    while (discoverySocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = discoverySocket->receiveDatagram();
        if (!datagram.isValid())
            break;
        QHostAddress from = datagram.senderAddress();
        // The socket listens on both protocols; an IPv4 brick shows as its IPv4 address.
        bool isIPv4 = false;
        const quint32 ipv4 = from.toIPv4Address(&isIPv4);
        if (isIPv4)
            from = QHostAddress(ipv4);
        const quint16 fromPort = quint16(datagram.senderPort());
        qCDebug(lcEv3Link) << "Broadcast from" << from.toString() << "on port" << fromPort;
        const QString beaconSerial = serialFromBroadcast(datagram.data());
        const QString beaconName = nameFromBroadcast(datagram.data());
        QString ignored;
        if (!choice->takesBeacon(beaconSerial, beaconName, from.toString(), &ignored)) {
            if (!ignored.isEmpty())
                Q_EMIT said(QtInfoMsg, ignored);
            continue;
        }
        received = true;
        sender = from;
        senderPort = fromPort;
        sn = beaconSerial;
        name = beaconName;
    }
    if (!received)
        return;

    discoverySocket->writeDatagram(QByteArrayLiteral("1"), sender, senderPort);
    discoverySocket->close();
    serial = sn;
    brickAddress = sender;
    Q_EMIT brickFound(sn, name, sender);
    Q_EMIT said(QtInfoMsg,
                QStringLiteral("EV3 brick %1 named %2 at %3").arg(sn, name, sender.toString()));
    Q_EMIT said(QtDebugMsg, QStringLiteral("Connecting to \"%1\" (SN= \"%2\" ) on port %3")
                                .arg(sender.toString(), sn)
                                .arg(CommandPort));
    unlocked = false;
    if (commandSocket->state() != QAbstractSocket::UnconnectedState) {
        // A connection left over from a failed unlock would make the new one a no-op; its
        // end is not a change of this attempt's state.
        const QSignalBlocker quiet(commandSocket);
        commandSocket->abort();
    }
    commandSocket->connectToHost(sender, CommandPort, QIODevice::ReadWrite);
}

void Ev3WifiChannel::followSocket(QAbstractSocket::SocketState socketState)
{
    // A connection that ends while its unlock is awaited has failed to unlock.
    const bool cut = unlocking && socketState != QAbstractSocket::ConnectedState &&
                     socketState != QAbstractSocket::BoundState;
    if (cut) {
        unlocking = false;
        unlockTimer->stop();
        Q_EMIT said(QtDebugMsg, QStringLiteral("Unlock failed"));
    }
    // The link counts as connected once the brick has accepted the unlock (finishUnlock).
    if ((socketState == QAbstractSocket::ConnectedState ||
         socketState == QAbstractSocket::BoundState) &&
        !unlocked && !unlocking) {
        // Frames are small and each wants to go at once: with Nagle's algorithm a motor frame
        // written while a read is unacknowledged would wait about a round trip.
        commandSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        unlock();
    }
    Q_EMIT socketStateChanged(socketState);
    if (cut)
        Q_EMIT unlockCut();
}

void Ev3WifiChannel::unlock()
{
    // The answer is awaited on the event loop, so that the rest of the host keeps running
    // while a brick takes its time or ignores the request.
    Q_EMIT said(QtDebugMsg, QStringLiteral("Sending unlock message"));
    unlocking = true;
    unlockAnswer.clear();
    commandSocket->write(QString::fromLatin1(UnlockRequest).arg(serial).toLatin1());
    unlockTimer->start();
}

void Ev3WifiChannel::readCommandSocket()
{
    if (unlocking) {
        readUnlockAnswer();
        return;
    }
    // Before the unlock and after a failed one the bytes stay in the socket.
    if (!unlocked)
        return;
    const QByteArray bytes = commandSocket->readAll();
    if (!bytes.isEmpty())
        Q_EMIT received(bytes);
}

void Ev3WifiChannel::readUnlockAnswer()
{
    unlockAnswer += commandSocket->read(UnlockAnswerBytes - unlockAnswer.size());
    const QByteArray accepted(UnlockAccepted);
    // An answer that has begun like "Accept" may still come in pieces.
    if (unlockAnswer.size() < accepted.size() && accepted.startsWith(unlockAnswer))
        return;
    finishUnlock(unlockAnswer.startsWith(accepted));
}

void Ev3WifiChannel::finishUnlock(bool accepted)
{
    unlocking = false;
    unlockTimer->stop();
    if (!accepted) {
        Q_EMIT said(QtDebugMsg, QStringLiteral("Unlock failed"));
        Q_EMIT unlockFailed(Refused);
        closeLocked();
        return;
    }
    Q_EMIT said(QtDebugMsg, QStringLiteral("Connection confirmed"));
    unlocked = true;
    // Bytes that came with the unlock answer answer nothing that we sent.
    const QByteArray stale = commandSocket->readAll();
    if (!stale.isEmpty())
        qCDebug(lcEv3Link) << "Discarding" << stale.size() << "bytes after the unlock answer";
    Q_EMIT opened();
}

void Ev3WifiChannel::closeLocked()
{
    // An open but locked connection would keep the next attempt from connecting. Aborted from
    // the event loop: this may run inside one of the socket's own signals.
    QTimer::singleShot(0, this, [this] {
        if (!unlocked && !unlocking && commandSocket->state() != QAbstractSocket::UnconnectedState)
            commandSocket->abort();
    });
}

void Ev3WifiChannel::flush(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (commandSocket->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!commandSocket->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    if (commandSocket->bytesToWrite() > 0)
        qCWarning(lcEv3Link) << commandSocket->bytesToWrite()
                             << "bytes of commands not written before closing";
    // A socket closed with unread replies in it resets the connection, and a reset drops what
    // the system has not sent yet; so what has come is read away first. Nothing is delivered
    // any more: the link is going.
    const QSignalBlocker quiet(commandSocket);
    commandSocket->readAll();
    while (!deadline.hasExpired() && commandSocket->waitForReadyRead(0))
        commandSocket->readAll();
}
