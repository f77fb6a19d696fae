#include "flowruntime.h"

#include "objectinfo.h"
#include "platformlog.h"
#include "tracewriter.h"
#include "valueconversion.h"

#include <QJsonArray>

using namespace PlatformProtocol;

void FlowRuntime::Objects::declare(const ObjectDesc &o)
{
    const auto old = byId.constFind(o.objectId);
    if (old != byId.constEnd() && old->name != o.name)
        idByName.remove(old->name);
    const auto sameName = idByName.constFind(o.name);
    if (sameName != idByName.constEnd() && *sameName != o.objectId)
        byId.remove(*sameName);
    byId.insert(o.objectId, o);
    idByName.insert(o.name, o.objectId);
}

void FlowRuntime::Objects::remove(quint8 id)
{
    const auto it = byId.constFind(id);
    if (it == byId.constEnd())
        return;
    idByName.remove(it->name);
    byId.remove(id);
}

const ObjectDesc *FlowRuntime::Objects::find(const QString &name) const
{
    const auto id = idByName.constFind(name);
    if (id == idByName.constEnd())
        return nullptr;
    const auto object = byId.constFind(*id);
    return object == byId.constEnd() ? nullptr : &*object;
}

FlowRuntime::FlowRuntime(QObject *parent) : QObject(parent) {}

void FlowRuntime::setFlow(const Flow &flow)
{
    for (int i = 0; i < placements.size(); ++i)
        unplace(i);
    current = flow;
    placements = QVector<Placement>(current.instances.size());
    refusedBy = QVector<QSet<int>>(current.instances.size());
    byName.clear();
    for (int i = 0; i < current.instances.size(); ++i)
        byName.insert(current.instances[i].name, i);
    for (const DeclaredModule &m : qAsConst(modules)) {
        const QList<FlowError> errors = FlowLoader::checkModule(current, m.name, m.kinds);
        for (const FlowError &e : errors)
            report(m.name, e.text(), Source::Flow);
    }
    place();
    namesCheckDue = now + checkAfterMs;
}

void FlowRuntime::moduleDeclared(int module, const QString &name, const QList<KindDesc> &kinds)
{
    modules.insert(module, {name, kinds});
    seenModules.insert(name);
    const QList<FlowError> errors = FlowLoader::checkModule(current, name, kinds);
    for (const FlowError &e : errors)
        report(name, e.text(), Source::Flow);
    place();
}

void FlowRuntime::moduleGone(int module)
{
    for (int i = 0; i < placements.size(); ++i) {
        if (placements[i].module == module)
            unplace(i);
        refusedBy[i].remove(module);
    }
    byInstanceId.remove(module);
    const QString prefix = QStringLiteral("%1:").arg(module);
    for (auto it = reported.begin(); it != reported.end();) {
        if (it->startsWith(prefix))
            it = reported.erase(it);
        else
            ++it;
    }
    modules.remove(module);
    rebuildRoutes();
    place();
}

QString FlowRuntime::instanceCreated(int module, const InstanceCreated &m)
{
    const int i = pendingRequests.value(m.requestId, -1);
    if (i < 0 || placements[i].module != module)
        return QStringLiteral("instance created for request %1, which it was not asked")
            .arg(m.requestId);
    if (m.instanceId == 0 || instanceOf(module, m.instanceId) >= 0)
        return QStringLiteral("instance id %1 given twice").arg(m.instanceId);
    pendingRequests.remove(m.requestId);
    Placement &p = placements[i];
    p.id = m.instanceId;
    for (const ObjectDesc &o : m.objects)
        p.objects.declare(o);
    byInstanceId[module].insert(p.id, i);
    start(i);
    return QString();
}

QString FlowRuntime::createFailed(int module, const CreateFailed &m)
{
    const int i = pendingRequests.value(m.requestId, -1);
    if (i < 0 || placements[i].module != module)
        return QStringLiteral("create failed for request %1, which it was not asked")
            .arg(m.requestId);
    pendingRequests.remove(m.requestId);
    placements[i] = Placement();
    refusedBy[i].insert(module);
    const FlowInstance &def = current.instances[i];
    report(moduleName(module),
           QStringLiteral("cannot create %1 (%2): %3").arg(def.name, def.type, m.reason));
    return QString();
}

bool FlowRuntime::instanceDestroyed(int module, quint16 instanceId)
{
    const int i = instanceOf(module, instanceId);
    if (i < 0)
        return false;
    // The module dropped it by itself: asking it again would go round in circles.
    refusedBy[i].insert(module);
    unplace(i);
    rebuildRoutes();
    return true;
}

