#include "bricksimulator.h"

#include "brickcommand.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

// A brick that was answered but saw no connection within this time searches again.
constexpr int AnswerWithoutConnectionMs = 3000;
// What the firmware looks for in the first bytes of a connection.
const char UnlockMarker[] = "ET /target?sn=";
// Bytes kept while a connection has not sent the marker yet.
constexpr int MaxLockedBytes = 1024;

QString endpoint(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QByteArray acceptAnswer()
{
    return QByteArrayLiteral("Accept:EV340\r\n\r\n");
}

QByteArray refuseAnswer()
{
    return QByteArrayLiteral("Denied:EV340\r\n\r\n");
}

} // namespace

BrickSimulator::BrickSimulator(QObject *parent) : QObject(parent) {}

BrickSimulator::~BrickSimulator() = default;

bool BrickSimulator::start()
{
    if (server)
        return true;
    const QHostAddress own = address();
    server = new QTcpServer(this);
    if (!server->listen(own, CommandPort)) {
        log({{"event", "error"},
             {"text", QString("cannot listen on " + endpoint(own, CommandPort) + ": " +
                              server->errorString())}});
        delete server;
        server = nullptr;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, &BrickSimulator::acceptConnection);

    discoverySocket = new QUdpSocket(this);
    discoverySocket->bind(own, 0);
    connect(discoverySocket, &QUdpSocket::readyRead, this, &BrickSimulator::readDiscoveryAnswers);

    discoveryTimer = new QTimer(this);
    discoveryTimer->setInterval(discoveryInterval());
    connect(discoveryTimer, &QTimer::timeout, this, &BrickSimulator::sendDiscovery);
    discoveryTimer->start();

    outgoingTimer = new QTimer(this);
    outgoingTimer->setInterval(SplitGapMs);
    connect(outgoingTimer, &QTimer::timeout, this, &BrickSimulator::flushOutgoing);

    answered = false;
    log({{"event", "connection"},
         {"state", "listening"},
         {"address", own.toString()},
         {"port", CommandPort}});
    sendDiscovery();
    return true;
}

void BrickSimulator::stop()
{
    if (!server)
        return;
    if (client) {
        client->disconnect(this);
        client->abort();
        client = nullptr;
    }
    delete outgoingTimer;
    outgoingTimer = nullptr;
    delete discoveryTimer;
    discoveryTimer = nullptr;
    delete discoverySocket;
    discoverySocket = nullptr;
    delete server;
    server = nullptr;
    outgoing.clear();
    coalesced.clear();
    coalescedCount = 0;
    QMutexLocker locker(&lock);
    clientConnected = false;
    unlocked = false;
}

void BrickSimulator::closeConnection()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!client)
                return;
            log({{"event", "connection"}, {"state", "closing"}, {"by", "brick"}});
            client->disconnectFromHost();
        },
        Qt::QueuedConnection);
}

void BrickSimulator::sendDiscovery()
{
    if (!discoverySocket)
        return;
    if (answered && !client && answeredAt.elapsed() > AnswerWithoutConnectionMs)
        answered = false;
    QString sn, name;
    bool keepBeaconing;
    {
        QMutexLocker locker(&lock);
        sn = serial;
        name = brickName;
        keepBeaconing = beaconWhileConnected;
    }
    if ((answered || client) && !keepBeaconing)
        return;
    // The serial number must start at byte 15, right after the 15-character label.
    const QByteArray datagram = "Serial-Number: " + sn.toUtf8() +
                                "\r\nPort: " + QByteArray::number(CommandPort) +
                                "\r\nName: " + name.toUtf8() + "\r\nProtocol: EV3\r\n";
    discoverySocket->writeDatagram(datagram, QHostAddress::LocalHost, DiscoveryPort);
}

void BrickSimulator::readDiscoveryAnswers()
{
    while (discoverySocket && discoverySocket->hasPendingDatagrams()) {
        QHostAddress from;
        quint16 port = 0;
        QByteArray data(int(qMax<qint64>(0, discoverySocket->pendingDatagramSize())), '\0');
        const qint64 n = discoverySocket->readDatagram(data.data(), data.size(), &from, &port);
        if (n < 0)
            continue;
        data.truncate(int(n));
        // The firmware takes any datagram as the answer; our link sends "1".
        log({{"event", "discovery"},
             {"answer", QString::fromLatin1(data.toHex(' '))},
             {"from", endpoint(from, port)}});
        answered = true;
        answeredAt.start();
        QMutexLocker locker(&lock);
        ++answers;
    }
}

