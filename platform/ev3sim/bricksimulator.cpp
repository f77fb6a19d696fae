#include "bricksimulator.h"

#include "brickbeacon.h"
#include "brickcommand.h"
#include "brickreplywriter.h"
#include "brickserialport.h"
#include "brickunlock.h"
#include "brickusbdevice.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>

namespace {

QString endpoint(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

const char *viaName(int via)
{
    static const char *const names[] = {"wifi", "serial", "usb", "bluetooth"};
    return names[via];
}

} // namespace

BrickSimulator::BrickSimulator(QObject *parent)
    : QObject(parent), executor([this](const QVariantMap &entry) { log(entry); }),
      writer(new BrickReplyWriter([this](const QVariantMap &entry) { log(entry); }, this)),
      serial{new BrickSerialPort(this),
             new BrickReplyWriter([this](const QVariantMap &entry) { log(entry); }, this)},
      usb(new BrickUsbDevice(this)), bluetooth{new BrickSerialPort(this),
                                               new BrickReplyWriter(
                                                   [this](const QVariantMap &entry) { log(entry); },
                                                   this)},
      busy(new QTimer(this))
{
    executor.setBrickName(current.name);
    busy->setSingleShot(true);
    connect(busy, &QTimer::timeout, this, &BrickSimulator::runNext);
    connect(serial.port, &QIODevice::readyRead, this, [this] { readStream(ViaSerial); });
    connect(bluetooth.port, &QIODevice::readyRead, this, [this] { readStream(ViaBluetooth); });
    // Each connection is a session of its own: a reply to the last one goes nowhere.
    connect(bluetooth.port, &BrickSerialPort::hostOpened, this, [this] {
        ++bluetooth.session;
        bluetooth.reader.clear();
        bluetooth.lastFrame.invalidate();
        log({{"event", "bluetooth"}, {"state", "open"}});
    });
    connect(bluetooth.port, &BrickSerialPort::hostClosed, this, [this] {
        ++bluetooth.session;
        bluetooth.reader.clear();
        bluetooth.lastFrame.invalidate();
        log({{"event", "bluetooth"}, {"state", "closed"}});
    });
    connect(usb, &BrickUsbDevice::frameReceived, this,
            [this](const QByteArray &frame) { arrive(frame, ViaUsb); });
    connect(
        usb, &BrickUsbDevice::reportRefused, this,
        [this](const QString &why, const QByteArray &report) {
            log({{"event", "error"}, {"via", "usb"}, {"text", why}, {"hex", hex(report.left(32))}});
        });
    connect(usb, &BrickUsbDevice::hostOpened, this, [this] {
        ++usbSession;
        log({{"event", "usb"}, {"state", "open"}});
        recorder.update([](BrickRecord &r) {
            r.usbOpen = true;
            ++r.usbOpens;
        });
    });
    connect(usb, &BrickUsbDevice::hostClosed, this, [this] {
        ++usbSession;
        log({{"event", "usb"}, {"state", "closed"}});
        recorder.update([](BrickRecord &r) { r.usbOpen = false; });
    });
}

BrickSimulator::~BrickSimulator() = default;

bool BrickSimulator::start()
{
    if (server)
        return true;
    server = new QTcpServer(this);
    if (!server->listen(current.address, CommandPort)) {
        log({{"event", "error"},
             {"text", QString("cannot listen on " + endpoint(current.address, CommandPort) + ": " +
                              server->errorString())}});
        delete server;
        server = nullptr;
        return false;
    }
    // Accepted connections take the listener's buffer, and their window follows from it.
    const int receiveBuffer = current.receiveBuffer;
    if (receiveBuffer > 0 && ::setsockopt(int(server->socketDescriptor()), SOL_SOCKET, SO_RCVBUF,
                                          &receiveBuffer, sizeof receiveBuffer) != 0)
        log({{"event", "error"}, {"text", QStringLiteral("cannot set the receive buffer")}});
    connect(server, &QTcpServer::newConnection, this, &BrickSimulator::acceptConnection);

    beacon = new BrickBeacon(current, CommandPort, this);
    connect(beacon, &BrickBeacon::answered, this,
            [this](const QByteArray &datagram, const QString &from) {
                log({{"event", "discovery"}, {"answer", hex(datagram)}, {"from", from}});
                recorder.update([](BrickRecord &r) { ++r.discoveryAnswers; });
            });
    log({{"event", "connection"},
         {"state", "listening"},
         {"address", current.address.toString()},
         {"port", CommandPort}});
    beacon->start();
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
    writer->setDevice(nullptr);
    ++wifiSession;
    delete beacon;
    beacon = nullptr;
    delete server;
    server = nullptr;
    unlocked = false;
    recorder.update([](BrickRecord &r) {
        r.clientConnected = false;
        r.unlocked = false;
    });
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
        ++wifiSession;
        writer->setDevice(socket);
        beacon->setClientConnected(true);
        reader.clear();
        unlocked = false;
        badUnlock = false;
        framesSinceUnlock = 0;
        recorder.update([](BrickRecord &r) {
            ++r.connectionCount;
            r.clientConnected = true;
            r.unlocked = false;
            r.unlockRequest.clear();
            r.unlockExact = false;
        });
        log({{"event", "connection"},
             {"state", "open"},
             {"peer", endpoint(socket->peerAddress(), socket->peerPort())}});
        connect(socket, &QTcpSocket::readyRead, this, &BrickSimulator::readClient);
        connect(socket, &QTcpSocket::disconnected, this, &BrickSimulator::clientGone);
        if (!reading)
            applyReading();
    }
}