void FlowRuntime::objectDeclared(int module, const ObjectDeclared &m)
{
    const int i = instanceOf(module, m.instanceId);
    if (i < 0)
        return;
    Placement &p = placements[i];
    p.objects.declare(m.object);
    rebuildRoutes();
    if (p.pendingSettings.removeAll(m.object.name) > 0)
        sendSetting(i, m.object.name);
}

void FlowRuntime::objectRemoved(int module, const ObjectRemoved &m)
{
    const int i = instanceOf(module, m.instanceId);
    if (i < 0 || !placements[i].objects.byId.contains(m.objectId))
        return;
    placements[i].objects.remove(m.objectId);
    rebuildRoutes();
}

void FlowRuntime::outputReceived(int module, const OutputValue &m)
{
    const int i = instanceOf(module, m.instanceId);
    if (i < 0)
        return reportOnce(QStringLiteral("%1:instance").arg(module), moduleName(module),
                          QStringLiteral("output value for unknown instance %1 dropped (said "
                                         "once per connection)")
                              .arg(m.instanceId));
    const Placement &p = placements[i];
    if (!p.objects.byId.contains(m.objectId))
        return reportOnce(
            QStringLiteral("%1:object:%2:%3").arg(module).arg(m.instanceId).arg(m.objectId),
            moduleName(module),
            QStringLiteral("output value for unknown object %1 of %2 dropped")
                .arg(m.objectId)
                .arg(current.instances[i].name));
    QJsonArray delivered;
    const QVector<Target> targets = p.routes.value(m.objectId);
    for (const Target &t : targets) {
        QByteArray value;
        if (!ValueConversion::convertible(m.type, t.type)) {
            reportOnce(QStringLiteral("wire:%1:%2").arg(t.wire).arg(t.toIndex), moduleName(module),
                       QStringLiteral("%1: wires[%2]: %3: %4 value from %5 does not fit its "
                                      "%6; dropped")
                           .arg(current.fileName)
                           .arg(t.wire)
                           .arg(t.text, qz::typeName(m.type), endpointText(i, m.objectId),
                                qz::typeName(t.type)),
                       Source::Flow);
            continue;
        }
        if (!ValueConversion::convert(m.type, m.value, t.type, value)) {
            reportOnce(QStringLiteral("%1:malformed").arg(module), moduleName(module),
                       QStringLiteral("malformed %1 value from %2 dropped (said once per "
                                      "connection)")
                           .arg(qz::typeName(m.type), endpointText(i, m.objectId)));
            break;
        }
        const Placement &target = placements[t.instance];
        Q_EMIT setValueRequested(target.module,
                                 SetValue{target.id, t.objectId, quint8(t.type), value});
        if (trace)
            delivered.append(t.text);
    }
    if (trace)
        trace->write(QStringLiteral("output"),
                     {{QStringLiteral("time"), qint64(m.time)},
                      {QStringLiteral("from"), endpointText(i, m.objectId)},
                      {QStringLiteral("to"), delivered},
                      {QStringLiteral("type"), qz::typeName(m.type)},
                      {QStringLiteral("value"), TraceWriter::valueJson(m.type, m.value)}});
}

void FlowRuntime::advanceTo(qint64 nowMs)
{
    now = qMax(now, nowMs);
    // One due item at a time, earliest first: each may change what is due next.
    for (;;) {
        qint64 earliest = now + 1;
        int check = -1;
        int injection = -1;
        bool names = false;
        if (namesCheckDue >= 0 && namesCheckDue < earliest) {
            earliest = namesCheckDue;
            names = true;
        }
        for (int i = 0; i < placements.size(); ++i) {
            const qint64 due = placements[i].checkDue;
            if (due >= 0 && due < earliest) {
                earliest = due;
                check = i;
                names = false;
            }
        }
        for (int k = 0; k < injections.size(); ++k) {
            if (injections[k].due < earliest) {
                earliest = injections[k].due;
                injection = k;
                check = -1;
                names = false;
            }
        }
        if (injection >= 0) {
            if (!fire(injections[injection]))
                injections.removeAt(injection);
        } else if (check >= 0) {
            runCheck(check);
        } else if (names) {
            checkModuleNames();
        } else {
            return;
        }
    }
}

qint64 FlowRuntime::nextDueMs() const
{
    qint64 next = namesCheckDue;
    auto take = [&next](qint64 due) {
        if (due >= 0 && (next < 0 || due < next))
            next = due;
    };
    for (const Placement &p : placements)
        take(p.checkDue);
    for (const RunningInjection &r : injections)
        take(r.due);
    return next;
}

quint16 FlowRuntime::instanceId(const QString &flowName) const
{
    const int i = byName.value(flowName, -1);
    return i < 0 ? 0 : placements[i].id;
}