void BrickSimulator::acceptConnection()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        if (client) {
            // The peer that opens a new connection has usually dropped the old one already,
            // even if its end has not been read yet.
            log({{"event", "connection"}, {"state", "replaced"}});
            QTcpSocket *old = client;
            old->disconnect(this);
            clientGone();
            old->abort();
        }
        client = socket;
        inBuffer.clear();
        badUnlock = false;
        framesSinceUnlock = 0;
        {
            QMutexLocker locker(&lock);
            ++connections;
            clientConnected = true;
            unlocked = false;
            unlockBytes.clear();
            unlockExact = false;
        }
        log({{"event", "connection"},
             {"state", "open"},
             {"peer", endpoint(socket->peerAddress(), socket->peerPort())}});
        connect(socket, &QTcpSocket::readyRead, this, &BrickSimulator::readClient);
        connect(socket, &QTcpSocket::disconnected, this, &BrickSimulator::clientGone);
    }
}

void BrickSimulator::clientGone()
{
    if (!client)
        return;
    client->deleteLater();
    client = nullptr;
    outgoing.clear();
    outgoingTimer->stop();
    coalesced.clear();
    coalescedCount = 0;
    answered = false;
    {
        QMutexLocker locker(&lock);
        clientConnected = false;
        unlocked = false;
    }
    log({{"event", "connection"}, {"state", "closed"}});
}

void BrickSimulator::readClient()
{
    if (!client)
        return;
    inBuffer += client->readAll();
    if (!isUnlocked()) {
        handleUnlock();
        if (!isUnlocked())
            return;
    }
    // Once the brick has begun to close the connection it answers nothing more: a frame
    // handled then would take the next scripted value for a reply that never goes out.
    while (client && client->state() == QAbstractSocket::ConnectedState && inBuffer.size() >= 2) {
        const int length = qFromLittleEndian<quint16>(inBuffer.constData());
        if (length < 5) {
            log({{"event", "error"},
                 {"text", QString("frame length " + QString::number(length))},
                 {"hex", hex(inBuffer)}});
            inBuffer.clear();
            return;
        }
        if (inBuffer.size() < 2 + length)
            return;
        const QByteArray frame = inBuffer.left(2 + length);
        inBuffer.remove(0, 2 + length);
        handleFrame(frame);
    }
}

void BrickSimulator::handleUnlock()
{
    if (badUnlock) {
        inBuffer.clear();
        return;
    }
    UnlockMode mode;
    QByteArray trailer;
    QString sn;
    {
        QMutexLocker locker(&lock);
        mode = unlockMode;
        trailer = unlockTrailer;
        sn = serial;
    }
    if (!inBuffer.contains(UnlockMarker)) {
        // Nothing is said to bytes without the request; the brick keeps reading.
        log({{"event", "unlock"}, {"result", "no request"}, {"hex", hex(inBuffer)}});
        if (inBuffer.size() > MaxLockedBytes)
            inBuffer.remove(0, inBuffer.size() - MaxLockedBytes);
        return;
    }
    // The request ends the read that holds it: whatever else came with it is not a frame.
    const QByteArray request = inBuffer;
    inBuffer.clear();
    const bool exact = request == "GET /target?sn=" + sn.toLatin1() + " VMTP1.0\nProtocol: EV3";
    {
        QMutexLocker locker(&lock);
        unlockBytes = request;
        unlockExact = exact;
    }
    switch (mode) {
    case AcceptUnlock:
        log({{"event", "unlock"}, {"result", "accepted"}, {"exact", exact}});
        {
            QMutexLocker locker(&lock);
            unlocked = true;
        }
        client->write(acceptAnswer() + trailer);
        break;
    case RefuseUnlock:
        log({{"event", "unlock"}, {"result", "refused"}, {"exact", exact}});
        badUnlock = true;
        client->write(refuseAnswer() + trailer);
        break;
    case IgnoreUnlock:
        log({{"event", "unlock"}, {"result", "ignored"}, {"exact", exact}});
        badUnlock = true;
        break;
    }
}

