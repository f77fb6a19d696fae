#include "ev3.h"

#include "ev3bluetoothchannel.h"
#include "ev3command.h"
#include "ev3frames.h"
#include "ev3serialchannel.h"
#include "ev3usbchannel.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

Q_LOGGING_CATEGORY(lcEv3Link, "ev3.link")

namespace {

const char UnlockRequest[] = "GET /target?sn=%1 VMTP1.0\nProtocol: EV3";
const char UnlockAccepted[] = "Accept";
constexpr int UnlockAnswerBytes = 16;

QString unlockErrorText()
{
    return QStringLiteral("Could not unlock EV3.");
}

QString silentBrickText()
{
    return QStringLiteral("Ev3 stopped answering.");
}

// A failed unlock, a brick that went silent and one unplugged from USB stay on show through the
// retries, until a connection succeeds: a search that finds the brick again says nothing about
// why it was lost.
bool staysUntilConnected(const QString &error)
{
    return error == unlockErrorText() || error == silentBrickText() ||
           error == Ev3UsbChannel::unpluggedText();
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

Ev3::Ev3()
    : discoverySocket(new QUdpSocket), commandSocket(new QTcpSocket),
      bindRetryTimer(new QTimer(this)), unlockTimer(new QTimer(this)),
      replyWatchdog(new QTimer(this)), lostReplyTimer(new QTimer(this)), usbScan(new QTimer(this)),
      nameTimer(new QTimer(this))
{
    clock.start();
    bindRetryTimer->setSingleShot(true);
    bindRetryTimer->setInterval(BindRetryMs);
    connect(bindRetryTimer, &QTimer::timeout, this, &Ev3::bindDiscovery);
    unlockTimer->setSingleShot(true);
    unlockTimer->setInterval(UnlockTimeoutMs);
    connect(unlockTimer, &QTimer::timeout, this, [this] {
        if (!unlocking)
            return;
        // The text that the socket gives a wait that runs out, as a blocking wait reported it.
        setError(socketErrorText(QAbstractSocket::SocketTimeoutError));
        finishUnlock(false);
    });
    replyWatchdog->setSingleShot(true);
    replyWatchdog->setInterval(ReplyTimeoutMs);
    connect(replyWatchdog, &QTimer::timeout, this, &Ev3::replyOverdue);
    usbScan->setInterval(UsbScanMs);
    connect(usbScan, &QTimer::timeout, this, [this] {
        if (state == Searching)
            connectUsbBrick();
    });
    nameTimer->setSingleShot(true);
    nameTimer->setInterval(NameTimeoutMs);
    connect(nameTimer, &QTimer::timeout, this, [this] {
        if (askingName)
            passOverUsbBrick(QString());
        else if (namePending)
            tellConnection(QString());
    });
    lostReplyTimer->setSingleShot(true);
    connect(lostReplyTimer, &QTimer::timeout, this, [this] {
        sendQueue.expire(clock.elapsed());
        writeReady();
    });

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
    // Destroyed after the host's event loop has ended, the socket would never write what is
    // queued, such as the stop of a running motor.
    if (state == Connected)
        flushBeforeClose();
    disconnect();
    discoverySocket->deleteLater();
    commandSocket->deleteLater();
}

void Ev3::searchAndConnect()
{
    if (state == Searching || state == Connected || state == Connecting || state == Disconnecting)
        return;
    const Ev3LinkChoice asked = Ev3LinkChoice::fromEnvironment();
    if (!asked.isValid()) {
        // Said once, however often the module retries; nothing is bound, opened or sent.
        if (errorText != asked.error) {
            qCWarning(lcEv3Link).noquote() << asked.error;
            setError(asked.error);
        }
        return;
    }
    choice = asked;
    setState(Searching);
    serial.clear();
    switch (choice.kind) {
    case Ev3LinkChoice::Auto:
        // A brick on USB is the one the user plugged in; Wi-Fi is searched meanwhile.
        if (!connectUsbBrick()) {
            bindDiscovery();
            usbScan->start();
        }
        break;
    case Ev3LinkChoice::Wifi:
        bindDiscovery();
        break;
    case Ev3LinkChoice::Usb:
        if (!connectUsbBrick())
            usbScan->start();
        break;
    case Ev3LinkChoice::Serial:
        openChannel(new Ev3SerialChannel(choice.target, this), QStringLiteral("serial"),
                    choice.target);
        break;
    case Ev3LinkChoice::Bluetooth:
        openChannel(new Ev3BluetoothChannel(choice.target, this), QStringLiteral("Bluetooth"),
                    choice.target);
        break;
    case Ev3LinkChoice::Invalid:
        break;
    }
}

bool Ev3::connectUsbBrick()
{
    const QString wanted = wantedBrick();
    const QVector<Ev3UsbChannel::Brick> bricks =
        Ev3UsbChannel::findBricks(Ev3UsbChannel::sysfsRoot(), Ev3UsbChannel::devRoot());
    const auto keyOf = [](const Ev3UsbChannel::Brick &brick) -> QString {
        return brick.serial + QLatin1Char('/') + brick.node;
    };
    // A brick unplugged since it was asked is asked again when it is back: its name may have
    // changed meanwhile.
    QSet<QString> plugged;
    for (const Ev3UsbChannel::Brick &brick : bricks)
        plugged.insert(keyOf(brick));
    for (auto it = usbNames.begin(); it != usbNames.end();)
        it = plugged.contains(it.key()) ? std::next(it) : usbNames.erase(it);

    for (const Ev3UsbChannel::Brick &brick : bricks) {
        // The serial number is in sysfs; a name only the brick itself can tell.
        const bool bySerial = isWantedBrick(wanted, brick.serial, QString());
        if (!bySerial && usbNames.contains(keyOf(brick)) &&
            !isWantedBrick(wanted, QString(), usbNames.value(keyOf(brick))))
            continue;
        usbScan->stop();
        bindRetryTimer->stop();
        discoverySocket->close();
        serial = brick.serial;
        askedBrick = keyOf(brick);
        askedNode = brick.node;
        openChannel(new Ev3UsbChannel(brick.node, this), QStringLiteral("USB"),
                    brick.serial + QStringLiteral(" at ") + brick.node, !bySerial);
        return true;
    }
    return false;
}

void Ev3::openChannel(Ev3Channel *opening, const QString &transport, const QString &brick,
                      bool askName)
{
    dropChannel();
    askingName = askName;
    channel = opening;
    transportName = transport;
    brickName = brick;
    connect(channel, &Ev3Channel::opened, this, &Ev3::channelOpened);
    connect(channel, &Ev3Channel::failed, this, &Ev3::channelFailed);
    connect(channel, &Ev3Channel::lost, this, &Ev3::channelLost);
    connect(channel, &Ev3Channel::received, this, &Ev3::channelReceived);
    qCDebug(lcEv3Link).noquote() << "Opening" << channel->name();
    setState(Connecting);
    channel->open();
}

void Ev3::channelOpened()
{
    replyStream.clear();
    awaitedReplies = 0;
    resetQueue();
    if (!askingName) {
        channelReady();
        return;
    }
    // EV3_BRICK may be this brick's name: the brick is asked before anything else goes to it.
    qCDebug(lcEv3Link).noquote() << "Asking the EV3 on" << channel->name() << "for its name";
    channel->write(Ev3Frames::brickNameRead());
    nameTimer->start();
}

void Ev3::checkBrickName(const QByteArray &reply)
{
    QString name;
    if (!Ev3Frames::brickNameFromReply(reply, &name)) {
        qCDebug(lcEv3Link) << "Dropped" << reply.size() << "bytes that do not answer the name read";
        return;
    }
    nameTimer->stop();
    askingName = false;
    if (name.isEmpty() || !isWantedBrick(wantedBrick(), QString(), name)) {
        passOverUsbBrick(name);
        return;
    }
    brickName = serial + QStringLiteral(" named ") + name + QStringLiteral(" at ") + askedNode;
    channelReady();
}

void Ev3::passOverUsbBrick(const QString &name)
{
    askingName = false;
    usbNames.insert(askedBrick, name);
    if (name.isEmpty())
        qCWarning(lcEv3Link).noquote().nospace()
            << "Ignoring EV3 brick " << serial << " on USB " << askedNode
            << ": it did not tell its name, and EV3_BRICK is " << wantedBrick();
    else
        qCInfo(lcEv3Link).noquote().nospace()
            << "Ignoring EV3 brick " << serial << " named " << name << " on USB " << askedNode
            << ": EV3_BRICK is " << wantedBrick();
    dropChannel();
    serial.clear();
    setState(Searching);
    // Another brick on USB, or the search goes on.
    if (connectUsbBrick())
        return;
    if (choice.kind == Ev3LinkChoice::Auto)
        bindDiscovery();
    usbScan->start();
}

void Ev3::channelReady()
{
    setState(Connected);
    if (state != Connected)
        return;
    clearError();
    if (qobject_cast<Ev3UsbChannel *>(channel)) {
        logConnection();
        return;
    }
    // A serial device or an address does not say which brick it leads to: the brick is asked,
    // paced like any read, and the connection's line waits for the answer. The connection
    // itself does not: the brick may not answer.
    namePending = true;
    nameTimer->start();
    submit(Ev3Frames::brickNameRead());
}

void Ev3::logConnection()
{
    qCInfo(lcEv3Link).noquote().nospace()
        << "Connected to the EV3 over " << transportName << ": " << brickName;
}

void Ev3::tellConnection(const QString &name)
{
    namePending = false;
    nameTimer->stop();
    brickName +=
        name.isEmpty() ? QStringLiteral(", name unknown") : QStringLiteral(", named ") + name;
    logConnection();
}

void Ev3::showError(const QString &text)
{
    // A failure that repeats at every retry is said once.
    if (text == errorText)
        return;
    qCWarning(lcEv3Link).noquote() << text;
    setError(text);
}

void Ev3::channelFailed(const QString &text)
{
    dropChannel();
    showError(text);
    // The module tries again a second later.
    setState(Disconnected);
}

void Ev3::channelLost(const QString &text)
{
    const bool wasUsb = qobject_cast<Ev3UsbChannel *>(channel) != nullptr;
    dropChannel();
    showError(text);
    if (!wasUsb) {
        setState(Disconnected);
        return;
    }
    // A pulled cable: the search goes on, for the brick plugged in again (or, unless USB was
    // asked for, one on Wi-Fi).
    setState(Searching);
    serial.clear();
    if (choice.kind == Ev3LinkChoice::Auto)
        bindDiscovery();
    usbScan->start();
}

void Ev3::channelReceived(const QByteArray &bytes)
{
    if (askingName) {
        checkBrickName(bytes);
        return;
    }
    if (state != Connected)
        return;
    if (!channel->keepsBoundaries()) {
        handleReplyBytes(bytes);
        return;
    }
    // One report, one reply: nothing of a report carries over to the next.
    replyStream.clear();
    handleReplyBytes(bytes);
    if (replyStream.pendingBytes() > 0) {
        qCDebug(lcEv3Link) << "Dropped a report whose" << replyStream.pendingBytes()
                           << "bytes hold no whole reply";
        replyStream.clear();
        awaitedReplies = 0;
        sendQueue.forgetInFlight(clock.elapsed());
        writeReady();
    }
}

void Ev3::dropChannel()
{
    // A connection that ends before its brick told its name is logged all the same.
    if (namePending)
        tellConnection(QString());
    askingName = false;
    nameTimer->stop();
    if (!channel)
        return;
    channel->disconnect(this);
    channel->close();
    // This may run inside one of the channel's own signals.
    channel->deleteLater();
    channel = nullptr;
}

void Ev3::bindDiscovery()
{
    if (state != Searching || discoverySocket->state() == QAbstractSocket::BoundState)
        return;
    if (discoverySocket->bind(discoveryAddress(), DiscoveryPort)) {
        if (!bindFailure.isEmpty()) {
            qCInfo(lcEv3Link) << "Listening for the EV3 on UDP port" << DiscoveryPort;
            if (errorText == bindFailure)
                clearError();
            bindFailure.clear();
        }
        return;
    }
    // Another program holds the port: say so once, and try again until it is free.
    const QString failure = QStringLiteral("Could not listen for the EV3 on UDP port %1: %2")
                                .arg(DiscoveryPort)
                                .arg(discoverySocket->errorString());
    if (failure != bindFailure) {
        qCWarning(lcEv3Link).noquote() << failure;
        bindFailure = failure;
    }
    if (errorText != failure)
        setError(failure);
    bindRetryTimer->start();
}

QString Ev3::serialFromBroadcast(const QByteArray &datagram)
{
    QByteArray sn = datagram.mid(15, 12);
    const int zero = sn.indexOf('\0');
    if (zero >= 0)
        sn.truncate(zero);
    return QString::fromUtf8(sn);
}

QString Ev3::nameFromBroadcast(const QByteArray &datagram)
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

bool Ev3::isWantedBrick(const QString &wanted, const QString &serial, const QString &name)
{
    if (wanted.isEmpty())
        return true;
    auto bare = [](QString sn) { return sn.remove(QLatin1Char(':')).toUpper(); };
    return (!serial.isEmpty() && bare(wanted) == bare(serial)) ||
           (!name.isEmpty() && wanted.compare(name, Qt::CaseInsensitive) == 0);
}

QString Ev3::wantedBrick()
{
    return qEnvironmentVariable("EV3_BRICK").trimmed();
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
    if (!staysUntilConnected(errorText))
        clearError();

    // Several bricks may share the network: with EV3_BRICK set, only the named one is taken.
    const QString wanted = wantedBrick();
    QHostAddress sender;
    quint16 senderPort = 65535;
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
        const QString sn = serialFromBroadcast(datagram.data());
        const QString brickName = nameFromBroadcast(datagram.data());
        if (!isWantedBrick(wanted, sn, brickName)) {
            const QString brick =
                sn + QLatin1Char('/') + brickName + QLatin1Char('/') + from.toString();
            if (!ignoredBricks.contains(brick)) {
                ignoredBricks.insert(brick);
                qCInfo(lcEv3Link).noquote().nospace()
                    << "Ignoring EV3 brick " << sn << " named " << brickName << " at "
                    << from.toString() << ": EV3_BRICK is " << wanted;
            }
            continue;
        }
        received = true;
        sender = from;
        senderPort = fromPort;
        serial = sn;
        name = brickName;
    }
    if (!received)
        return;

    discoverySocket->writeDatagram(QByteArrayLiteral("1"), sender, senderPort);
    discoverySocket->close();
    transportName = QStringLiteral("Wi-Fi");
    brickName = serial + QStringLiteral(" at ") + sender.toString();
    setState(Connecting);
    qCInfo(lcEv3Link).noquote().nospace()
        << "EV3 brick " << serial << " named " << name << " at " << sender.toString();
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
    // A connection that ends while its unlock is awaited has failed to unlock.
    const bool unlockCut = unlocking && socketState != QAbstractSocket::ConnectedState &&
                           socketState != QAbstractSocket::BoundState;
    if (unlockCut) {
        unlocking = false;
        unlockTimer->stop();
        qCDebug(lcEv3Link) << "Unlock failed";
    }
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
        // Connected comes once the brick has accepted the unlock (finishUnlock).
        if (state != Connected && !unlocking)
            unlockEv3();
        break;
    case QAbstractSocket::ClosingState:
        setState(Disconnecting);
        break;
    default:
        setState(Unknown);
        break;
    }
    if (unlockCut)
        setError(unlockErrorText());
}

