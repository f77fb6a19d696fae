#include "platformserver.h"

#include "moduleconnection.h"
#include "objectinfo.h"
#include "platformlog.h"
#include "tracewriter.h"
#include "valueconversion.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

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

PlatformServer::PlatformServer(QObject *parent) : QObject(parent), tcp(new QTcpServer(this))
{
    connect(tcp, &QTcpServer::newConnection, this, &PlatformServer::accept);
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

void PlatformServer::setFlow(const Flow &newFlow)
{
    for (int i = 0; i < instanceSlots.size(); ++i)
        unplace(i);
    flow = newFlow;
    instanceSlots = QVector<Slot>(flow.instances.size());
    slotByName.clear();
    for (int i = 0; i < flow.instances.size(); ++i)
        slotByName.insert(flow.instances[i].name, i);
    for (const ModuleConnection *c : modules()) {
        const QList<FlowError> errors = FlowLoader::checkModule(flow, c->moduleName(), c->kinds());
        for (const FlowError &e : errors)
            reportError(c->moduleName(), e.text(), Source::Flow);
    }
    placeInstances();
    // A module name that never shows up is most likely misspelt; its instances still wait.
    QTimer::singleShot(checkAfterMs, this, [this] {
        QSet<QString> named;
        for (const FlowInstance &inst : qAsConst(flow.instances)) {
            if (seenModules.contains(inst.module) || named.contains(inst.module))
                continue;
            named.insert(inst.module);
            qCWarning(lcFlow).noquote()
                << QStringLiteral("%1: instances[%2]: module: no module \"%3\" has connected "
                                  "within %4 ms; its instances wait for it")
                       .arg(flow.fileName)
                       .arg(inst.index)
                       .arg(inst.module)
                       .arg(checkAfterMs);
        }
    });
}

QList<const ModuleConnection *> PlatformServer::modules() const
{
    QList<const ModuleConnection *> out;
    for (const ModuleConnection *c : connections)
        if (c->state() == ModuleConnection::Ready)
            out.append(c);
    return out;
}

quint16 PlatformServer::instanceId(const QString &flowName) const
{
    const int i = slotByName.value(flowName, -1);
    return i < 0 ? 0 : instanceSlots[i].id;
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

void PlatformServer::reportOnce(const QString &key, const QString &module, const QString &text,
                                Source source)
{
    if (reported.contains(key))
        return;
    reported.insert(key);
    reportError(module, text, source);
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
    seenModules.insert(c->moduleName());
    Q_EMIT moduleDeclared(c->moduleName());
    const QList<FlowError> errors = FlowLoader::checkModule(flow, c->moduleName(), c->kinds());
    for (const FlowError &e : errors)
        reportError(c->moduleName(), e.text(), Source::Flow);
    placeInstances();
}

void PlatformServer::onClosed(ModuleConnection *c, const QString &reason)
{
    for (int i = 0; i < instanceSlots.size(); ++i) {
        if (instanceSlots[i].conn == c)
            unplace(i);
        instanceSlots[i].refusedBy.remove(c);
    }
    slotsById.remove(c);
    unflushed.remove(c);
    const QString prefix = QStringLiteral("%1:").arg(c->serial());
    for (auto it = reported.begin(); it != reported.end();) {
        if (it->startsWith(prefix))
            it = reported.erase(it);
        else
            ++it;
    }
    connections.removeOne(c);
    c->deleteLater();
    if (c->hasDeclared()) {
        if (trace)
            trace->write(QStringLiteral("moduleGone"),
                         {{QStringLiteral("module"), c->moduleName()},
                          {QStringLiteral("kinds"), jsonList(c->kindNames())},
                          {QStringLiteral("reason"), reason}});
        Q_EMIT moduleGone(c->moduleName());
    }
    rebuildRoutes();
    placeInstances();
}

void PlatformServer::onPacket(ModuleConnection *c, const QelPacket &packet)
{
    switch (packet.type) {
    case QelPacket::OutputValue:
        return onOutput(c, packet);
    case QelPacket::InstanceCreated:
        return onCreated(c, packet);
    case QelPacket::CreateFailed:
        return onCreateFailed(c, packet);
    case QelPacket::InstanceDestroyed:
        return onDestroyed(c, packet);
    case QelPacket::ObjectDeclared:
        return onObjectDeclared(c, packet);
    case QelPacket::ObjectRemoved:
        return onObjectRemoved(c, packet);
    case QelPacket::Log:
        return onLog(c, packet);
    case QelPacket::Error:
        return onError(c, packet);
    default:
        return;
    }
}

int PlatformServer::slotOf(const ModuleConnection *c, quint16 instanceId) const
{
    const auto it = slotsById.constFind(c);
    return it == slotsById.constEnd() ? -1 : it->value(instanceId, -1);
}

QString PlatformServer::endpointText(int slot, quint8 objectId) const
{
    const Slot &s = instanceSlots[slot];
    const auto it = s.objects.constFind(objectId);
    return flow.instances[slot].name + QLatin1Char('.') +
           (it == s.objects.constEnd() ? QStringLiteral("#%1").arg(objectId) : it->name);
}

void PlatformServer::onOutput(ModuleConnection *c, const QelPacket &packet)
{
    OutputValue m;
    if (!OutputValue::decode(packet, m))
        return c->fail(QStringLiteral("malformed output value"));
    const int slot = slotOf(c, m.instanceId);
    if (slot < 0)
        return reportOnce(QStringLiteral("%1:instance").arg(c->serial()), c->moduleName(),
                          QStringLiteral("output value for unknown instance %1 dropped (said "
                                         "once per connection)")
                              .arg(m.instanceId));
    const Slot &s = instanceSlots[slot];
    if (!s.objects.contains(m.objectId))
        return reportOnce(
            QStringLiteral("%1:object:%2:%3").arg(c->serial()).arg(m.instanceId).arg(m.objectId),
            c->moduleName(),
            QStringLiteral("output value for unknown object %1 of %2 dropped")
                .arg(m.objectId)
                .arg(flow.instances[slot].name));
    QJsonArray delivered;
    const QVector<Target> targets = s.routes.value(m.objectId);
    for (const Target &t : targets) {
        QByteArray value;
        if (!ValueConversion::convertible(m.type, t.type)) {
            reportOnce(QStringLiteral("wire:%1:%2").arg(t.wire).arg(t.toIndex), c->moduleName(),
                       QStringLiteral("%1: wires[%2]: %3: %4 value from %5 does not fit its "
                                      "%6; dropped")
                           .arg(flow.fileName)
                           .arg(t.wire)
                           .arg(t.text, ValueConversion::traceTypeName(m.type),
                                endpointText(slot, m.objectId),
                                ValueConversion::traceTypeName(t.type)),
                       Source::Flow);
            continue;
        }
        if (!ValueConversion::convert(m.type, m.value, t.type, value)) {
            reportOnce(
                QStringLiteral("%1:malformed").arg(c->serial()), c->moduleName(),
                QStringLiteral("malformed %1 value from %2 dropped (said once per "
                               "connection)")
                    .arg(ValueConversion::traceTypeName(m.type), endpointText(slot, m.objectId)));
            break;
        }
        const Slot &target = instanceSlots[t.slot];
        target.conn->send(SetValue{target.id, t.objectId, quint8(t.type), value}.encode());
        unflushed.insert(target.conn);
        if (trace)
            delivered.append(t.text);
    }
    if (trace)
        trace->write(QStringLiteral("output"),
                     {{QStringLiteral("time"), qint64(m.time)},
                      {QStringLiteral("from"), endpointText(slot, m.objectId)},
                      {QStringLiteral("to"), delivered},
                      {QStringLiteral("type"), ValueConversion::traceTypeName(m.type)},
                      {QStringLiteral("value"), TraceWriter::valueJson(m.type, m.value)}});
}

void PlatformServer::onCreated(ModuleConnection *c, const QelPacket &packet)
{
    InstanceCreated m;
    if (!InstanceCreated::decode(packet, m))
        return c->fail(QStringLiteral("malformed instance-created message"));
    const int slot = pendingRequests.value(m.requestId, -1);
    if (slot < 0 || instanceSlots[slot].conn != c)
        return c->fail(QStringLiteral("instance created for request %1, which it was not asked")
                           .arg(m.requestId));
    if (m.instanceId == 0 || slotOf(c, m.instanceId) >= 0)
        return c->fail(QStringLiteral("instance id %1 given twice").arg(m.instanceId));
    pendingRequests.remove(m.requestId);
    Slot &s = instanceSlots[slot];
    s.id = m.instanceId;
    for (const ObjectDesc &o : qAsConst(m.objects)) {
        s.objects.insert(o.objectId, o);
        s.byName.insert(o.name, o.objectId);
    }
    slotsById[c].insert(s.id, slot);
    startInstance(slot);
}

void PlatformServer::startInstance(int slot)
{
    Slot &s = instanceSlots[slot];
    const FlowInstance &def = flow.instances[slot];
    qCInfo(lcServer).noquote() << QStringLiteral("%1: created %2 (%3) as instance %4")
                                      .arg(s.conn->label(), def.name, def.type)
                                      .arg(s.id);
    if (trace)
        trace->write(QStringLiteral("instanceCreated"), {{QStringLiteral("instance"), def.name},
                                                         {QStringLiteral("module"), def.module},
                                                         {QStringLiteral("type"), def.type},
                                                         {QStringLiteral("id"), s.id}});
    rebuildRoutes();
    for (const auto &setting : def.settings) {
        if (s.byName.contains(setting.first))
            sendSetting(slot, setting.first);
        else
            s.pendingSettings.append(setting.first);
    }
    for (int k = 0; k < flow.injections.size(); ++k) {
        const FlowInjection &inj = flow.injections[k];
        if (inj.to.instance != def.name)
            continue;
        Injection running;
        running.index = k;
        running.timer = new QTimer(this);
        running.timer->setInterval(inj.delayMs);
        const int which = s.injections.size();
        connect(running.timer, &QTimer::timeout, this,
                [this, slot, which] { fireInjection(slot, which); });
        running.timer->start();
        s.injections.append(running);
    }
    s.check = new QTimer(this);
    s.check->setSingleShot(true);
    connect(s.check, &QTimer::timeout, this, [this, slot] {
        const Slot &now = instanceSlots[slot];
        const QList<FlowError> errors =
            FlowLoader::checkObjects(flow, flow.instances[slot].name, now.byName.keys());
        for (const FlowError &e : errors)
            reportError(now.conn ? now.conn->moduleName() : QString(), e.text(), Source::Flow);
    });
    s.check->start(checkAfterMs);
    Q_EMIT instanceCreated(def.name);
}

void PlatformServer::sendSetting(int slot, const QString &object)
{
    const Slot &s = instanceSlots[slot];
    const FlowInstance &def = flow.instances[slot];
    QJsonValue json;
    for (const auto &setting : def.settings)
        if (setting.first == object)
            json = setting.second;
    const ObjectDesc &desc = s.objects[s.byName.value(object)];
    const QString where = QStringLiteral("%1: instances[%2]: settings.%3: ")
                              .arg(flow.fileName)
                              .arg(def.index)
                              .arg(object);
    if (!(desc.kind & ObjectInfo::KindWritable))
        return reportError(def.module, where + QStringLiteral("not a setting or input"),
                           Source::Flow);
    QByteArray value;
    QString why;
    if (!ValueConversion::fromJson(json, desc.valueType(), value, &why))
        return reportError(def.module, where + why, Source::Flow);
    s.conn->send(SetValue{s.id, desc.objectId, quint8(desc.valueType()), value}.encode());
    if (trace)
        trace->write(QStringLiteral("setting"),
                     {{QStringLiteral("to"), QString(def.name + QLatin1Char('.') + object)},
                      {QStringLiteral("type"), ValueConversion::traceTypeName(desc.valueType())},
                      {QStringLiteral("value"), TraceWriter::valueJson(desc.valueType(), value)}});
}

void PlatformServer::fireInjection(int slot, int k)
{
    Slot &s = instanceSlots[slot];
    if (!s.conn || s.id == 0 || k >= s.injections.size())
        return;
    Injection &running = s.injections[k];
    const FlowInjection &inj = flow.injections[running.index];
    running.timer->setInterval(inj.everyMs);
    // An object the instance has not declared yet may still come; the late check reports it.
    const auto id = s.byName.constFind(inj.to.object);
    if (id == s.byName.constEnd())
        return;
    const ObjectDesc &desc = s.objects[*id];
    const int n = int(running.sent % inj.itemCount());
    const QString where = QStringLiteral("%1: injections[%2]: ").arg(flow.fileName).arg(inj.index);
    QByteArray value;
    QString why;
    bool ok;
    if (!(desc.kind & ObjectInfo::KindWritable)) {
        ok = false;
        why = QStringLiteral("to: %1 is not an input or setting").arg(inj.to.text());
    } else if (inj.files.isEmpty()) {
        ok = ValueConversion::fromJson(inj.values[n], desc.valueType(), value, &why);
        why = QStringLiteral("values[%1]: ").arg(n) + why;
    } else {
        ok = ValueConversion::fromFile(inj.files[n], desc.valueType(), value);
        why = QStringLiteral("files[%1]: a file can only go to a string or bytes object").arg(n);
    }
    const QelPacket packet =
        SetValue{s.id, desc.objectId, quint8(desc.valueType()), value}.encode();
    // The module would take a longer message for a broken stream and drop the connection, and
    // the injection would start over each time it came back.
    if (ok && quint64(packet.payload.size()) + 1 > QelPacket::MaxSize) {
        ok = false;
        why = QStringLiteral("%1[%2]: %3 bytes do not fit one message (at most %4 bytes)")
                  .arg(inj.files.isEmpty() ? QStringLiteral("values") : QStringLiteral("files"))
                  .arg(n)
                  .arg(value.size())
                  .arg(QelPacket::MaxSize);
    }
    if (!ok) {
        stopInjection(running);
        return reportError(flow.instances[slot].module, where + why, Source::Flow);
    }
    s.conn->send(packet);
    if (trace)
        trace->write(QStringLiteral("injected"),
                     {{QStringLiteral("to"), inj.to.text()},
                      {QStringLiteral("type"), ValueConversion::traceTypeName(desc.valueType())},
                      {QStringLiteral("value"), TraceWriter::valueJson(desc.valueType(), value)},
                      {QStringLiteral("n"), running.sent}});
    ++running.sent;
    if (inj.count != FlowInjection::Forever && running.sent >= inj.count)
        stopInjection(running);
}

void PlatformServer::stopInjection(Injection &injection)
{
    if (!injection.timer)
        return;
    injection.timer->stop();
    injection.timer->deleteLater();
    injection.timer = nullptr;
}

void PlatformServer::onCreateFailed(ModuleConnection *c, const QelPacket &packet)
{
    CreateFailed m;
    if (!CreateFailed::decode(packet, m))
        return c->fail(QStringLiteral("malformed create-failed message"));
    const int slot = pendingRequests.value(m.requestId, -1);
    if (slot < 0 || instanceSlots[slot].conn != c)
        return c->fail(QStringLiteral("create failed for request %1, which it was not asked")
                           .arg(m.requestId));
    pendingRequests.remove(m.requestId);
    Slot &s = instanceSlots[slot];
    s.conn = nullptr;
    s.requestId = 0;
    s.refusedBy.insert(c);
    reportError(c->moduleName(),
                QStringLiteral("cannot create %1 (%2): %3")
                    .arg(flow.instances[slot].name, flow.instances[slot].type, m.reason));
}

void PlatformServer::onDestroyed(ModuleConnection *c, const QelPacket &packet)
{
    InstanceRef m;
    if (!InstanceRef::decode(packet, m))
        return c->fail(QStringLiteral("malformed instance-destroyed message"));
    const int slot = slotOf(c, m.instanceId);
    if (slot < 0) {
        qCDebug(lcServer).noquote()
            << c->label() + QStringLiteral(": unknown instance %1 destroyed").arg(m.instanceId);
        return;
    }
    // The module dropped it by itself: asking it again would go round in circles.
    instanceSlots[slot].refusedBy.insert(c);
    unplace(slot);
    rebuildRoutes();
}

void PlatformServer::onObjectDeclared(ModuleConnection *c, const QelPacket &packet)
{
    ObjectDeclared m;
    if (!ObjectDeclared::decode(packet, m))
        return c->fail(QStringLiteral("malformed object-declared message"));
    const int slot = slotOf(c, m.instanceId);
    if (slot < 0)
        return;
    Slot &s = instanceSlots[slot];
    const auto old = s.objects.constFind(m.object.objectId);
    if (old != s.objects.constEnd() && old->name != m.object.name)
        s.byName.remove(old->name);
    const auto sameName = s.byName.constFind(m.object.name);
    if (sameName != s.byName.constEnd() && *sameName != m.object.objectId)
        s.objects.remove(*sameName);
    s.objects.insert(m.object.objectId, m.object);
    s.byName.insert(m.object.name, m.object.objectId);
    rebuildRoutes();
    if (s.pendingSettings.removeAll(m.object.name) > 0)
        sendSetting(slot, m.object.name);
}

void PlatformServer::onObjectRemoved(ModuleConnection *c, const QelPacket &packet)
{
    ObjectRemoved m;
    if (!ObjectRemoved::decode(packet, m))
        return c->fail(QStringLiteral("malformed object-removed message"));
    const int slot = slotOf(c, m.instanceId);
    if (slot < 0)
        return;
    Slot &s = instanceSlots[slot];
    const auto it = s.objects.constFind(m.objectId);
    if (it == s.objects.constEnd())
        return;
    s.byName.remove(it->name);
    s.objects.remove(m.objectId);
    rebuildRoutes();
}

void PlatformServer::onLog(ModuleConnection *c, const QelPacket &packet)
{
    LogLine m;
    if (!LogLine::decode(packet, m))
        return c->fail(QStringLiteral("malformed log line"));
    const int slot = m.instanceId == 0 ? -1 : slotOf(c, m.instanceId);
    const QJsonValue instance =
        slot < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(flow.instances[slot].name);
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

void PlatformServer::placeInstances()
{
    for (int i = 0; i < instanceSlots.size(); ++i) {
        Slot &s = instanceSlots[i];
        if (s.conn)
            continue;
        const FlowInstance &def = flow.instances[i];
        for (ModuleConnection *c : qAsConst(connections)) {
            if (c->state() != ModuleConnection::Ready || c->moduleName() != def.module ||
                s.refusedBy.contains(c))
                continue;
            const KindDesc *kind = c->kind(def.type);
            if (!kind)
                continue;
            s.conn = c;
            s.typeId = kind->typeId;
            s.requestId = ++nextRequest;
            pendingRequests.insert(s.requestId, i);
            c->send(CreateInstance{s.requestId, s.typeId, def.name}.encode());
            break;
        }
    }
}

void PlatformServer::unplace(int slot)
{
    Slot &s = instanceSlots[slot];
    if (!s.conn)
        return;
    pendingRequests.remove(s.requestId);
    for (Injection &running : s.injections)
        stopInjection(running);
    if (s.check) {
        s.check->stop();
        s.check->deleteLater();
    }
    const bool existed = s.id != 0;
    const quint16 id = s.id;
    if (existed) {
        slotsById[s.conn].remove(id);
        const FlowInstance &def = flow.instances[slot];
        qCInfo(lcServer).noquote()
            << QStringLiteral("%1: instance %2 (%3) gone").arg(s.conn->label(), def.name).arg(id);
    }
    const QSet<const ModuleConnection *> refused = s.refusedBy;
    s = Slot();
    s.refusedBy = refused;
    if (existed) {
        const FlowInstance &def = flow.instances[slot];
        if (trace)
            trace->write(QStringLiteral("instanceDestroyed"),
                         {{QStringLiteral("instance"), def.name},
                          {QStringLiteral("module"), def.module},
                          {QStringLiteral("type"), def.type},
                          {QStringLiteral("id"), id}});
        Q_EMIT instanceDestroyed(def.name);
    }
}

void PlatformServer::rebuildRoutes()
{
    for (Slot &s : instanceSlots)
        s.routes.clear();
    auto resolve = [this](const FlowEndpoint &e, int &slot) -> const ObjectDesc * {
        slot = slotByName.value(e.instance, -1);
        if (slot < 0 || instanceSlots[slot].id == 0)
            return nullptr;
        const Slot &s = instanceSlots[slot];
        const auto id = s.byName.constFind(e.object);
        if (id == s.byName.constEnd())
            return nullptr;
        const auto object = s.objects.constFind(*id);
        return object == s.objects.constEnd() ? nullptr : &*object;
    };
    for (const FlowWire &wire : qAsConst(flow.wires)) {
        int fromSlot;
        const ObjectDesc *from = resolve(wire.from, fromSlot);
        if (!from)
            continue;
        QVector<Target> &targets = instanceSlots[fromSlot].routes[from->objectId];
        for (int k = 0; k < wire.to.size(); ++k) {
            int toSlot;
            const ObjectDesc *to = resolve(wire.to[k], toSlot);
            if (!to || !(to->kind & ObjectInfo::KindWritable))
                continue;
            targets.append(
                {wire.index, k, wire.to[k].text(), toSlot, to->objectId, to->valueType()});
        }
    }
}