QString FlowRuntime::instanceName(int module, quint16 instanceId) const
{
    const int i = instanceOf(module, instanceId);
    return i < 0 ? QString() : current.instances[i].name;
}

void FlowRuntime::place()
{
    for (int i = 0; i < placements.size(); ++i) {
        Placement &p = placements[i];
        if (p.module)
            continue;
        const FlowInstance &def = current.instances[i];
        for (auto m = modules.constBegin(); m != modules.constEnd(); ++m) {
            if (m->name != def.module || refusedBy[i].contains(m.key()))
                continue;
            const auto kind =
                std::find_if(m->kinds.begin(), m->kinds.end(),
                             [&](const KindDesc &k) { return k.typeName == def.type; });
            if (kind == m->kinds.end())
                continue;
            p.module = m.key();
            p.requestId = ++nextRequest;
            pendingRequests.insert(p.requestId, i);
            Q_EMIT createRequested(p.module, CreateInstance{p.requestId, kind->typeId, def.name});
            break;
        }
    }
}

void FlowRuntime::unplace(int instance)
{
    Placement &p = placements[instance];
    if (!p.module)
        return;
    pendingRequests.remove(p.requestId);
    for (int k = injections.size() - 1; k >= 0; --k)
        if (injections[k].instance == instance)
            injections.removeAt(k);
    const int module = p.module;
    const quint16 id = p.id;
    if (id != 0)
        byInstanceId[module].remove(id);
    p = Placement();
    if (id == 0)
        return;
    const FlowInstance &def = current.instances[instance];
    if (trace)
        trace->write(QStringLiteral("instanceDestroyed"), {{QStringLiteral("instance"), def.name},
                                                           {QStringLiteral("module"), def.module},
                                                           {QStringLiteral("type"), def.type},
                                                           {QStringLiteral("id"), id}});
    Q_EMIT instanceEnded(module, def.name, id);
}

void FlowRuntime::start(int instance)
{
    Placement &p = placements[instance];
    const FlowInstance &def = current.instances[instance];
    if (trace)
        trace->write(QStringLiteral("instanceCreated"), {{QStringLiteral("instance"), def.name},
                                                         {QStringLiteral("module"), def.module},
                                                         {QStringLiteral("type"), def.type},
                                                         {QStringLiteral("id"), p.id}});
    rebuildRoutes();
    for (const auto &setting : def.settings) {
        if (p.objects.find(setting.first))
            sendSetting(instance, setting.first);
        else
            p.pendingSettings.append(setting.first);
    }
    for (int k = 0; k < current.injections.size(); ++k) {
        const FlowInjection &inj = current.injections[k];
        if (inj.to.instance == def.name)
            injections.append({instance, k, now + inj.delayMs, 0});
    }
    p.checkDue = now + checkAfterMs;
    Q_EMIT instanceStarted(p.module, def.name, p.id);
}

void FlowRuntime::sendSetting(int instance, const QString &object)
{
    const Placement &p = placements[instance];
    const FlowInstance &def = current.instances[instance];
    QJsonValue json;
    for (const auto &setting : def.settings)
        if (setting.first == object)
            json = setting.second;
    const ObjectDesc *desc = p.objects.find(object);
    if (!desc)
        return;
    const QString where = QStringLiteral("%1: instances[%2]: settings.%3: ")
                              .arg(current.fileName)
                              .arg(def.index)
                              .arg(object);
    if (!(desc->kind & ObjectInfo::KindWritable))
        return report(def.module, where + QStringLiteral("not a setting or input"), Source::Flow);
    QByteArray value;
    QString why;
    if (!ValueConversion::fromJson(json, desc->valueType(), value, &why))
        return report(def.module, where + why, Source::Flow);
    const int type = desc->valueType();
    Q_EMIT setValueRequested(p.module, SetValue{p.id, desc->objectId, quint8(type), value});
    if (trace)
        trace->write(QStringLiteral("setting"),
                     {{QStringLiteral("to"), QString(def.name + QLatin1Char('.') + object)},
                      {QStringLiteral("type"), qz::typeName(type)},
                      {QStringLiteral("value"), TraceWriter::valueJson(type, value)}});
}

