#include "platformprotocol.h"

#include "componentbase.h"
#include "modulebaseqel.h"
#include "objectinfo.h"

namespace PlatformProtocol {

using Reader = QelPacket::Reader;
using Writer = QelPacket::Writer;

namespace {

constexpr int MaxObjects = 256;
constexpr int MaxMeta = 16;

void writeObject(Writer &w, const ObjectDesc &o)
{
    w.u8(o.objectId).str(o.name).u8(o.kind).u8(o.readType).u16(o.readSize).u8(o.writeType);
    w.u16(o.writeSize).u16(o.metaMask).u8(quint8(o.meta.size()));
    for (const auto &m : o.meta)
        w.u8(m.first).bytes(m.second);
}

bool readObject(Reader &r, ObjectDesc &o)
{
    o.objectId = r.u8();
    o.name = r.str();
    o.kind = r.u8();
    o.readType = r.u8();
    o.readSize = r.u16();
    o.writeType = r.u8();
    o.writeSize = r.u16();
    o.metaMask = r.u16();
    const int n = r.u8();
    if (!r.ok() || n > MaxMeta)
        return false;
    o.meta.clear();
    for (int i = 0; i < n && r.ok(); ++i) {
        const quint8 id = r.u8();
        o.meta.append(qMakePair(id, r.bytes()));
    }
    return r.ok() && !o.name.isEmpty();
}

void writeObjects(Writer &w, const QList<ObjectDesc> &objects)
{
    w.u16(quint16(objects.size()));
    for (const ObjectDesc &o : objects)
        writeObject(w, o);
}

bool readObjects(Reader &r, QList<ObjectDesc> &objects)
{
    const int n = r.u16();
    if (!r.ok() || n > MaxObjects)
        return false;
    objects.clear();
    for (int i = 0; i < n; ++i) {
        ObjectDesc o;
        if (!readObject(r, o))
            return false;
        objects.append(o);
    }
    return true;
}

bool finish(const QelPacket &p, quint8 type, const Reader &r)
{
    return p.type == type && r.atEnd();
}

} // namespace

ObjectDesc ObjectDesc::from(const ObjectInfo &object)
{
    ObjectDesc d;
    d.objectId = object.objectId;
    d.name = object.name;
    d.kind = object.kind;
    d.readType = object.readType;
    d.readSize = object.readSize;
    d.writeType = object.writeType;
    d.writeSize = object.writeSize;
    d.metaMask = object.metaMask;
    for (int id = ObjectInfo::MetaMinimum; id <= ObjectInfo::MetaStringList; ++id) {
        if (!(object.metaMask & (1u << (id - 1))))
            continue;
        QByteArray bytes;
        if (object.readMeta(bytes, ObjectInfo::MetaValue(id)))
            d.meta.append(qMakePair(quint8(id), bytes));
    }
    return d;
}

QByteArray ObjectDesc::metaValue(quint8 id) const
{
    for (const auto &m : meta)
        if (m.first == id)
            return m.second;
    return QByteArray();
}

bool ObjectDesc::operator==(const ObjectDesc &o) const
{
    return objectId == o.objectId && name == o.name && kind == o.kind && readType == o.readType &&
           readSize == o.readSize && writeType == o.writeType && writeSize == o.writeSize &&
           metaMask == o.metaMask && meta == o.meta;
}

QelPacket Hello::encode() const
{
    Writer w;
    w.u16(version).str(module).str(icon);
    return QelPacket(QelPacket::Hello, w.data);
}

bool Hello::decode(const QelPacket &p, Hello &out)
{
    Reader r(p.payload);
    out.version = r.u16();
    out.module = r.str();
    out.icon = r.str();
    return finish(p, QelPacket::Hello, r) && !out.module.isEmpty();
}

QelPacket Welcome::encode() const
{
    Writer w;
    w.u16(version).str(server);
    return QelPacket(QelPacket::Welcome, w.data);
}

bool Welcome::decode(const QelPacket &p, Welcome &out)
{
    Reader r(p.payload);
    out.version = r.u16();
    out.server = r.str();
    return finish(p, QelPacket::Welcome, r);
}

KindDesc KindDesc::from(const ComponentBase &prototype)
{
    KindDesc k;
    k.typeId = prototype.typeId;
    k.typeName = prototype.typeName;
    k.icon = prototype.icon;
    k.description = prototype.description;
    for (const ObjectInfo *o : prototype.boundObjects())
        k.objects.append(ObjectDesc::from(*o));
    return k;
}

QList<KindDesc> KindDesc::allOf(const ModuleBaseQel &module)
{
    QList<KindDesc> out;
    const QList<const ComponentBase *> prototypes = module.kinds();
    for (const ComponentBase *proto : prototypes)
        out.append(from(*proto));
    return out;
}

QelPacket KindDesc::encode() const
{
    Writer w;
    w.u32(typeId).str(typeName).str(icon).str(description);
    writeObjects(w, objects);
    return QelPacket(QelPacket::DeclareKind, w.data);
}

bool KindDesc::decode(const QelPacket &p, KindDesc &out)
{
    Reader r(p.payload);
    out.typeId = r.u32();
    out.typeName = r.str();
    out.icon = r.str();
    out.description = r.str();
    return r.ok() && readObjects(r, out.objects) && finish(p, QelPacket::DeclareKind, r) &&
           !out.typeName.isEmpty();
}

QelPacket DeclareDone::encode() const
{
    Writer w;
    w.u16(kindCount);
    return QelPacket(QelPacket::DeclareDone, w.data);
}

bool DeclareDone::decode(const QelPacket &p, DeclareDone &out)
{
    Reader r(p.payload);
    out.kindCount = r.u16();
    return finish(p, QelPacket::DeclareDone, r);
}

QelPacket CreateInstance::encode() const
{
    Writer w;
    w.u32(requestId).u32(typeId).str(name);
    return QelPacket(QelPacket::CreateInstance, w.data);
}

bool CreateInstance::decode(const QelPacket &p, CreateInstance &out)
{
    Reader r(p.payload);
    out.requestId = r.u32();
    out.typeId = r.u32();
    out.name = r.str();
    return finish(p, QelPacket::CreateInstance, r);
}

QelPacket InstanceCreated::encode() const
{
    Writer w;
    w.u32(requestId).u16(instanceId).u32(typeId).str(name);
    writeObjects(w, objects);
    return QelPacket(QelPacket::InstanceCreated, w.data);
}

bool InstanceCreated::decode(const QelPacket &p, InstanceCreated &out)
{
    Reader r(p.payload);
    out.requestId = r.u32();
    out.instanceId = r.u16();
    out.typeId = r.u32();
    out.name = r.str();
    return r.ok() && readObjects(r, out.objects) && finish(p, QelPacket::InstanceCreated, r) &&
           out.instanceId != 0;
}

QelPacket CreateFailed::encode() const
{
    Writer w;
    w.u32(requestId).str(reason);
    return QelPacket(QelPacket::CreateFailed, w.data);
}

bool CreateFailed::decode(const QelPacket &p, CreateFailed &out)
{
    Reader r(p.payload);
    out.requestId = r.u32();
    out.reason = r.str();
    return finish(p, QelPacket::CreateFailed, r);
}

QelPacket InstanceRef::encode() const
{
    Writer w;
    w.u16(instanceId);
    return QelPacket(packetType, w.data);
}

bool InstanceRef::decode(const QelPacket &p, InstanceRef &out)
{
    if (p.type != QelPacket::DestroyInstance && p.type != QelPacket::InstanceDestroyed)
        return false;
    Reader r(p.payload);
    out.packetType = p.type;
    out.instanceId = r.u16();
    return r.atEnd();
}

QelPacket ObjectDeclared::encode() const
{
    Writer w;
    w.u16(instanceId);
    writeObject(w, object);
    return QelPacket(QelPacket::ObjectDeclared, w.data);
}

bool ObjectDeclared::decode(const QelPacket &p, ObjectDeclared &out)
{
    Reader r(p.payload);
    out.instanceId = r.u16();
    return r.ok() && readObject(r, out.object) && finish(p, QelPacket::ObjectDeclared, r);
}

QelPacket ObjectRemoved::encode() const
{
    Writer w;
    w.u16(instanceId).u8(objectId);
    return QelPacket(QelPacket::ObjectRemoved, w.data);
}

bool ObjectRemoved::decode(const QelPacket &p, ObjectRemoved &out)
{
    Reader r(p.payload);
    out.instanceId = r.u16();
    out.objectId = r.u8();
    return finish(p, QelPacket::ObjectRemoved, r);
}

QelPacket SetValue::encode() const
{
    Writer w;
    w.u16(instanceId).u8(objectId).u8(type).bytes(value);
    return QelPacket(QelPacket::SetValue, w.data);
}

bool SetValue::decode(const QelPacket &p, SetValue &out)
{
    Reader r(p.payload);
    out.instanceId = r.u16();
    out.objectId = r.u8();
    out.type = r.u8();
    out.value = r.bytes();
    return finish(p, QelPacket::SetValue, r);
}

QelPacket OutputValue::encode() const
{
    Writer w;
    w.u16(instanceId).u8(objectId).u32(time).u8(type).bytes(value);
    return QelPacket(QelPacket::OutputValue, w.data);
}

bool OutputValue::decode(const QelPacket &p, OutputValue &out)
{
    Reader r(p.payload);
    out.instanceId = r.u16();
    out.objectId = r.u8();
    out.time = r.u32();
    out.type = r.u8();
    out.value = r.bytes();
    return finish(p, QelPacket::OutputValue, r);
}

QelPacket LogLine::encode() const
{
    Writer w;
    w.u16(instanceId).str(line);
    return QelPacket(QelPacket::Log, w.data);
}

bool LogLine::decode(const QelPacket &p, LogLine &out)
{
    Reader r(p.payload);
    out.instanceId = r.u16();
    out.line = r.str();
    return finish(p, QelPacket::Log, r);
}

QelPacket ErrorText::encode() const
{
    Writer w;
    w.str(text);
    return QelPacket(QelPacket::Error, w.data);
}

bool ErrorText::decode(const QelPacket &p, ErrorText &out)
{
    Reader r(p.payload);
    out.text = r.str();
    return finish(p, QelPacket::Error, r);
}

} // namespace PlatformProtocol
