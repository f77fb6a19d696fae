#pragma once

#include "objectinfo.h"

#include <QMetaType>
#include <QStringList>

#include <type_traits>

// A named, typed object over storage that the component owns. Header code, so every module
// builds the same copy into itself.
template <typename T> class QelObject : public ObjectInfo
{
    static_assert(std::is_same<T, bool>::value || std::is_same<T, int>::value ||
                      std::is_same<T, float>::value || std::is_same<T, QString>::value ||
                      std::is_same<T, QByteArray>::value,
                  "QelObject holds bool, int, float, QString or QByteArray");

public:
    static constexpr int typeCode() { return QMetaTypeId2<T>::MetaType; }
    static constexpr int typeSize() { return qz::valueTypeSize(typeCode()); }

    QelObject(const QString &objectName, T *storage, quint8 objectKind)
    {
        metaMask |= 0x0100;
        minimum = maximum = defaultValue = value4 = nullptr;
        text5.clear();
        description.clear();
        unit.clear();
        text8.clear();
        stringList.clear();
        if (objectKind & KindReadable) {
            readPointer = storage;
            readType = quint8(typeCode());
            readSize = quint16(typeSize());
        }
        if (objectKind & KindWritable) {
            writePointer = storage;
            writeType = quint8(typeCode());
            writeSize = quint16(typeSize());
        }
        kind = objectKind;
        name = objectName;
        // The object is always deleted through its own type, which dispose captures.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
        dispose = [](ObjectInfo *object) { delete static_cast<QelObject<T> *>(object); };
#pragma GCC diagnostic pop
    }
    QelObject(const QelObject &) = delete;
    QelObject &operator=(const QelObject &) = delete;

    void setMinimum(const T &v)
    {
        setTyped(minimum, v, 0x0001);
    }
    void setMaximum(const T &v)
    {
        setTyped(maximum, v, 0x0002);
    }
    void setDefault(const T &v)
    {
        setTyped(defaultValue, v, 0x0004);
    }
    void setDescription(const QString &text)
    {
        description = text;
        metaMask |= 0x0020;
    }
    void setUnit(const QString &text)
    {
        unit = text;
        metaMask |= 0x0040;
    }

    bool readMeta(QByteArray &out, ObjectInfo::MetaValue id) const override
    {
        switch (id) {
        case MetaMinimum:
            return doRead(out, minimum);
        case MetaMaximum:
            return doRead(out, maximum);
        case MetaDefault:
            return doRead(out, defaultValue);
        case MetaValue4:
            return doRead(out, value4);
        case MetaText5:
            out += text5.toUtf8();
            return true;
        case MetaDescription:
            out += description.toUtf8();
            return true;
        case MetaUnit:
            out += unit.toUtf8();
            return true;
        case MetaText8:
            out += text8.toUtf8();
            return true;
        case MetaOutputBlock:
            out.append(outputBlock, int(sizeof outputBlock));
            return true;
        case MetaStringList:
            out += stringList.join(QLatin1Char(',')).toUtf8();
            return true;
        default:
            return false;
        }
    }

    T *minimum;
    T *maximum;
    T *defaultValue;
    T *value4;
    QString text5;
    QString description;
    QString unit;
    QString text8;
    QStringList stringList;

private:
    ~QelObject()
    {
        delete minimum;
        delete maximum;
        delete defaultValue;
        delete value4;
    }
    void setTyped(T *&slot, const T &v, quint16 bit)
    {
        delete slot;
        slot = new T(v);
        metaMask |= bit;
    }
};
