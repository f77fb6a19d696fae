#include "platformserver.h"

#include "moduleconnection.h"
#include "platformlog.h"
#include "tracewriter.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace PlatformProtocol;

namespace {

QJsonArray jsonList(const QStringList &items)
{
    QJsonArray out;
    for (const QString &s : items)
        out.append(s);
    return out;
}

} // namespace

PlatformServer::PlatformServer(QObject *parent)
    : QObject(parent), tcp(new QTcpServer(this)), runtime(new FlowRuntime(this)),
      dueTimer(new QTimer(this))
{
    clock.start();
    dueTimer->setSingleShot(true);
    dueTimer->setTimerType(Qt::PreciseTimer);
    connect(dueTimer, &QTimer::timeout, this, [this] {
        armedFor = -1;
        runDue();
    });
    connect(tcp, &QTcpServer::newConnection, this, &PlatformServer::accept);
    connect(runtime, &FlowRuntime::createRequested, this,
            [this](int module, const CreateInstance &m) { send(module, m.encode()); });
    connect(runtime, &FlowRuntime::setValueRequested, this,
            [this](int module, const SetValue &m) { send(module, m.encode()); });
    connect(runtime, &FlowRuntime::errorReported, this, &PlatformServer::reportError);
    connect(runtime, &FlowRuntime::instanceStarted, this,
            [this](int module, const QString &name, quint16 id) {
                const FlowInstance *def = runtime->flow().instance(name);
                qCInfo(lcServer).noquote()
                    << QStringLiteral("%1: created %2 (%3) as instance %4")
                           .arg(bySerial.value(module)->label(), name, def->type)
                           .arg(id);
                Q_EMIT instanceCreated(name);
            });
    connect(runtime, &FlowRuntime::instanceEnded, this,
            [this](int module, const QString &name, quint16 id) {
                const FlowInstance *def = runtime->flow().instance(name);
                const ModuleConnection *c = bySerial.value(module);
                qCInfo(lcServer).noquote()
                    << QStringLiteral("%1: %2 (%3), instance %4, gone")
                           .arg(c ? c->label() : QStringLiteral("connection %1").arg(module), name,
                                def ? def->type : QString())
                           .arg(id);
                Q_EMIT instanceDestroyed(name);
            });
}

PlatformServer::~PlatformServer()
{
    // The connections' closing must not call back into a half-destroyed server.
    for (ModuleConnection *c : qAsConst(connections))
        c->disconnect(this);
}

bool PlatformServer::listen(const QHostAddress &address, quint16 port)
{
    if (!tcp->listen(address, port))
        return false;
    qCInfo(lcServer).noquote() << QStringLiteral("listening on %1:%2")
                                      .arg(tcp->serverAddress().toString())
                                      .arg(tcp->serverPort());
    if (trace)
        trace->write(QStringLiteral("listening"),
                     {{QStringLiteral("address"), tcp->serverAddress().toString()},
                      {QStringLiteral("port"), tcp->serverPort()}});
    return true;
}

QString PlatformServer::errorString() const
{
    return tcp->errorString();
}

QHostAddress PlatformServer::serverAddress() const
{
    return tcp->serverAddress();
}

quint16 PlatformServer::serverPort() const
{
    return tcp->serverPort();
}

void PlatformServer::setTrace(TraceWriter *writer)
{
    trace = writer;
    runtime->setTrace(writer);
}

void PlatformServer::setFlow(const Flow &flow)
{
    runtime->advanceTo(clock.elapsed());
    runtime->setFlow(flow);
    armTimer();
}

void PlatformServer::setCheckAfterMs(int ms)
{
    runtime->setCheckAfterMs(ms);
}

QList<const ModuleConnection *> PlatformServer::modules() const
{
    QList<const ModuleConnection *> out;
    for (const ModuleConnection *c : connections)
        if (c->isReady())
            out.append(c);
    return out;
}

quint16 PlatformServer::instanceId(const QString &flowName) const
{
    return runtime->instanceId(flowName);
}

void PlatformServer::closeAll(const QString &reason)
{
    const QList<ModuleConnection *> all = connections;
    for (ModuleConnection *c : all)
        c->close(reason);
}

void PlatformServer::reportError(const QString &module, const QString &text, Source source)
{
    const QString line = module.isEmpty() ? text : module + QStringLiteral(": ") + text;
    if (source == Source::Flow)
        qCWarning(lcFlow).noquote() << line;
    else
        qCWarning(lcServer).noquote() << line;
    if (trace) {
        TraceWriter::Fields fields;
        if (!module.isEmpty())
            fields.append({QStringLiteral("module"), module});
        fields.append({QStringLiteral("text"), text});
        trace->write(QStringLiteral("error"), fields);
    }
    Q_EMIT errorReported(text);
}

void PlatformServer::accept()
{
    while (QTcpSocket *socket = tcp->nextPendingConnection()) {
        auto *c = new ModuleConnection(socket, ++nextSerial, this);
        connections.append(c);
        qCDebug(lcServer).noquote()
            << c->label() + QStringLiteral(": accepted from ") + socket->peerAddress().toString();
        connect(c, &ModuleConnection::declared, this, [this, c] { onDeclared(c); });
        connect(c, &ModuleConnection::closed, this,
                [this, c](const QString &reason) { onClosed(c, reason); });
        connect(c, &ModuleConnection::protocolError, this, [this, c](const QString &reason) {
            reportError(c->moduleName(), c->label() + QStringLiteral(": ") + reason +
                                             QStringLiteral("; connection closed"));
        });
        connect(c, &ModuleConnection::packetReceived, this,
                [this, c](const QelPacket &p) { onPacket(c, p); });
        // Routed values leave at once after each read, one hop less of latency.
        connect(c, &ModuleConnection::batchDone, this, [this] {
            // A flush that finds a dead peer closes that connection, which edits the set.
            const QSet<ModuleConnection *> targets = std::exchange(unflushed, {});
            for (ModuleConnection *target : targets)
                target->flush();
        });
    }
}