void BrickSimulator::handleFrame(const QByteArray &frame)
{
    int count, limit;
    ReplyStyle style;
    {
        QMutexLocker locker(&lock);
        receivedFrames.append(frame);
        ++totalFrames;
        count = ++framesSinceUnlock;
        if (receivedFrames.size() > MaxRecords)
            receivedFrames.removeFirst();
        limit = closeAfter;
        style = {replyFault, replyDelayMs, splitReplies, coalesce};
    }
    const BrickCommand cmd = BrickCommand::decode(frame);
    log({{"event", "frame"},
         {"dir", "in"},
         {"counter", cmd.counter},
         {"type", int(quint8(frame.at(4)))},
         {"hex", hex(frame)}});

    bool ok = cmd.valid;
    QByteArray globals(cmd.globalBytes, '\0');
    if (ok) {
        globals = execute(cmd, &ok);
    } else {
        log({{"event", "error"}, {"counter", cmd.counter}, {"text", cmd.error}});
    }

    // The brick answers an undecodable command with an error reply when one was asked for.
    if (frame.size() >= 7 && quint8(frame.at(4)) == BrickCommand::DirectReply) {
        if (!ok)
            globals.fill('\0');
        sendReply(BrickCommand::replyFrame(
                      cmd.counter, ok ? BrickCommand::ReplyOk : BrickCommand::ReplyError, globals),
                  style);
    }

    if (limit > 0 && count >= limit && client) {
        log({{"event", "connection"}, {"state", "closing"}, {"by", "brick"}, {"after", count}});
        client->disconnectFromHost();
    }
}

QByteArray BrickSimulator::execute(const BrickCommand &cmd, bool *ok)
{
    QByteArray globals(cmd.globalBytes, '\0');
    *ok = true;
    auto fail = [&](const QString &text) {
        log({{"event", "error"}, {"counter", cmd.counter}, {"text", text}});
        *ok = false;
    };
    for (const BrickCommand::Operation &op : cmd.operations) {
        const auto &p = op.parameters;
        auto constant = [&](int i) { return p.at(i).kind == BrickCommand::Parameter::Constant; };
        switch (op.opcode) {
        case BrickCommand::OpOutputStop:
        case BrickCommand::OpOutputPower:
        case BrickCommand::OpOutputSpeed:
        case BrickCommand::OpOutputStart:
        case BrickCommand::OpOutputPolarity:
        case BrickCommand::OpOutputClrCount: {
            if (!constant(0) || !constant(1) || (p.size() > 2 && !constant(2))) {
                fail(QStringLiteral("motor parameters must be constants"));
                break;
            }
            QVariantMap entry{
                {"event", "motor"}, {"layer", p.at(0).value}, {"ports", p.at(1).value}};
            if (p.at(1).value < 0 || p.at(1).value > 0x0F) {
                fail(QStringLiteral("port mask %1").arg(p.at(1).value));
                break;
            }
            const int value = p.size() > 2 ? p.at(2).value : 0;
            switch (op.opcode) {
            case BrickCommand::OpOutputStop:
                entry.insert("op", "stop");
                entry.insert("brake", value);
                break;
            case BrickCommand::OpOutputPower:
                entry.insert("op", "power");
                entry.insert("power", value);
                break;
            case BrickCommand::OpOutputSpeed:
                entry.insert("op", "speed");
                entry.insert("speed", value);
                break;
            case BrickCommand::OpOutputStart:
                entry.insert("op", "start");
                break;
            case BrickCommand::OpOutputClrCount:
                entry.insert("op", "clearCount");
                break;
            default:
                entry.insert("op", "polarity");
                entry.insert("polarity", value);
                break;
            }
            runMotorOp(op.opcode, p.at(1).value, value);
            log(entry);
            break;
        }
        case BrickCommand::OpSound:
            if (op.subcommand == BrickCommand::SoundTone) {
                log({{"event", "tone"},
                     {"volume", p.at(0).value},
                     {"frequency", p.at(1).value},
                     {"duration", p.at(2).value}});
            } else {
                log({{"event", "tone"}, {"op", "break"}});
            }
            break;
        case BrickCommand::OpInputDevice:
            if (!readySi(cmd, op, globals))
                *ok = false;
            break;
        case BrickCommand::OpUiRead:
            if (!uiRead(cmd, op, globals))
                *ok = false;
            break;
        default:
            fail(QStringLiteral("opcode 0x%1 not run").arg(op.opcode, 2, 16, QLatin1Char('0')));
            break;
        }
        if (!*ok)
            break;
    }
    return globals;
}