void Ev3::updateError(QAbstractSocket::SocketError socketError)
{
    const QString text = socketErrorText(socketError);
    if (!text.isEmpty())
        setError(text);
}

void Ev3::setState(ConnectionState s)
{
    if (s != Connected) {
        replyWatchdog->stop();
        awaitedReplies = 0;
        resetQueue();
    }
    if (s != Searching)
        usbScan->stop();
    if (s == state)
        return;
    state = s;
    Q_EMIT connectionStateChanged();
}

void Ev3::unlockEv3()
{
    // The answer is awaited on the event loop, so that the rest of the host keeps running
    // while a brick takes its time or ignores the request.
    qCDebug(lcEv3Link) << "Sending unlock message";
    unlocking = true;
    unlockAnswer.clear();
    commandSocket->write(QString::fromLatin1(UnlockRequest).arg(serial).toLatin1());
    unlockTimer->start();
}

void Ev3::readUnlockAnswer()
{
    unlockAnswer += commandSocket->read(UnlockAnswerBytes - unlockAnswer.size());
    const QByteArray accepted(UnlockAccepted);
    // An answer that has begun like "Accept" may still come in pieces.
    if (unlockAnswer.size() < accepted.size() && accepted.startsWith(unlockAnswer))
        return;
    finishUnlock(unlockAnswer.startsWith(accepted));
}