void PlatformServer::onDeclared(ModuleConnection *c)
{
    qCInfo(lcServer).noquote() << c->label() + QStringLiteral(": declared ") +
                                      c->kindNames().join(QStringLiteral(", "));
    if (trace)
        trace->write(QStringLiteral("moduleConnected"),
                     {{QStringLiteral("module"), c->moduleName()},
                      {QStringLiteral("kinds"), jsonList(c->kindNames())}});
    bySerial.insert(c->serial, c);
    Q_EMIT moduleDeclared(c->moduleName());
    runtime->advanceTo(clock.elapsed());
    runtime->moduleDeclared(c->serial, c->moduleName(), c->kinds());
    armTimer();
}

void PlatformServer::onClosed(ModuleConnection *c, const QString &reason)
{
    unflushed.remove(c);
    connections.removeOne(c);
    c->deleteLater();
    if (!bySerial.contains(c->serial))
        return;
    runtime->advanceTo(clock.elapsed());
    // Its instances end while its label still names it.
    runtime->moduleGone(c->serial);
    bySerial.remove(c->serial);
    if (trace)
        trace->write(QStringLiteral("moduleGone"),
                     {{QStringLiteral("module"), c->moduleName()},
                      {QStringLiteral("kinds"), jsonList(c->kindNames())},
                      {QStringLiteral("reason"), reason}});
    Q_EMIT moduleGone(c->moduleName());
    armTimer();
}

void PlatformServer::onPacket(ModuleConnection *c, const QelPacket &packet)
{
    runtime->advanceTo(clock.elapsed());
    QString fault;
    switch (packet.type) {
    case QelPacket::OutputValue: {
        OutputValue m;
        if (!OutputValue::decode(packet, m))
            return c->fail(QStringLiteral("malformed output value"));
        runtime->outputReceived(c->serial, m);
        break;
    }
    case QelPacket::InstanceCreated: {
        InstanceCreated m;
        if (!InstanceCreated::decode(packet, m))
            return c->fail(QStringLiteral("malformed instance-created message"));
        fault = runtime->instanceCreated(c->serial, m);
        break;
    }
    case QelPacket::CreateFailed: {
        CreateFailed m;
        if (!CreateFailed::decode(packet, m))
            return c->fail(QStringLiteral("malformed create-failed message"));
        fault = runtime->createFailed(c->serial, m);
        break;
    }
    case QelPacket::InstanceDestroyed: {
        InstanceRef m;
        if (!InstanceRef::decode(packet, m))
            return c->fail(QStringLiteral("malformed instance-destroyed message"));
        if (!runtime->instanceDestroyed(c->serial, m.instanceId))
            qCDebug(lcServer).noquote() << c->label() + QStringLiteral(": unknown instance %1 "
                                                                       "destroyed")
                                                            .arg(m.instanceId);
        break;
    }
    case QelPacket::ObjectDeclared: {
        ObjectDeclared m;
        if (!ObjectDeclared::decode(packet, m))
            return c->fail(QStringLiteral("malformed object-declared message"));
        runtime->objectDeclared(c->serial, m);
        break;
    }
    case QelPacket::ObjectRemoved: {
        ObjectRemoved m;
        if (!ObjectRemoved::decode(packet, m))
            return c->fail(QStringLiteral("malformed object-removed message"));
        runtime->objectRemoved(c->serial, m);
        break;
    }
    case QelPacket::Log:
        onLog(c, packet);
        break;
    case QelPacket::Error:
        onError(c, packet);
        break;
    default:
        // Hello, kinds and everything the server itself sends have no place here.
        return c->refuse(packet);
    }
    if (!fault.isEmpty())
        return c->fail(fault);
    armTimer();
}

void PlatformServer::onLog(ModuleConnection *c, const QelPacket &packet)
{
    LogLine m;
    if (!LogLine::decode(packet, m))
        return c->fail(QStringLiteral("malformed log line"));
    const QString name =
        m.instanceId == 0 ? QString() : runtime->instanceName(c->serial, m.instanceId);
    const QJsonValue instance = name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
    qCDebug(lcServer).noquote() << c->moduleName() + QStringLiteral(": ") + m.line;
    if (trace)
        trace->write(QStringLiteral("log"), {{QStringLiteral("module"), c->moduleName()},
                                             {QStringLiteral("instance"), instance},
                                             {QStringLiteral("line"), m.line}});
}

void PlatformServer::onError(ModuleConnection *c, const QelPacket &packet)
{
    ErrorText m;
    if (!ErrorText::decode(packet, m))
        return c->fail(QStringLiteral("malformed error text"));
    reportError(c->moduleName(), m.text);
}

void PlatformServer::send(int module, const QelPacket &packet)
{
    ModuleConnection *c = bySerial.value(module);
    if (!c)
        return;
    c->send(packet);
    unflushed.insert(c);
}

void PlatformServer::runDue()
{
    runtime->advanceTo(clock.elapsed());
    armTimer();
}

void PlatformServer::armTimer()
{
    const qint64 due = runtime->nextDueMs();
    if (due == armedFor)
        return;
    armedFor = due;
    if (due < 0)
        dueTimer->stop();
    else
        dueTimer->start(int(std::clamp<qint64>(due - clock.elapsed(), 0, 24 * 3600 * 1000)));
}