void BrickSimulator::applyReading()
{
    if (!client)
        return;
    if (reading) {
        client->setReadBufferSize(0);
        QMetaObject::invokeMethod(this, &BrickSimulator::readClient, Qt::QueuedConnection);
        return;
    }
    // Qt stops reading once its buffer of one byte is full; the system's buffer then closes the
    // window, and the host's system keeps the rest.
    client->setReadBufferSize(1);
}

void BrickSimulator::clientGone()
{
    if (!client)
        return;
    client->deleteLater();
    client = nullptr;
    ++wifiSession;
    writer->setDevice(nullptr);
    beacon->setClientConnected(false);
    unlocked = false;
    recorder.update([](BrickRecord &r) {
        r.clientConnected = false;
        r.unlocked = false;
    });
    log({{"event", "connection"}, {"state", "closed"}});
}

void BrickSimulator::readClient()
{
    if (!client || !reading)
        return;
    reader.append(client->readAll());
    if (!unlocked && !unlock())
        return;
    // Once the brick has begun to close the connection it answers nothing more: a frame
    // handled then would take the next scripted value for a reply that never goes out.
    while (client && client->state() == QAbstractSocket::ConnectedState) {
        QByteArray frame;
        const BrickFrameReader::Result result = reader.next(&frame);
        if (result == BrickFrameReader::NeedMore)
            break;
        if (result == BrickFrameReader::BadLength) {
            const int length = quint8(frame.at(0)) | quint8(frame.at(1)) << 8;
            log({{"event", "error"},
                 {"text", QString("frame length " + QString::number(length))},
                 {"hex", hex(frame)}});
            break;
        }
        arrive(frame, ViaWifi);
    }
    endOfBatch();
}