void Ev3::finishUnlock(bool accepted)
{
    unlocking = false;
    unlockTimer->stop();
    if (!accepted) {
        qCDebug(lcEv3Link) << "Unlock failed";
        setState(Disconnected);
        setError(unlockErrorText());
        // An open but locked connection would keep the next attempt from connecting.
        // Aborted from the event loop: this may run inside one of the socket's own signals.
        QTimer::singleShot(0, this, [this] {
            if (state == Disconnected &&
                commandSocket->state() != QAbstractSocket::UnconnectedState)
                commandSocket->abort();
        });
        return;
    }
    qCDebug(lcEv3Link) << "Connection confirmed";
    logConnection();
    // Bytes that came with the unlock answer answer nothing that we sent.
    replyStream.clear();
    const QByteArray stale = commandSocket->readAll();
    if (!stale.isEmpty())
        qCDebug(lcEv3Link) << "Discarding" << stale.size() << "bytes after the unlock answer";
    awaitedReplies = 0;
    resetQueue();
    setState(Connected);
    // Only a successful unlock clears errors, so that a failure stays readable until then.
    if (state == Connected)
        clearError();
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
    if (unlocking) {
        readUnlockAnswer();
        return;
    }
    // Outside Connected the bytes stay in the socket.
    if (state != Connected)
        return;
    const QByteArray bytes = commandSocket->readAll();
    if (bytes.isEmpty())
        return;
    handleReplyBytes(bytes);
}