bool FlowRuntime::fire(RunningInjection &running)
{
    const Placement &p = placements[running.instance];
    const FlowInjection &inj = current.injections[running.index];
    running.due = now + inj.everyMs;
    // An object the instance has not declared yet may still come; the late check reports it.
    const ObjectDesc *desc = p.objects.find(inj.to.object);
    if (!desc)
        return true;
    const int type = desc->valueType();
    const int n = int(running.sent % inj.itemCount());
    const QString where =
        QStringLiteral("%1: injections[%2]: ").arg(current.fileName).arg(inj.index);
    QByteArray value;
    QString why;
    bool ok;
    if (!(desc->kind & ObjectInfo::KindWritable)) {
        ok = false;
        why = QStringLiteral("to: %1 is not an input or setting").arg(inj.to.text());
    } else if (inj.files.isEmpty()) {
        ok = ValueConversion::fromJson(inj.values[n], type, value, &why);
        why = QStringLiteral("values[%1]: ").arg(n) + why;
    } else {
        ok = ValueConversion::fromFile(inj.files[n], type, value);
        why = QStringLiteral("files[%1]: a file can only go to a string or bytes object").arg(n);
    }
    const SetValue message{p.id, desc->objectId, quint8(type), value};
    // The module would take a longer message for a broken stream and drop the connection, and
    // the injection would start over each time it came back.
    if (ok && quint64(message.encode().payload.size()) + 1 > QelPacket::MaxSize) {
        ok = false;
        why = QStringLiteral("%1[%2]: %3 bytes do not fit one message (at most %4 bytes)")
                  .arg(inj.files.isEmpty() ? QStringLiteral("values") : QStringLiteral("files"))
                  .arg(n)
                  .arg(value.size())
                  .arg(QelPacket::MaxSize);
    }
    if (!ok) {
        report(current.instances[running.instance].module, where + why, Source::Flow);
        return false;
    }
    Q_EMIT setValueRequested(p.module, message);
    if (trace)
        trace->write(QStringLiteral("injected"),
                     {{QStringLiteral("to"), inj.to.text()},
                      {QStringLiteral("type"), qz::typeName(type)},
                      {QStringLiteral("value"), TraceWriter::valueJson(type, value)},
                      {QStringLiteral("n"), running.sent}});
    ++running.sent;
    return inj.count == FlowInjection::Forever || running.sent < inj.count;
}

void FlowRuntime::runCheck(int instance)
{
    Placement &p = placements[instance];
    p.checkDue = -1;
    const QList<FlowError> errors = FlowLoader::checkObjects(
        current, current.instances[instance].name, p.objects.idByName.keys());
    for (const FlowError &e : errors)
        report(moduleName(p.module), e.text(), Source::Flow);
}

// A module name that never shows up is most likely misspelt; its instances still wait.
void FlowRuntime::checkModuleNames()
{
    namesCheckDue = -1;
    QSet<QString> named;
    for (const FlowInstance &inst : qAsConst(current.instances)) {
        if (seenModules.contains(inst.module) || named.contains(inst.module))
            continue;
        named.insert(inst.module);
        qCWarning(lcFlow).noquote()
            << QStringLiteral("%1: instances[%2]: module: no module \"%3\" has connected "
                              "within %4 ms; its instances wait for it")
                   .arg(current.fileName)
                   .arg(inst.index)
                   .arg(inst.module)
                   .arg(checkAfterMs);
    }
}

void FlowRuntime::rebuildRoutes()
{
    for (Placement &p : placements)
        p.routes.clear();
    auto resolve = [this](const FlowEndpoint &e, int &instance) -> const ObjectDesc * {
        instance = byName.value(e.instance, -1);
        if (instance < 0 || placements[instance].id == 0)
            return nullptr;
        return placements[instance].objects.find(e.object);
    };
    for (const FlowWire &wire : qAsConst(current.wires)) {
        int fromInstance;
        const ObjectDesc *from = resolve(wire.from, fromInstance);
        if (!from)
            continue;
        QVector<Target> &targets = placements[fromInstance].routes[from->objectId];
        for (int k = 0; k < wire.to.size(); ++k) {
            int toInstance;
            const ObjectDesc *to = resolve(wire.to[k], toInstance);
            if (!to || !(to->kind & ObjectInfo::KindWritable))
                continue;
            targets.append(
                {wire.index, k, wire.to[k].text(), toInstance, to->objectId, to->valueType()});
        }
    }
}

int FlowRuntime::instanceOf(int module, quint16 instanceId) const
{
    const auto it = byInstanceId.constFind(module);
    return it == byInstanceId.constEnd() ? -1 : it->value(instanceId, -1);
}

QString FlowRuntime::endpointText(int instance, quint8 objectId) const
{
    const Objects &objects = placements[instance].objects;
    const auto it = objects.byId.constFind(objectId);
    return current.instances[instance].name + QLatin1Char('.') +
           (it == objects.byId.constEnd() ? QStringLiteral("#%1").arg(objectId) : it->name);
}

void FlowRuntime::report(const QString &module, const QString &text, Source source)
{
    Q_EMIT errorReported(module, text, source);
}

void FlowRuntime::reportOnce(const QString &key, const QString &module, const QString &text,
                             Source source)
{
    if (reported.contains(key))
        return;
    reported.insert(key);
    report(module, text, source);
}