void BrickSimulator::readStream(Via via)
{
    Stream &from = stream(via);
    BrickFrameReader &frames = from.reader;
    frames.append(from.port->readAll());
    for (;;) {
        QByteArray frame;
        const BrickFrameReader::Result result = frames.next(&frame);
        if (result == BrickFrameReader::NeedMore)
            break;
        if (result == BrickFrameReader::BadLength) {
            log({{"event", "error"},
                 {"via", viaName(via)},
                 {"text", QString("frame length " +
                                  QString::number(quint8(frame.at(0)) | quint8(frame.at(1)) << 8))},
                 {"hex", hex(frame)}});
            break;
        }
        // The first frame of a connection finds the brick awake.
        const bool dozing = current.dozeAfterMs > 0 && from.lastFrame.isValid() &&
                            from.lastFrame.hasExpired(current.dozeAfterMs);
        const qint64 silence = from.lastFrame.isValid() ? from.lastFrame.elapsed() : 0;
        from.lastFrame.start();
        if (dozing) {
            log({{"event", "frame"},
                 {"dir", "dropped"},
                 {"via", viaName(via)},
                 {"silenceMs", silence},
                 {"hex", hex(frame)}});
            recorder.update([](BrickRecord &r) { ++r.dozedFrames; });
            continue;
        }
        arrive(frame, via);
    }
    endOfBatch();
}

// True once the connection is unlocked; the bytes that unlocked it are gone from the reader.
bool BrickSimulator::unlock()
{
    if (badUnlock) {
        reader.clear();
        return false;
    }
    if (!BrickUnlock::holdsRequest(reader.buffered())) {
        // Nothing is said to bytes without the request; the brick keeps reading.
        log({{"event", "unlock"}, {"result", "no request"}, {"hex", hex(reader.buffered())}});
        reader.keepLast(BrickUnlock::MaxLockedBytes);
        return false;
    }
    // The request ends the read that holds it: whatever else came with it is not a frame.
    const QByteArray request = reader.takeAll();
    const bool exact = BrickUnlock::isExactRequest(request, current.serial);
    const BrickSettings::UnlockMode mode = current.unlockMode;
    unlocked = mode == BrickSettings::AcceptUnlock;
    badUnlock = !unlocked;
    recorder.update([&](BrickRecord &r) {
        r.unlockRequest = request;
        r.unlockExact = exact;
        r.unlocked = unlocked;
    });
    log({{"event", "unlock"}, {"result", BrickUnlock::resultName(mode)}, {"exact", exact}});
    if (mode != BrickSettings::IgnoreUnlock)
        client->write(BrickUnlock::answer(mode) + current.unlockTrailer);
    return unlocked;
}

void BrickSimulator::arrive(const QByteArray &frame, Via via)
{
    // The reply's style is the one of the moment the frame came, whenever it runs.
    const Incoming in{frame, via, sessionOf(via), current.replies};
    const int requestsAhead =
        int(std::count_if(waiting.cbegin(), waiting.cend(), [](const Incoming &w) {
            return w.frame.size() > 4 && quint8(w.frame.at(4)) == BrickCommand::DirectReply;
        }));
    recorder.update([&](BrickRecord &r) {
        r.frames.append(frame);
        r.requestsAhead.append(requestsAhead);
        ++r.frameCount;
    });
    log({{"event", "frame"},
         {"dir", "in"},
         {"via", viaName(via)},
         {"counter", int(quint8(frame.at(2)) | quint8(frame.at(3)) << 8)},
         {"type", int(quint8(frame.at(4)))},
         {"hex", hex(frame)}});
    if (waiting.isEmpty() && timeFor(frame) <= 0) {
        run(in);
        return;
    }
    waiting.append(in);
    const int backlog = waiting.size();
    recorder.update([&](BrickRecord &r) {
        r.backlog = backlog;
        r.largestBacklog = qMax(r.largestBacklog, backlog);
    });
    if (!busy->isActive())
        busy->start(timeFor(waiting.constFirst().frame));
}

void BrickSimulator::runNext()
{
    if (waiting.isEmpty())
        return;
    const Incoming in = waiting.takeFirst();
    const int backlog = waiting.size();
    recorder.update([&](BrickRecord &r) { r.backlog = backlog; });
    run(in);
    if (!waiting.isEmpty())
        busy->start(timeFor(waiting.constFirst().frame));
    else
        endOfBatch();
}

int BrickSimulator::timeFor(const QByteArray &frame) const
{
    if (current.operationTimeUs <= 0)
        return qMax(0, current.commandTimeMs);
    const qint64 operations = BrickCommand::decode(frame).operations.size();
    return qMax(0, current.commandTimeMs) +
           int((operations * current.operationTimeUs + 500) / 1000);
}

