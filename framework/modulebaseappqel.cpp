#include "modulebaseappqel.h"

#include "platformprotocol.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcConnection, "framework.connection")

using namespace PlatformProtocol;

namespace {
constexpr int CyclicTickMs = 10;

quint32 outputKey(quint16 instance, quint8 object)
{
    return (quint32(instance) << 8) | object;
}
} // namespace

ModuleBaseAppQel::ModuleBaseAppQel(const QString &name, const QString &ip, const QString &port,
                                   QObject *parent)
    : ModuleBaseQel(name, parent), ip(ip), port(port), socket(new QTcpSocket(this)),
      flushTimer(new QTimer(this)), cyclicTimer(new QTimer(this))
{
    monotonic.start();
    setCyclicClock(nullptr);
    flushTimer->setSingleShot(true);
    flushTimer->setInterval(0);
    connect(flushTimer, &QTimer::timeout, this, &ModuleBaseAppQel::work);
    cyclicTimer->setInterval(CyclicTickMs);
    connect(cyclicTimer, &QTimer::timeout, this, &ModuleBaseAppQel::sendCyclic);

    connect(socket, &QTcpSocket::connected, this, [this] {
        // Values are small packets; without this Nagle holds each one back for an ACK.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        linkUp = true;
        announce();
    });
    connect(socket, &QTcpSocket::readyRead, this, &ModuleBaseAppQel::receiveData);
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { dropConnection(QStringLiteral("server closed the connection")); });
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(socket, &QAbstractSocket::errorOccurred, this,
#else
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error), this,
#endif
            [this](QAbstractSocket::SocketError) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    qCWarning(lcConnection).noquote()
                        << this->name() + QStringLiteral(": cannot connect to ") + this->ip +
                               QLatin1Char(':') + this->port + QStringLiteral(": ") +
                               socket->errorString();
            });
}

ModuleBaseAppQel::~ModuleBaseAppQel()
{
    // Instances go first, while the connection can still tell the server.
    socket->disconnect(this);
    destroyAllComponents();
    socket->abort();
}

void ModuleBaseAppQel::tryConnect()
{
    if (socket->state() != QAbstractSocket::UnconnectedState)
        return;
    bool ok = false;
    const quint16 portNumber = port.toUShort(&ok);
    if (!ok || portNumber == 0) {
        qCWarning(lcConnection).noquote()
            << name() + QStringLiteral(": invalid server port \"") + port + QLatin1Char('"');
        return;
    }
    decoder.reset();
    helloDone = false;
    socket->connectToHost(ip, portNumber);
}

void ModuleBaseAppQel::setServerAddress(const QString &newIp, const QString &newPort)
{
    ip = newIp;
    port = newPort;
}

bool ModuleBaseAppQel::isConnected() const
{
    return socket->state() == QAbstractSocket::ConnectedState && helloDone;
}

void ModuleBaseAppQel::setCyclicClock(std::function<qint64()> clock)
{
    if (clock)
        cyclicClock = std::move(clock);
    else
        cyclicClock = [this] { return monotonic.elapsed(); };
}

void ModuleBaseAppQel::start()
{
    tryConnect();
}

bool ModuleBaseAppQel::isActive() const
{
    return isConnected();
}

void ModuleBaseAppQel::work()
{
    sendDeclarations();
    const auto pending = touched;
    touched.clear();
    touchedKeys.clear();
    for (const auto &t : pending) {
        ComponentBase *c = component(t.first);
        ObjectInfo *o = c ? c->objectById(t.second) : nullptr;
        if (o)
            sendOutput(c, o);
    }
}

static QJsonValue metaJson(const ObjectDesc &d, quint8 id, const QByteArray &bytes)
{
    switch (id) {
    case ObjectInfo::MetaMinimum:
    case ObjectInfo::MetaMaximum:
    case ObjectInfo::MetaDefault:
    case ObjectInfo::MetaValue4:
        return QJsonValue::fromVariant(qz::decodeValue(d.valueType(), bytes));
    case ObjectInfo::MetaOutputBlock:
        return QString::fromLatin1(bytes.toHex(' '));
    default:
        return QString::fromUtf8(bytes);
    }
}