bool BrickSimulator::readySi(const BrickCommand &cmd, const BrickCommand::Operation &op,
                             QByteArray &globals)
{
    const auto &p = op.parameters;
    const int port = p.at(1).value;
    const int mode = p.at(3).value;
    // Input ports 0..3 hold sensors; 16..19 are the output ports' tachos.
    const bool sensor = port >= 0 && port <= 3;
    const bool tacho = port >= 16 && port <= 19;
    if (p.at(1).kind != BrickCommand::Parameter::Constant || (!sensor && !tacho) ||
        (tacho && mode != 0 && mode != 1 && mode != 2)) {
        log({{"event", "error"},
             {"counter", cmd.counter},
             {"text", QStringLiteral("READY_SI on port %1 mode %2").arg(port).arg(mode)}});
        return false;
    }
    const QVector<float> scripted =
        sensor ? nextPortValues(port, mode, p.size() - 5) : QVector<float>();
    for (int i = 5; i < p.size(); ++i) {
        const int index = p.at(i).value;
        if (p.at(i).kind != BrickCommand::Parameter::GlobalVariable || index < 0 ||
            index + 4 > globals.size()) {
            log({{"event", "error"},
                 {"counter", cmd.counter},
                 {"text", QStringLiteral("READY_SI result to global byte %1 of %2")
                              .arg(index)
                              .arg(globals.size())}});
            return false;
        }
        float value;
        if (sensor) {
            value = scripted.at(i - 5);
        } else {
            Tacho &t = tachos[port - 16];
            t.advance();
            value = mode == 0   ? float(std::trunc(t.degrees))
                    : mode == 1 ? float(t.degrees / 360.0)
                                : t.speed();
        }
        qToLittleEndian<float>(value, globals.data() + index);
        log({{"event", "read"},
             {"port", port},
             {"type", p.at(2).value},
             {"mode", mode},
             {"value", std::isnan(value) ? QVariant("nan") : QVariant(double(value))}});
    }
    return true;
}

bool BrickSimulator::uiRead(const BrickCommand &cmd, const BrickCommand::Operation &op,
                            QByteArray &globals)
{
    const BrickCommand::Parameter &result = op.parameters.at(0);
    const int width = op.subcommand == BrickCommand::GetVbatt ? 4 : 1;
    if (result.kind != BrickCommand::Parameter::GlobalVariable || result.value < 0 ||
        result.value + width > globals.size()) {
        log({{"event", "error"},
             {"counter", cmd.counter},
             {"text", QStringLiteral("opUI_READ result to global byte %1 of %2")
                          .arg(result.value)
                          .arg(globals.size())}});
        return false;
    }
    QMutexLocker locker(&lock);
    if (op.subcommand == BrickCommand::GetVbatt) {
        // A battery read asks for the voltage first; the level that follows goes with it.
        const int i = qMin(batteryNext, batteryVolts.size() - 1);
        const float volts = batteryVolts.at(i);
        qToLittleEndian<float>(volts, globals.data() + result.value);
        locker.unlock();
        log({{"event", "battery"}, {"volts", double(volts)}});
    } else {
        const int i = qMin(batteryNext, batteryPercent.size() - 1);
        const int level = batteryPercent.at(i);
        globals[result.value] = char(qBound(0, level, 100));
        const int length = qMax(batteryVolts.size(), batteryPercent.size());
        if (batteryNext < length)
            ++batteryNext;
        if (loopValues && batteryNext == length)
            batteryNext = 0;
        locker.unlock();
        log({{"event", "battery"}, {"percent", level}});
    }
    return true;
}

void BrickSimulator::runMotorOp(quint8 opcode, int mask, int value)
{
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1 << i)))
            continue;
        Tacho &t = tachos[i];
        t.advance();
        switch (opcode) {
        case BrickCommand::OpOutputPower:
        case BrickCommand::OpOutputSpeed:
            t.power = qBound(-100, value, 100);
            break;
        case BrickCommand::OpOutputPolarity:
            t.polarity = value == 0 ? -t.polarity : (value < 0 ? -1 : 1);
            break;
        case BrickCommand::OpOutputStart:
            t.running = true;
            break;
        case BrickCommand::OpOutputStop:
            t.running = false;
            break;
        case BrickCommand::OpOutputClrCount:
            t.degrees = 0.0;
            break;
        default:
            break;
        }
    }
}