int BrickSimulator::sessionOf(Via via) const
{
    switch (via) {
    case ViaWifi:
        return wifiSession;
    case ViaSerial:
        return serial.session;
    case ViaUsb:
        return usbSession;
    case ViaBluetooth:
        return bluetooth.session;
    }
    return 0;
}

bool BrickSimulator::sessionAlive(Via via, int session) const
{
    if (session != sessionOf(via))
        return false;
    switch (via) {
    case ViaWifi:
        // Once the brick has begun to close the connection it answers nothing more: a frame
        // run then would take the next scripted value for a reply that never goes out.
        return client && client->state() == QAbstractSocket::ConnectedState;
    case ViaSerial:
        return serial.port->exists();
    case ViaUsb:
        return usb->hostConnected();
    case ViaBluetooth:
        return bluetooth.port->hostConnected();
    }
    return false;
}

void BrickSimulator::endOfBatch()
{
    if (!waiting.isEmpty())
        return;
    writer->endOfBatch();
    serial.writer->endOfBatch();
    bluetooth.writer->endOfBatch();
}

void BrickSimulator::run(const Incoming &in)
{
    if (!sessionAlive(in.via, in.session))
        return;
    const QByteArray &frame = in.frame;
    QElapsedTimer clock;
    clock.start();
    const qint64 now = clock.msecsSinceReference();
    recorder.update([&](BrickRecord &r) {
        r.ran.append(frame);
        r.ranAtMs.append(now);
    });
    const BrickCommand cmd = BrickCommand::decode(frame);
    bool ok = cmd.valid;
    QByteArray globals(cmd.globalBytes, '\0');
    if (ok)
        globals = executor.execute(cmd, &ok);
    else
        log({{"event", "error"}, {"counter", cmd.counter}, {"text", cmd.error}});

    // The brick answers an undecodable command with an error reply when one was asked for.
    if (frame.size() >= 7 && quint8(frame.at(4)) == BrickCommand::DirectReply) {
        if (!ok)
            globals.fill('\0');
        const QByteArray reply = BrickCommand::replyFrame(
            cmd.counter, ok ? BrickCommand::ReplyOk : BrickCommand::ReplyError, globals);
        switch (in.via) {
        case ViaWifi:
            writer->send(reply, in.style);
            break;
        case ViaSerial:
            serial.writer->send(reply, in.style);
            break;
        case ViaUsb:
            sendUsbReply(reply, in.style);
            break;
        case ViaBluetooth:
            bluetooth.writer->send(reply, in.style);
            break;
        }
    }

    if (in.via == ViaWifi) {
        const int count = ++framesSinceUnlock;
        if (current.closeAfterFrames > 0 && count >= current.closeAfterFrames && client) {
            log({{"event", "connection"}, {"state", "closing"}, {"by", "brick"}, {"after", count}});
            client->disconnectFromHost();
        }
    }
}

void BrickSimulator::sendUsbReply(const QByteArray &reply, const BrickSettings::Replies &style)
{
    // One report per reply: splitting and coalescing are for streams.
    if (style.fault == BrickSettings::HoldReplies) {
        log({{"event", "frame"}, {"dir", "held"}, {"via", "usb"}, {"hex", hex(reply)}});
        return;
    }
    const QByteArray bytes = faultyReply(reply, style.fault);
    const int session = usbSession;
    const auto send = [this, bytes, session] {
        if (session != usbSession)
            return;
        log({{"event", "frame"}, {"dir", "out"}, {"via", "usb"}, {"hex", hex(bytes)}});
        if (!usb->sendReport(bytes))
            log({{"event", "error"}, {"via", "usb"}, {"text", "reply report not written"}});
    };
    if (style.delayMs > 0)
        QTimer::singleShot(style.delayMs, this, send);
    else
        send();
}