QJsonObject ModuleBaseAppQel::getJsonConfig() const
{
    static const char *const metaNames[] = {"",       "minimum",     "maximum",     "default",
                                            "value4", "text5",       "description", "unit",
                                            "text8",  "outputBlock", "stringList"};
    QJsonArray kinds;
    const QList<KindDesc> declared = KindDesc::allOf(*this);
    for (const KindDesc &k : declared) {
        QJsonArray objects;
        for (const ObjectDesc &d : k.objects) {
            QJsonObject meta;
            for (const auto &m : d.meta)
                meta.insert(QLatin1String(metaNames[m.first]), metaJson(d, m.first, m.second));
            const QString kind = d.kind == ObjectInfo::Output  ? QStringLiteral("output")
                                 : d.kind == ObjectInfo::Input ? QStringLiteral("input")
                                 : d.kind == ObjectInfo::Setting
                                     ? QStringLiteral("setting")
                                     : QStringLiteral("0x%1").arg(d.kind, 2, 16, QLatin1Char('0'));
            objects.append(QJsonObject{{"name", d.name},
                                       {"id", d.objectId},
                                       {"kind", kind},
                                       {"type", qz::typeName(d.valueType())},
                                       {"meta", meta}});
        }
        kinds.append(
            QJsonObject{{"typeId", QStringLiteral("0x%1").arg(k.typeId, 8, 16, QLatin1Char('0'))},
                        {"typeName", k.typeName},
                        {"icon", k.icon},
                        {"description", k.description},
                        {"objects", objects}});
    }
    return QJsonObject{{"module", name()}, {"icon", icon()}, {"kinds", kinds}};
}

void ModuleBaseAppQel::sendPacket(const QelPacket &packet)
{
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->write(packet.frame());
}

