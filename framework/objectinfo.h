#pragma once

#include "brenixtools_export.h"
#include "valuetypes.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// The untyped base of every object: where the framework reads and writes the value, and the
// fields it owns. Components never create it directly, only through QelObject<T>.
class BRENIXTOOLS_EXPORT ObjectInfo
{
public:
    enum Kind : quint8 {
        KindProcess = 0x01,
        KindReadable = 0x02,
        KindWritable = 0x04,
        KindSetting = 0x08,
    };
    static constexpr quint8 Output = KindProcess | KindReadable;
    static constexpr quint8 Input = KindProcess | KindWritable;
    static constexpr quint8 Setting = KindReadable | KindWritable | KindSetting;

    enum MetaValue : int {
        MetaNone = 0,
        MetaMinimum = 1,
        MetaMaximum = 2,
        MetaDefault = 3,
        MetaValue4 = 4,
        MetaText5 = 5,
        MetaDescription = 6,
        MetaUnit = 7,
        MetaText8 = 8,
        MetaOutputBlock = 9,
        MetaStringList = 10,
    };

    ObjectInfo();

    virtual void requestEvent() const {}
    virtual void receiveEvent() {}
    virtual void valueChangeEvent() {}
    virtual bool readMeta(QByteArray &, ObjectInfo::MetaValue) const { return false; }
    virtual bool writeMeta(QByteArray const &, ObjectInfo::MetaValue) { return false; }

    // Appends the value at `value`, encoded by this object's type, to `out`: bool as one byte,
    // int and float as 4 bytes little-endian, QString (UTF-8) and QByteArray with a 32-bit
    // little-endian length in front. A null pointer appends nothing and returns false.
    bool doRead(QByteArray &out, const void *value) const;

    // The type code of the value: the read side's if set, else the write side's.
    int valueType() const { return (kind & KindReadable) ? readType : writeType; }
    int valueSize() const { return (kind & KindReadable) ? readSize : writeSize; }

    // Period (ms) and flag of the output block: an output whose flag is set is sent cyclically.
    qint32 outputPeriod() const;
    bool outputCyclic() const { return outputBlock[8] != 0; }
    void setOutputBlock(qint32 period, bool cyclic);

    void *readPointer = nullptr;
    void *writePointer = nullptr;
    quint8 objectId = 0;
    quint8 kind = 0;
    quint16 metaMask = 0;
    quint8 readType = 0;
    quint8 writeType = 0;
    quint16 readSize = 0;
    quint16 writeSize = 0;
    QString name;
    char outputBlock[12];
    quint32 receiveTime = 0;

    // Frees an object through its real type; there is no virtual destructor.
    void (*dispose)(ObjectInfo *) = nullptr;
    static void destroy(ObjectInfo *object);

protected:
    ~ObjectInfo() = default;
};

// Value codec shared by objects, the module and the server (the types: valuetypes.h).
namespace qz {
BRENIXTOOLS_EXPORT bool encodeValue(int type, const void *value, QByteArray &out);
BRENIXTOOLS_EXPORT QByteArray encodeVariant(int type, const QVariant &value);
// Decodes exactly one value of `type` from `bytes`; an invalid QVariant when the bytes are not
// exactly one such value.
BRENIXTOOLS_EXPORT QVariant decodeValue(int type, const QByteArray &bytes);
} // namespace qz
