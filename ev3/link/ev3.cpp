#include "ev3.h"

#include "ev3bluetoothchannel.h"
#include "ev3command.h"
#include "ev3frames.h"
#include "ev3serialchannel.h"
#include "ev3usbchannel.h"

#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcEv3Link, "ev3.link")

namespace {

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
bool staysUntilConnected(Ev3::ErrorReason reason)
{
    return reason == Ev3::UnlockError || reason == Ev3::SilentBrickError ||
           reason == Ev3::UnpluggedError;
}

// Whether the watchdog waits for the reply to a request: not for the link's own, so that a brick
// that does not tell its name, or is kept awake, is not given up for them alone.
bool isAwaited(quint16 counter)
{
    return counter != Ev3Counters::BrickName && counter != Ev3Counters::KeepAwake;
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
    : replyWatchdog(new QTimer(this)), lostReplyTimer(new QTimer(this)), usbScan(new QTimer(this)),
      nameTimer(new QTimer(this)), reminderTimer(new QTimer(this)), keepAwakeTimer(new QTimer(this))
{
    clock.start();
    reminderTimer->setInterval(Ev3LinkLog::ReminderMs);
    connect(reminderTimer, &QTimer::timeout, this, [this] {
        const QString line = linkLog.reminder(clock.elapsed());
        if (!line.isEmpty())
            say(QtInfoMsg, line);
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
            usbBrickNamed(QString());
        else if (namePending)
            tellConnection(QString());
    });
    keepAwakeTimer->setSingleShot(true);
    keepAwakeTimer->setInterval(KeepAwakeMs);
    connect(keepAwakeTimer, &QTimer::timeout, this, &Ev3::keepAwake);
    lostReplyTimer->setSingleShot(true);
    connect(lostReplyTimer, &QTimer::timeout, this, [this] {
        sendQueue.expire(clock.elapsed());
        writeReady();
    });
}

Ev3::~Ev3()
{
    // Destroyed after the host's event loop has ended, the socket would never write what is
    // queued, such as the stop of a running motor.
    if (state == Connected && channel)
        channel->flush(FlushTimeoutMs);
    disconnect();
    // The channel goes with this object; nothing of it may reach a link that is going.
    if (channel)
        channel->disconnect(this);
}

void Ev3::searchAndConnect()
{
    if (state == Searching || state == Connected || state == Connecting || state == Disconnecting)
        return;
    const Ev3LinkChoice asked = Ev3LinkChoice::fromEnvironment();
    if (!asked.isValid()) {
        // Said once, however often the module retries; nothing is bound, opened or sent.
        showError(LinkChoiceError, asked.error);
        return;
    }
    choice = asked;
    setState(Searching);
    serial.clear();
    QString links;
    switch (choice.kind) {
    case Ev3LinkChoice::Auto:
        links = QStringLiteral("USB and Wi-Fi");
        break;
    case Ev3LinkChoice::Wifi:
        links = QStringLiteral("Wi-Fi");
        break;
    case Ev3LinkChoice::Usb:
        links = QStringLiteral("USB");
        break;
    case Ev3LinkChoice::Serial:
        links = QStringLiteral("serial ") + choice.target;
        break;
    case Ev3LinkChoice::Bluetooth:
        links = QStringLiteral("Bluetooth ") + choice.target;
        break;
    case Ev3LinkChoice::Invalid:
        break;
    }
    const QString looking = linkLog.searching(links, clock.elapsed());
    if (!looking.isEmpty()) {
        say(QtInfoMsg, looking);
        reminderTimer->start();
    }
    switch (choice.kind) {
    case Ev3LinkChoice::Auto:
        // A brick on USB is the one the user plugged in; Wi-Fi is searched meanwhile.
        if (!connectUsbBrick()) {
            searchWifi();
            usbScan->start();
        }
        break;
    case Ev3LinkChoice::Wifi:
        searchWifi();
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
    Ev3UsbChannel::Brick brick;
    bool askName = false;
    if (!bricks.pickUsb(
            Ev3UsbChannel::findBricks(Ev3UsbChannel::sysfsRoot(), Ev3UsbChannel::devRoot()), &brick,
            &askName))
        return false;
    usbScan->stop();
    serial = brick.serial;
    openChannel(new Ev3UsbChannel(brick.node, this), QStringLiteral("USB"),
                brick.serial + QStringLiteral(" at ") + brick.node, askName);
    return true;
}

void Ev3::searchWifi()
{
    dropChannel();
    wifi = new Ev3WifiChannel(&bricks, this);
    attach(wifi);
    connect(wifi, &Ev3WifiChannel::beaconsArrived, this, [this] {
        if (!staysUntilConnected(reason))
            clearError();
    });
    connect(wifi, &Ev3WifiChannel::brickFound, this,
            [this](const QString &sn, const QString &, const QHostAddress &address) {
                wifiBrickFound(sn, address);
            });
    connect(wifi, &Ev3WifiChannel::listenFailed, this,
            [this](const QString &text) { setError(ListenError, text); });
    connect(wifi, &Ev3WifiChannel::listening, this, [this] {
        if (reason == ListenError)
            clearError();
    });
    connect(wifi, &Ev3WifiChannel::socketStateChanged, this, &Ev3::updateState);
    connect(wifi, &Ev3WifiChannel::socketError, this, &Ev3::updateError);
    connect(wifi, &Ev3WifiChannel::unlockFailed, this, &Ev3::wifiUnlockFailed);
    connect(wifi, &Ev3WifiChannel::unlockCut, this,
            [this] { setError(UnlockError, unlockErrorText()); });
    wifi->open();
}

void Ev3::wifiBrickFound(const QString &sn, const QHostAddress &address)
{
    serial = sn;
    transportName = QStringLiteral("Wi-Fi");
    brickName = serial + QStringLiteral(" at ") + address.toString();
    setState(Connecting);
    replyStream.clear();
}

void Ev3::wifiUnlockFailed(Ev3WifiChannel::UnlockFailure how)
{
    // The text that the socket gives a wait that runs out, as a blocking wait reported it.
    if (how == Ev3WifiChannel::Unanswered)
        setError(SocketError, socketErrorText(QAbstractSocket::SocketTimeoutError));
    setState(Disconnected);
    setError(UnlockError, unlockErrorText());
}

void Ev3::attach(Ev3Channel *opening)
{
    channel = opening;
    connect(channel, &Ev3Channel::opened, this, &Ev3::channelOpened);
    connect(channel, &Ev3Channel::failed, this, &Ev3::channelFailed);
    connect(channel, &Ev3Channel::lost, this,
            [this](const QString &text) { channelLost(LostError, text); });
    connect(channel, &Ev3Channel::unplugged, this,
            [this] { channelLost(UnpluggedError, Ev3UsbChannel::unpluggedText()); });
    connect(channel, &Ev3Channel::received, this, &Ev3::channelReceived);
    connect(channel, &Ev3Channel::said, this, &Ev3::say);
}

void Ev3::openChannel(Ev3Channel *opening, const QString &transport, const QString &brick,
                      bool askName)
{
    dropChannel();
    askingName = askName;
    attach(opening);
    transportName = transport;
    brickName = brick;
    say(QtDebugMsg, QStringLiteral("Opening ") + channel->name());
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
    say(QtDebugMsg, QStringLiteral("Asking the EV3 on %1 for its name").arg(channel->name()));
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
    usbBrickNamed(name);
}

void Ev3::usbBrickNamed(const QString &name)
{
    nameTimer->stop();
    askingName = false;
    QString line;
    bool warning = false;
    if (!bricks.usbNamed(name, &line, &warning)) {
        passOverUsbBrick(line, warning);
        return;
    }
    brickName = serial + QStringLiteral(" named ") + name + QStringLiteral(" at ") +
                bricks.pickedUsb().node;
    channelReady();
}

void Ev3::passOverUsbBrick(const QString &line, bool warning)
{
    askingName = false;
    say(warning ? QtWarningMsg : QtInfoMsg, line);
    dropChannel();
    serial.clear();
    setState(Searching);
    // Another brick on USB, or the search goes on.
    if (connectUsbBrick())
        return;
    if (choice.kind == Ev3LinkChoice::Auto)
        searchWifi();
    usbScan->start();
}

void Ev3::channelReady()
{
    setState(Connected);
    if (state != Connected)
        return;
    clearError();
    if (channel->namesBrick()) {
        logConnection();
        return;
    }
    // A serial device or an address does not say which brick it leads to: the brick is asked,
    // paced like any read, and the connection's line waits for the answer. The connection
    // itself does not: the brick may not answer.
    namePending = true;
    nameTimer->start();
    submit(Ev3Frames::brickNameRead(), Ev3SendQueue::FromLink);
}

void Ev3::logConnection()
{
    say(QtInfoMsg,
        QStringLiteral("Connected to the EV3 over %1: %2").arg(transportName, brickName));
}

void Ev3::tellConnection(const QString &name)
{
    namePending = false;
    nameTimer->stop();
    brickName +=
        name.isEmpty() ? QStringLiteral(", name unknown") : QStringLiteral(", named ") + name;
    logConnection();
}

void Ev3::showError(ErrorReason why, const QString &text)
{
    // A failure that repeats at every retry is said once.
    if (why == reason && text == errorText)
        return;
    say(QtWarningMsg, text);
    setError(why, text);
}

void Ev3::channelFailed(const QString &text)
{
    dropChannel();
    showError(OpenError, text);
    // The module tries again a second later.
    setState(Disconnected);
}

void Ev3::channelLost(ErrorReason why, const QString &text)
{
    const bool wasUsb = qobject_cast<Ev3UsbChannel *>(channel) != nullptr;
    dropChannel();
    showError(why, text);
    if (!wasUsb) {
        setState(Disconnected);
        return;
    }
    // A pulled cable: the search goes on, for the brick plugged in again (or, unless USB was
    // asked for, one on Wi-Fi).
    setState(Searching);
    serial.clear();
    if (choice.kind == Ev3LinkChoice::Auto)
        searchWifi();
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
    wifi = nullptr;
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
        // Connected comes once the brick has accepted the unlock (channelOpened).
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
        setError(SocketError, text);
}

void Ev3::setState(ConnectionState s)
{
    if (s != Connected) {
        replyWatchdog->stop();
        keepAwakeTimer->stop();
        awaitedReplies = 0;
        resetQueue();
    }
    if (s != Searching)
        usbScan->stop();
    if (s == state)
        return;
    const bool ended = state == Connected;
    state = s;
    if (s == Connected) {
        linkLog.connected();
        reminderTimer->stop();
    } else if (ended) {
        // The brick is gone; what the next attempts meet is said afresh.
        linkLog.ended();
        const QString brick =
            transportName + QStringLiteral(" (") + brickName + QStringLiteral(")");
        if (closing)
            say(QtInfoMsg, QStringLiteral("Closed the connection to the EV3 over ") + brick);
        else
            say(QtWarningMsg,
                QStringLiteral("Lost the EV3 over %1: %2")
                    .arg(brick, errorText.isEmpty() ? QStringLiteral("the connection ended.")
                                                    : errorText));
    }
    Q_EMIT connectionStateChanged();
}

void Ev3::say(QtMsgType type, const QString &line)
{
    switch (type) {
    case QtDebugMsg:
        qCDebug(lcEv3Link).noquote() << line;
        break;
    case QtInfoMsg:
        qCInfo(lcEv3Link).noquote() << line;
        break;
    default:
        qCWarning(lcEv3Link).noquote() << line;
        break;
    }
    if (linkLog.admits(line))
        Q_EMIT logLine(line);
}

void Ev3::clearError()
{
    if (errorText.isEmpty())
        return;
    errorText.clear();
    reason = NoError;
    Q_EMIT errorChanged();
}

void Ev3::setError(ErrorReason why, const QString &text)
{
    errorText = text;
    reason = why;
    Q_EMIT errorChanged();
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
    // Whatever comes shows the brick is there. The link's own requests are not awaited.
    const auto answered =
        std::count_if(result.replies.cbegin(), result.replies.cend(),
                      [](const Ev3ReplyStream::Reply &reply) { return isAwaited(reply.counter); });
    awaitedReplies = qMax(0, awaitedReplies - int(answered));
    if (awaitedReplies > 0)
        replyWatchdog->start();
    else
        replyWatchdog->stop();
    for (const Ev3ReplyStream::Reply &reply : result.replies) {
        // The place is free, and the poll that waited behind this reply's read written, before
        // anyone hears of the reply: a poll sent from a handler of it then waits behind that.
        const Ev3SendQueue::Answer answer = sendQueue.answer(reply, clock.elapsed());
        if (answer.current)
            writeReady();
        if (reply.counter == Ev3Counters::BrickName) {
            // Only the name read has this counter: even given up for lost, this answers it.
            if (namePending)
                tellConnection(Ev3Frames::brickNameFromGlobals(reply.type, reply.globals));
            continue;
        }
        if (!answer.current) {
            // Its request was given up, and a newer one may have the same counter.
            qCDebug(lcEv3Link) << "Dropped a late reply for" << reply.counter
                               << "whose request was given up for lost";
            continue;
        }
        // The link's own request that keeps the brick awake: no instance asked.
        if (answer.own)
            continue;
        if (answer.replies.isEmpty())
            qCDebug(lcEv3Link) << "A command of several reads was answered with type"
                               << QByteArray(1, char(reply.type)).toHex().constData() << "and"
                               << reply.globals.size() << "global bytes; each is tried alone";
        for (const Ev3ReplyStream::Reply &share : answer.replies)
            deliver(share);
    }
}

void Ev3::deliver(const Ev3ReplyStream::Reply &reply)
{
    Q_EMIT replyReceived(reply.counter, reply.type, reply.globals);
    if (!reply.hasValue()) {
        qCDebug(lcEv3Link) << "Dropped reply for" << reply.counter << "of type"
                           << QByteArray(1, char(reply.type)).toHex().constData() << "with"
                           << reply.globals.size() << "global bytes";
        return;
    }
    Q_EMIT readyRead(reply.counter, reply.value());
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

void Ev3::submit(const QByteArray &frame, Ev3SendQueue::Origin origin)
{
    if (sendQueue.submit(frame, clock.elapsed(), origin) == Ev3SendQueue::Skipped &&
        origin == Ev3SendQueue::FromInstance && !reportedSkips) {
        reportedSkips = true;
        say(QtInfoMsg, QStringLiteral("The brick answers slower than it is asked: a read whose "
                                      "instance has one waiting behind its unanswered one is "
                                      "skipped (said once; this link counts them)"));
    }
    writeReady();
}

void Ev3::writeReady()
{
    // Called from a handler of the link's own signals, this may find the channel gone.
    if (state != Connected || !channel)
        return;
    const QList<QByteArray> frames = sendQueue.takeReady();
    for (const QByteArray &frame : frames) {
        Ev3Channel *writing = channel;
        writing->write(frame);
        // The write lost the channel (a pulled cable): the rest of the batch has nowhere to go,
        // and the queue and the watchdog were reset with the state.
        if (channel != writing || state != Connected)
            return;
        if (!Ev3SendQueue::wantsReply(frame))
            continue;
        // A combined read's reply is longer than any one read's.
        replyStream.allowLength(3 + Ev3ReadBatch::globalBytesOf(frame));
        // A brick that does not tell its name is still connected; one that answers no read is
        // not.
        if (isAwaited(Ev3SendQueue::counterOf(frame)))
            expectReply();
    }
    if (!frames.isEmpty() && channel && channel->dozesWhenIdle() && state == Connected)
        keepAwakeTimer->start();
    const qint64 expiry = sendQueue.nextExpiry();
    if (expiry < 0)
        lostReplyTimer->stop();
    else
        lostReplyTimer->start(int(qMax<qint64>(0, expiry - clock.elapsed())));
}

void Ev3::resetQueue()
{
    sendQueue.clear();
    replyStream.resetLength();
    lostReplyTimer->stop();
}

void Ev3::keepAwake()
{
    // The timer runs from the last frame written; a frame without reply would say nothing of a
    // brick that missed it.
    if (state == Connected && channel && channel->dozesWhenIdle())
        submit(Ev3Frames::keepAwake(), Ev3SendQueue::FromLink);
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
    say(QtWarningMsg, QStringLiteral("No reply from the brick for %1 ms with %2 replies awaited; "
                                     "giving the connection up")
                          .arg(ReplyTimeoutMs)
                          .arg(awaitedReplies));
    awaitedReplies = 0;
    setError(SilentBrickError, silentBrickText());
    if (wifi) {
        // The state follows the socket to Disconnected, and the module's restart searches
        // again.
        wifi->abortConnection();
        return;
    }
    dropChannel();
    setState(Disconnected);
}

void Ev3::disconnect()
{
    serial.clear();
    closing = true;
    const auto closed = qScopeGuard([this] { closing = false; });
    // Not looking any more: a later search is said afresh.
    reminderTimer->stop();
    linkLog.stopped();
    if (state == Searching) {
        dropChannel();
        setState(Disconnected);
    } else if (state == Connected && wifi) {
        wifi->disconnectFromBrick();
    } else if (state == Connected) {
        dropChannel();
        setState(Disconnected);
    }
}