void ModuleBaseAppQel::receiveData()
{
    decoder.feed(socket->readAll());
    while (auto packet = decoder.next()) {
        handlePacket(*packet);
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
    if (decoder.failed()) {
        dropConnection(QStringLiteral("bad data from the server: ") + decoder.errorText());
        socket->abort();
    }
}

void ModuleBaseAppQel::handlePacket(const QelPacket &packet)
{
    auto bad = [&] {
        dropConnection(QStringLiteral("malformed packet of type 0x%1 from the server")
                           .arg(packet.type, 2, 16, QLatin1Char('0')));
        socket->abort();
    };
    switch (packet.type) {
    case QelPacket::Welcome: {
        Welcome w;
        if (!Welcome::decode(packet, w))
            return bad();
        helloDone = true;
        qCInfo(lcConnection).noquote()
            << name() + QStringLiteral(": connected to ") + ip + QLatin1Char(':') + port;
        Q_EMIT connectedToServer();
        return;
    }
    case QelPacket::CreateInstance: {
        CreateInstance m;
        if (!CreateInstance::decode(packet, m))
            return bad();
        creating = true;
        const quint16 id = createComponent(m.typeId, m.name);
        creating = false;
        const auto held = heldLines;
        heldLines.clear();
        ComponentBase *c = component(id);
        if (!c) {
            sendPacket(CreateFailed{m.requestId, QStringLiteral("unknown type id")}.encode());
            // An instance that went during its creation: its lines stay the module's.
            for (const auto &line : held)
                sendPacket(LogLine{0, line.second}.encode());
            return;
        }
        InstanceCreated reply;
        reply.requestId = m.requestId;
        reply.instanceId = id;
        reply.typeId = m.typeId;
        reply.name = c->instanceName;
        for (const ObjectInfo *o : c->boundObjects())
            reply.objects.append(ObjectDesc::from(*o));
        sendPacket(reply.encode());
        announced.insert(id);
        for (const auto &line : held)
            sendPacket(LogLine{line.first == id ? id : quint16(0), line.second}.encode());
        updateCyclicTimers();
        return;
    }
    case QelPacket::DestroyInstance: {
        InstanceRef m;
        if (!InstanceRef::decode(packet, m))
            return bad();
        if (!component(m.instanceId))
            return;
        destroyComponent(m.instanceId);
        announced.remove(m.instanceId);
        sendPacket(InstanceRef{QelPacket::InstanceDestroyed, m.instanceId}.encode());
        updateCyclicTimers();
        return;
    }
    case QelPacket::SetValue: {
        SetValue m;
        if (!SetValue::decode(packet, m))
            return bad();
        receiveEncoded(m.instanceId, m.objectId, m.type, m.value);
        return;
    }
    case QelPacket::Error: {
        ErrorText m;
        if (!ErrorText::decode(packet, m))
            return bad();
        qCWarning(lcConnection).noquote() << name() + QStringLiteral(": server: ") + m.text;
        return;
    }
    default:
        return bad();
    }
}

void ModuleBaseAppQel::announce()
{
    sendPacket(Hello{Version, name(), icon()}.encode());
    const QList<KindDesc> kinds = KindDesc::allOf(*this);
    for (const KindDesc &k : kinds)
        sendPacket(k.encode());
    sendPacket(DeclareDone{quint16(kinds.size())}.encode());
}

void ModuleBaseAppQel::dropConnection(const QString &reason)
{
    if (!linkUp)
        return;
    linkUp = false;
    const bool wasOpen = helloDone;
    qCWarning(lcConnection).noquote() << name() + QStringLiteral(": ") + reason;
    helloDone = false;
    touched.clear();
    touchedKeys.clear();
    undeclared.clear();
    undeclaredKeys.clear();
    // The server forgets this module's instances with the connection and makes them again
    // when it comes back, so they go here too.
    announced.clear();
    cyclicTimer->stop();
    cyclic.clear();
    destroyAllComponents();
    if (wasOpen)
        Q_EMIT disconnectedFromServer();
}

void ModuleBaseAppQel::sendOutput(ComponentBase *component, ObjectInfo *object)
{
    if (!isConnected() || !announced.contains(component->instanceId))
        return;
    if (!(object->kind & ObjectInfo::KindReadable) || !object->readPointer)
        return;
    // The server learns of an object before any of its values.
    if (!undeclared.isEmpty())
        sendDeclarations();
    OutputValue m;
    m.instanceId = component->instanceId;
    m.objectId = object->objectId;
    m.time = clock();
    m.type = object->readType;
    if (!object->doRead(m.value, object->readPointer))
        return;
    sendPacket(m.encode());
}

void ModuleBaseAppQel::outputTouched(ComponentBase *component, ObjectInfo *object)
{
    if (!isConnected())
        return;
    const quint32 key = outputKey(component->instanceId, object->objectId);
    if (touchedKeys.contains(key))
        return;
    touchedKeys.insert(key);
    touched.append(qMakePair(component->instanceId, object->objectId));
    if (!flushTimer->isActive())
        flushTimer->start();
}

void ModuleBaseAppQel::outputSent(ComponentBase *component, ObjectInfo *object)
{
    sendOutput(component, object);
}

void ModuleBaseAppQel::objectInfoChanged(ComponentBase *component, ObjectInfo *object)
{
    if (!isConnected() || !announced.contains(component->instanceId))
        return;
    const quint32 key = outputKey(component->instanceId, object->objectId);
    if (undeclaredKeys.contains(key))
        return;
    undeclaredKeys.insert(key);
    undeclared.append(qMakePair(component->instanceId, object->objectId));
    if (!flushTimer->isActive())
        flushTimer->start();
}

void ModuleBaseAppQel::sendDeclarations()
{
    if (undeclared.isEmpty())
        return;
    const auto pending = undeclared;
    undeclared.clear();
    undeclaredKeys.clear();
    for (const auto &u : pending) {
        ComponentBase *c = component(u.first);
        ObjectInfo *o = c ? c->objectById(u.second) : nullptr;
        if (o && announced.contains(u.first))
            sendPacket(ObjectDeclared{u.first, ObjectDesc::from(*o)}.encode());
    }
    updateCyclicTimers();
}

void ModuleBaseAppQel::objectUnbound(ComponentBase *component, quint8 objectId)
{
    if (!isConnected() || !announced.contains(component->instanceId))
        return;
    // An object bound and dropped within one pass is never declared; the server ignores the
    // removal of an object it does not know.
    const quint32 key = outputKey(component->instanceId, objectId);
    if (undeclaredKeys.remove(key))
        undeclared.removeOne(qMakePair(component->instanceId, objectId));
    sendPacket(ObjectRemoved{component->instanceId, objectId}.encode());
    cyclic.remove(key);
}

void ModuleBaseAppQel::componentLog(ComponentBase *component, const QString &line)
{
    ModuleBaseQel::componentLog(component, line);
    if (!isConnected())
        return;
    // A line written in onCreate waits until InstanceCreated has told the server the instance.
    if (creating && component && component->instanceId != 0 &&
        !announced.contains(component->instanceId)) {
        heldLines.append(qMakePair(component->instanceId, line));
        return;
    }
    sendPacket(LogLine{component ? component->instanceId : quint16(0), line}.encode());
}

void ModuleBaseAppQel::updateCyclicTimers()
{
    QHash<quint32, qint32> periods;
    for (quint16 id : qAsConst(announced)) {
        ComponentBase *c = component(id);
        if (!c)
            continue;
        for (const ObjectInfo *o : c->boundObjects()) {
            if (!(o->kind & ObjectInfo::KindReadable) || !o->outputCyclic() ||
                o->outputPeriod() <= 0)
                continue;
            periods.insert(outputKey(id, o->objectId), o->outputPeriod());
        }
    }
    cyclic.setOutputs(periods, cyclicClock());
    if (cyclic.isEmpty())
        cyclicTimer->stop();
    else if (!cyclicTimer->isActive())
        cyclicTimer->start();
}

void ModuleBaseAppQel::sendCyclic()
{
    const QList<quint32> due = cyclic.takeDue(cyclicClock());
    for (quint32 key : due) {
        ComponentBase *c = component(quint16(key >> 8));
        ObjectInfo *o = c ? c->objectById(quint8(key & 0xFF)) : nullptr;
        if (o)
            sendOutput(c, o);
    }
}