bool BrickSimulator::openSerial(const QString &linkPath)
{
    bool ok = false;
    onOwnThread([&] {
        ++serial.session;
        serial.reader.clear();
        serial.lastFrame.invalidate();
        ok = serial.port->create(linkPath);
        if (!ok) {
            log({{"event", "error"}, {"via", "serial"}, {"text", serial.port->errorText()}});
            return;
        }
        serial.port->setRate(current.serialRate);
        serial.writer->setDevice(serial.port);
        log({{"event", "serial"},
             {"state", "open"},
             {"device", serial.port->devicePath()},
             {"link", serial.port->linkPath()}});
    });
    return ok;
}

void BrickSimulator::closeSerial()
{
    closeStream(ViaSerial);
}

void BrickSimulator::closeStream(Via via)
{
    onOwnThread([this, via] {
        Stream &gone = stream(via);
        if (!gone.port->exists())
            return;
        ++gone.session;
        gone.writer->setDevice(nullptr);
        gone.port->destroy();
        gone.reader.clear();
        log({{"event", viaName(via)}, {"state", "gone"}});
    });
}

bool BrickSimulator::plugUsb(const QString &root)
{
    bool ok = false;
    onOwnThread([&] {
        ok = usb->plug(root, current.serial);
        if (ok)
            log({{"event", "usb"}, {"state", "plugged"}, {"node", usb->nodePath()}});
        else
            log({{"event", "error"}, {"via", "usb"}, {"text", usb->errorText()}});
    });
    return ok;
}

void BrickSimulator::unplugUsb()
{
    onOwnThread([this] {
        if (!usb->isPlugged())
            return;
        usb->unplug();
        log({{"event", "usb"}, {"state", "unplugged"}});
    });
}

bool BrickSimulator::openBluetooth(const QString &path)
{
    bool ok = false;
    onOwnThread([&] {
        ++bluetooth.session;
        bluetooth.reader.clear();
        bluetooth.lastFrame.invalidate();
        ok = bluetooth.port->listen(path);
        if (!ok) {
            log({{"event", "error"}, {"via", "bluetooth"}, {"text", bluetooth.port->errorText()}});
            return;
        }
        bluetooth.port->setRate(current.serialRate);
        bluetooth.writer->setDevice(bluetooth.port);
        log({{"event", "bluetooth"}, {"state", "listening"}, {"socket", path}});
    });
    return ok;
}

void BrickSimulator::closeBluetooth()
{
    closeStream(ViaBluetooth);
}

void BrickSimulator::log(const QVariantMap &entry)
{
    if (!current.logEnabled)
        return;
    const QString line = QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(entry)).toJson(QJsonDocument::Compact));
    recorder.update([&](BrickRecord &r) { r.logLines.append(line); });
    Q_EMIT logLine(line);
}

BrickSettings BrickSimulator::settings() const
{
    if (QThread::currentThread() == thread())
        return current;
    BrickSettings copy;
    QMetaObject::invokeMethod(
        const_cast<BrickSimulator *>(this), [this] { return current; },
        Qt::BlockingQueuedConnection, &copy);
    return copy;
}

void BrickSimulator::setSerialNumber(const QString &sn)
{
    onOwnThread([=] { current.serial = sn; });
}

void BrickSimulator::setName(const QString &name)
{
    onOwnThread([=] {
        current.name = name;
        executor.setBrickName(name);
    });
}

void BrickSimulator::setAddress(const QHostAddress &address)
{
    onOwnThread([=] { current.address = address; });
}

void BrickSimulator::setDiscoveryTarget(const QHostAddress &address)
{
    onOwnThread([=] { current.discoveryTarget = address; });
}

void BrickSimulator::setDiscoveryInterval(int ms)
{
    onOwnThread([=] { current.discoveryMs = qMax(10, ms); });
}

void BrickSimulator::setBeaconWhileConnected(bool on)
{
    onOwnThread([=] { current.beaconWhileConnected = on; });
}

void BrickSimulator::setUnlockMode(BrickSettings::UnlockMode mode)
{
    onOwnThread([=] { current.unlockMode = mode; });
}