void BrickSimulator::Tacho::advance()
{
    if (running && since.isValid())
        degrees += polarity * power * DegreesPerSecondPerPercent * since.nsecsElapsed() / 1e9;
    since.start();
}

void BrickSimulator::sendReply(QByteArray reply, const ReplyStyle &style)
{
    const quint16 counter = qFromLittleEndian<quint16>(reply.constData() + 2);
    switch (style.fault) {
    case NoFault:
        break;
    case ErrorReply:
        reply = BrickCommand::replyFrame(counter, BrickCommand::ReplyError,
                                         QByteArray(reply.size() - 5, '\0'));
        break;
    case ShortErrorReply:
        reply = BrickCommand::replyFrame(counter, BrickCommand::ReplyError, QByteArray());
        break;
    case UnknownCounter:
        qToLittleEndian<quint16>(UnknownCounterValue, reply.data() + 2);
        break;
    case TruncatedReply:
        reply.chop(TruncatedBytes);
        break;
    case HoldReplies:
        log({{"event", "frame"}, {"dir", "held"}, {"hex", hex(reply)}});
        return;
    }
    if (style.delayMs > 0) {
        QPointer<QTcpSocket> target = client;
        QTimer::singleShot(style.delayMs, this, [this, target, reply, style] {
            if (target && target == client)
                writeOut(reply, style);
        });
    } else {
        writeOut(reply, style);
    }
}

void BrickSimulator::writeOut(const QByteArray &bytes, const ReplyStyle &style)
{
    if (!client)
        return;
    log({{"event", "frame"}, {"dir", "out"}, {"hex", hex(bytes)}});
    QByteArray data = bytes;
    if (style.coalesce > 1) {
        coalesced += bytes;
        if (++coalescedCount < style.coalesce)
            return;
        data = coalesced;
        coalesced.clear();
        coalescedCount = 0;
    }
    if (style.split && data.size() > 1) {
        outgoing.append(data.left(data.size() / 2));
        outgoing.append(data.mid(data.size() / 2));
    } else {
        outgoing.append(data);
    }
    // Keep the order of writes: while split halves wait, later replies queue behind them.
    if (!outgoingTimer->isActive()) {
        flushOutgoing();
        if (!outgoing.isEmpty())
            outgoingTimer->start();
    }
}

void BrickSimulator::flushOutgoing()
{
    if (!client || outgoing.isEmpty()) {
        outgoing.clear();
        outgoingTimer->stop();
        return;
    }
    client->write(outgoing.takeFirst());
    if (outgoing.isEmpty())
        outgoingTimer->stop();
}

QVector<float> BrickSimulator::nextPortValues(int port, int mode, int n)
{
    QMutexLocker locker(&lock);
    auto own = modeScripts[port].find(mode);
    PortScript &script = own != modeScripts[port].end() ? *own : ports[port];
    const int size = script.values.size();
    int start = script.next;
    if (start + n > size)
        start = loopValues ? 0 : qMax(0, size - n);
    QVector<float> out;
    for (int i = 0; i < n; ++i)
        out.append(script.values.at(qMin(start + i, size - 1)));
    script.next = start + n;
    if (loopValues && script.next >= size)
        script.next = 0;
    return out;
}

void BrickSimulator::log(const QVariantMap &entry)
{
    {
        QMutexLocker locker(&lock);
        if (!logEnabled)
            return;
    }
    const QString line = QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(entry)).toJson(QJsonDocument::Compact));
    {
        QMutexLocker locker(&lock);
        logged.append(line);
        if (logged.size() > MaxRecords)
            logged.removeFirst();
    }
    Q_EMIT logLine(line);
}

void BrickSimulator::setSerialNumber(const QString &sn)
{
    QMutexLocker locker(&lock);
    serial = sn;
}

QString BrickSimulator::serialNumber() const
{
    QMutexLocker locker(&lock);
    return serial;
}

void BrickSimulator::setName(const QString &name)
{
    QMutexLocker locker(&lock);
    brickName = name;
}