void Ev3::handleReplyBytes(const QByteArray &bytes)
{
    const Ev3ReplyStream::Result result = replyStream.feed(bytes);
    if (result.droppedBytes > 0) {
        qCDebug(lcEv3Link) << "Dropped" << result.droppedBytes
                           << "bytes that do not frame as replies";
        // Which requests those bytes answered is lost: count afresh from the next one.
        awaitedReplies = 0;
        sendQueue.forgetInFlight(clock.elapsed());
    }
    // Whatever comes shows the brick is there. The name read is not awaited (expectReply).
    const auto answered = std::count_if(result.replies.cbegin(), result.replies.cend(),
                                        [](const Ev3ReplyStream::Reply &reply) {
                                            return reply.counter != Ev3Frames::BrickNameCounter;
                                        });
    awaitedReplies = qMax(0, awaitedReplies - int(answered));
    if (awaitedReplies > 0)
        replyWatchdog->start();
    else
        replyWatchdog->stop();
    for (const Ev3ReplyStream::Reply &reply : result.replies) {
        // The place is free before anyone hears of the reply, so that a poll sent from a
        // handler of it is not taken for one behind its own unanswered one.
        const bool current = sendQueue.replied(reply.counter, clock.elapsed());
        if (current)
            writeReady();
        if (reply.counter == Ev3Frames::BrickNameCounter) {
            // Only the name read has this counter: even given up for lost, this answers it.
            if (namePending)
                tellConnection(Ev3Frames::brickNameFromGlobals(reply.type, reply.globals));
            continue;
        }
        if (!current) {
            // Its request was given up, and a newer one may have the same counter.
            qCDebug(lcEv3Link) << "Dropped a late reply for" << reply.counter
                               << "whose request was given up for lost";
            continue;
        }
        Q_EMIT replyReceived(reply.counter, reply.type, reply.globals);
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
    submit(Ev3Command::frame(body, noReply));
}

void Ev3::sendDirectCommand(const QByteArray &frame)
{
    // A frame queued before the unlock would reach the brick ahead of the unlock request.
    if (state != Connected) {
        qCDebug(lcEv3Link) << "Dropping a frame while not connected";
        return;
    }
    submit(frame);
}

void Ev3::submit(const QByteArray &frame)
{
    if (sendQueue.submit(frame, clock.elapsed()) == Ev3SendQueue::Skipped && !reportedSkips) {
        reportedSkips = true;
        qCInfo(lcEv3Link).noquote().nospace()
            << "The brick answers slower than it is asked: a read whose instance still awaits "
               "its last reply is skipped (said once; this link counts them)";
    }
    writeReady();
}

void Ev3::writeReady()
{
    for (const QByteArray &frame : sendQueue.takeReady()) {
        if (channel)
            channel->write(frame);
        else
            commandSocket->write(frame);
        // A brick that does not tell its name is still connected; one that answers no read is
        // not.
        if (Ev3SendQueue::wantsReply(frame) &&
            Ev3SendQueue::counterOf(frame) != Ev3Frames::BrickNameCounter)
            expectReply();
    }
    const qint64 expiry = sendQueue.nextExpiry();
    if (expiry < 0)
        lostReplyTimer->stop();
    else
        lostReplyTimer->start(int(qMax<qint64>(0, expiry - clock.elapsed())));
}

void Ev3::resetQueue()
{
    sendQueue.clear();
    lostReplyTimer->stop();
}

void Ev3::expectReply()
{
    // The watchdog measures from the oldest unanswered request, or from the last reply.
    if (awaitedReplies++ == 0 || !replyWatchdog->isActive())
        replyWatchdog->start();
}

void Ev3::replyOverdue()
{
    if (state != Connected || awaitedReplies == 0)
        return;
    qCWarning(lcEv3Link) << "No reply from the brick for" << ReplyTimeoutMs << "ms with"
                         << awaitedReplies << "replies awaited; giving the connection up";
    awaitedReplies = 0;
    setError(silentBrickText());
    if (channel) {
        dropChannel();
        setState(Disconnected);
        return;
    }
    // The state follows the socket to Disconnected, and the module's restart searches again.
    commandSocket->abort();
}

void Ev3::flushBeforeClose()
{
    if (channel) {
        channel->flush(FlushTimeoutMs);
        return;
    }
    const QDeadlineTimer deadline(FlushTimeoutMs);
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

void Ev3::disconnect()
{
    serial.clear();
    if (state == Searching) {
        discoverySocket->close();
        setState(Disconnected);
    } else if (state == Connected && channel) {
        dropChannel();
        setState(Disconnected);
    } else if (state == Connected) {
        commandSocket->disconnectFromHost();
    }
}