void BrickSimulator::setUnlockTrailer(const QByteArray &bytes)
{
    onOwnThread([=] { current.unlockTrailer = bytes; });
}

void BrickSimulator::setReading(bool on)
{
    onOwnThread([=] {
        if (reading == on)
            return;
        reading = on;
        log({{"event", "reading"}, {"on", on}});
        applyReading();
    });
}

void BrickSimulator::setReceiveBuffer(int bytes)
{
    onOwnThread([=] { current.receiveBuffer = qMax(0, bytes); });
}

void BrickSimulator::setReplyFault(BrickSettings::ReplyFault fault)
{
    onOwnThread([=] { current.replies.fault = fault; });
}

void BrickSimulator::setReplyDelay(int ms)
{
    onOwnThread([=] { current.replies.delayMs = qMax(0, ms); });
}

void BrickSimulator::setSplitReplies(bool split)
{
    onOwnThread([=] { current.replies.split = split; });
}

void BrickSimulator::setCoalesceReplies(int n)
{
    onOwnThread([=] { current.replies.coalesce = qMax(0, n); });
}

void BrickSimulator::setCloseAfterFrames(int n)
{
    onOwnThread([=] { current.closeAfterFrames = qMax(0, n); });
}

void BrickSimulator::setLogEnabled(bool enabled)
{
    onOwnThread([=] { current.logEnabled = enabled; });
}

void BrickSimulator::setCommandTime(int ms)
{
    onOwnThread([=] { current.commandTimeMs = qMax(0, ms); });
}

void BrickSimulator::setOperationTime(int microseconds)
{
    onOwnThread([=] { current.operationTimeUs = qMax(0, microseconds); });
}

void BrickSimulator::setSerialRate(int bytesPerSecond)
{
    onOwnThread([=] {
        current.serialRate = qMax(0, bytesPerSecond);
        serial.port->setRate(current.serialRate);
        bluetooth.port->setRate(current.serialRate);
    });
}

void BrickSimulator::setPortValue(int port, float value)
{
    setPortValues(port, {value});
}

void BrickSimulator::setPortValues(int port, const QVector<float> &values)
{
    onOwnThread([=] { executor.setPortValues(port, values); });
}

void BrickSimulator::setModeValues(int port, int mode, const QVector<float> &values)
{
    onOwnThread([=] { executor.setModeValues(port, mode, values); });
}

void BrickSimulator::setBatteryValues(const QVector<float> &volts, const QVector<int> &percent)
{
    onOwnThread([=] { executor.setBatteryValues(volts, percent); });
}

void BrickSimulator::setLoopValues(bool loop)
{
    onOwnThread([=] { executor.setLoopValues(loop); });
}

void BrickSimulator::setPortFailing(int port, bool failing)
{
    onOwnThread([=] { executor.setPortFailing(port, failing); });
}

void BrickSimulator::setDozeAfter(int ms)
{
    onOwnThread([=] { current.dozeAfterMs = qMax(0, ms); });
}

void BrickSimulator::setPortEmpty(int port)
{
    setDeviceType(port, Ev3Devices::None);
}

void BrickSimulator::setDeviceType(int port, int type)
{
    onOwnThread([=] { executor.setDeviceType(port, type); });
}

void BrickSimulator::plugDevice(int port, int type, int afterMs)
{
    onOwnThread([=] {
        QTimer::singleShot(qMax(0, afterMs), this, [=] {
            executor.plugDevice(port, type);
            log({{"event", "device"}, {"port", port}, {"type", type}, {"state", "plugged"}});
        });
    });
}

void BrickSimulator::setDetectionTime(int ms)
{
    onOwnThread([=] { executor.setDetectionTime(ms); });
}

void BrickSimulator::unplugDevice(int port, int afterMs)
{
    onOwnThread([=] {
        QTimer::singleShot(qMax(0, afterMs), this, [=] {
            executor.setDeviceType(port, Ev3Devices::None);
            log({{"event", "device"}, {"port", port}, {"state", "unplugged"}});
        });
    });
}