void BrickSimulator::setAddress(const QHostAddress &address)
{
    QMutexLocker locker(&lock);
    listenAddress = address;
}

QHostAddress BrickSimulator::address() const
{
    QMutexLocker locker(&lock);
    return listenAddress;
}

void BrickSimulator::setBeaconWhileConnected(bool on)
{
    QMutexLocker locker(&lock);
    beaconWhileConnected = on;
}

void BrickSimulator::setDiscoveryInterval(int ms)
{
    QMutexLocker locker(&lock);
    discoveryMs = qMax(10, ms);
}

int BrickSimulator::discoveryInterval() const
{
    QMutexLocker locker(&lock);
    return discoveryMs;
}

void BrickSimulator::setUnlockMode(UnlockMode mode)
{
    QMutexLocker locker(&lock);
    unlockMode = mode;
}

void BrickSimulator::setUnlockTrailer(const QByteArray &bytes)
{
    QMutexLocker locker(&lock);
    unlockTrailer = bytes;
}

void BrickSimulator::setReplyFault(ReplyFault fault)
{
    QMutexLocker locker(&lock);
    replyFault = fault;
}

void BrickSimulator::setReplyDelay(int ms)
{
    QMutexLocker locker(&lock);
    replyDelayMs = qMax(0, ms);
}

void BrickSimulator::setSplitReplies(bool split)
{
    QMutexLocker locker(&lock);
    splitReplies = split;
}

void BrickSimulator::setCoalesceReplies(int n)
{
    QMutexLocker locker(&lock);
    coalesce = qMax(0, n);
}

void BrickSimulator::setCloseAfterFrames(int n)
{
    QMutexLocker locker(&lock);
    closeAfter = qMax(0, n);
}

void BrickSimulator::setLogEnabled(bool enabled)
{
    QMutexLocker locker(&lock);
    logEnabled = enabled;
}

void BrickSimulator::setPortValue(int port, float value)
{
    setPortValues(port, {value});
}

void BrickSimulator::setPortValues(int port, const QVector<float> &values)
{
    if (port < 0 || port > 3 || values.isEmpty())
        return;
    QMutexLocker locker(&lock);
    ports[port].values = values;
    ports[port].next = 0;
}

void BrickSimulator::setModeValues(int port, int mode, const QVector<float> &values)
{
    if (port < 0 || port > 3 || values.isEmpty())
        return;
    QMutexLocker locker(&lock);
    modeScripts[port][mode] = PortScript{values, 0};
}

void BrickSimulator::setBatteryValues(const QVector<float> &volts, const QVector<int> &percent)
{
    if (volts.isEmpty() || percent.isEmpty())
        return;
    QMutexLocker locker(&lock);
    batteryVolts = volts;
    batteryPercent = percent;
    batteryNext = 0;
}

void BrickSimulator::setLoopValues(bool loop)
{
    QMutexLocker locker(&lock);
    loopValues = loop;
}

void BrickSimulator::setPortEmpty(int port)
{
    setPortValue(port, std::nanf(""));
}

QByteArray BrickSimulator::unlockRequest() const
{
    QMutexLocker locker(&lock);
    return unlockBytes;
}

bool BrickSimulator::unlockWasExact() const
{
    QMutexLocker locker(&lock);
    return unlockExact;
}

QList<QByteArray> BrickSimulator::frames() const
{
    QMutexLocker locker(&lock);
    return receivedFrames;
}

int BrickSimulator::frameCount() const
{
    QMutexLocker locker(&lock);
    return totalFrames;
}

QStringList BrickSimulator::logLines() const
{
    QMutexLocker locker(&lock);
    return logged;
}

int BrickSimulator::connectionCount() const
{
    QMutexLocker locker(&lock);
    return connections;
}

int BrickSimulator::discoveryAnswers() const
{
    QMutexLocker locker(&lock);
    return answers;
}

bool BrickSimulator::isClientConnected() const
{
    QMutexLocker locker(&lock);
    return clientConnected;
}

bool BrickSimulator::isUnlocked() const
{
    QMutexLocker locker(&lock);
    return unlocked;
}

void BrickSimulator::clearRecords()
{
    QMutexLocker locker(&lock);
    unlockBytes.clear();
    unlockExact = false;
    receivedFrames.clear();
    totalFrames = 0;
    logged.clear();
    connections = 0;
    answers = 0;
}
