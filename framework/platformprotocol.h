#pragma once

#include "brenixtools_export.h"
#include "qelpacket.h"

#include <QList>
#include <QPair>
#include <QString>

class ComponentBase;
class ModuleBaseQel;
class ObjectInfo;

// The messages of the platform protocol (docs/platform-protocol.md), shared by the module side
// and the server. Each encode() gives one packet; each decode() accepts exactly one well-formed
// payload of its type and nothing else.
namespace PlatformProtocol {

constexpr quint16 Version = 1;

struct BRENIXTOOLS_EXPORT ObjectDesc
{
    quint8 objectId = 0;
    QString name;
    quint8 kind = 0;
    quint8 readType = 0;
    quint16 readSize = 0;
    quint8 writeType = 0;
    quint16 writeSize = 0;
    quint16 metaMask = 0;
    QList<QPair<quint8, QByteArray>> meta; // (metadata id, readMeta bytes), ids ascending

    static ObjectDesc from(const ObjectInfo &object);
    int valueType() const { return (kind & 0x02) ? readType : writeType; }
    QByteArray metaValue(quint8 id) const;
    bool hasMeta(quint8 id) const { return id >= 1 && id <= 16 && (metaMask >> (id - 1)) & 1; }
    bool operator==(const ObjectDesc &o) const;
};

struct BRENIXTOOLS_EXPORT Hello
{
    quint16 version = Version;
    QString module;
    QString icon;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, Hello &out);
};

struct BRENIXTOOLS_EXPORT Welcome
{
    quint16 version = Version;
    QString server;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, Welcome &out);
};

struct BRENIXTOOLS_EXPORT KindDesc
{
    quint32 typeId = 0;
    QString typeName;
    QString icon;
    QString description;
    QList<ObjectDesc> objects;

    // A kind as its prototype describes it, objects in binding order.
    static KindDesc from(const ComponentBase &prototype);
    // Every kind of a module, as ModuleBaseQel::kinds() lists them.
    static QList<KindDesc> allOf(const ModuleBaseQel &module);
    QelPacket encode() const;
    static bool decode(const QelPacket &p, KindDesc &out);
};

struct BRENIXTOOLS_EXPORT DeclareDone
{
    quint16 kindCount = 0;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, DeclareDone &out);
};

struct BRENIXTOOLS_EXPORT CreateInstance
{
    quint32 requestId = 0;
    quint32 typeId = 0;
    QString name;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, CreateInstance &out);
};

struct BRENIXTOOLS_EXPORT InstanceCreated
{
    quint32 requestId = 0;
    quint16 instanceId = 0;
    quint32 typeId = 0;
    QString name;
    QList<ObjectDesc> objects;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, InstanceCreated &out);
};

struct BRENIXTOOLS_EXPORT CreateFailed
{
    quint32 requestId = 0;
    QString reason;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, CreateFailed &out);
};

// DestroyInstance (server to module) and InstanceDestroyed (module to server).
struct BRENIXTOOLS_EXPORT InstanceRef
{
    quint8 packetType = QelPacket::DestroyInstance;
    quint16 instanceId = 0;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, InstanceRef &out);
};

struct BRENIXTOOLS_EXPORT ObjectDeclared
{
    quint16 instanceId = 0;
    ObjectDesc object;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, ObjectDeclared &out);
};

struct BRENIXTOOLS_EXPORT ObjectRemoved
{
    quint16 instanceId = 0;
    quint8 objectId = 0;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, ObjectRemoved &out);
};

struct BRENIXTOOLS_EXPORT SetValue
{
    quint16 instanceId = 0;
    quint8 objectId = 0;
    quint8 type = 0;
    QByteArray value; // encoded as ObjectInfo::doRead does
    QelPacket encode() const;
    static bool decode(const QelPacket &p, SetValue &out);
};

struct BRENIXTOOLS_EXPORT OutputValue
{
    quint16 instanceId = 0;
    quint8 objectId = 0;
    quint32 time = 0;
    quint8 type = 0;
    QByteArray value;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, OutputValue &out);
};

struct BRENIXTOOLS_EXPORT LogLine
{
    quint16 instanceId = 0; // 0: the module itself
    QString line;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, LogLine &out);
};

struct BRENIXTOOLS_EXPORT ErrorText
{
    QString text;
    QelPacket encode() const;
    static bool decode(const QelPacket &p, ErrorText &out);
};

} // namespace PlatformProtocol
