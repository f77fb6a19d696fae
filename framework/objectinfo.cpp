#include "objectinfo.h"

#include <QMetaType>
#include <QtEndian>

#include <cstring>

ObjectInfo::ObjectInfo()
{
    std::memset(outputBlock, 0, sizeof outputBlock);
}

bool ObjectInfo::doRead(QByteArray &out, const void *value) const
{
    return qz::encodeValue(valueType(), value, out);
}

qint32 ObjectInfo::outputPeriod() const
{
    return qFromLittleEndian<qint32>(outputBlock);
}

void ObjectInfo::setOutputBlock(qint32 period, bool cyclic)
{
    qToLittleEndian<qint32>(period, outputBlock);
    outputBlock[8] = cyclic ? 1 : 0;
}

void ObjectInfo::destroy(ObjectInfo *object)
{
    if (object && object->dispose)
        object->dispose(object);
}

namespace qz {

static void appendLength(QByteArray &out, int n)
{
    char len[4];
    qToLittleEndian<quint32>(quint32(n), len);
    out.append(len, 4);
}

bool encodeValue(int type, const void *value, QByteArray &out)
{
    if (!value)
        return false;
    switch (type) {
    case QMetaType::Bool:
        out.append(char(*static_cast<const bool *>(value) ? 1 : 0));
        return true;
    case QMetaType::Int: {
        char b[4];
        qToLittleEndian<qint32>(*static_cast<const int *>(value), b);
        out.append(b, 4);
        return true;
    }
    case QMetaType::Float: {
        quint32 bits;
        std::memcpy(&bits, value, 4);
        char b[4];
        qToLittleEndian<quint32>(bits, b);
        out.append(b, 4);
        return true;
    }
    case QMetaType::QString: {
        const QByteArray utf8 = static_cast<const QString *>(value)->toUtf8();
        appendLength(out, utf8.size());
        out += utf8;
        return true;
    }
    case QMetaType::QByteArray: {
        const QByteArray &bytes = *static_cast<const QByteArray *>(value);
        appendLength(out, bytes.size());
        out += bytes;
        return true;
    }
    default:
        return false;
    }
}

QByteArray encodeVariant(int type, const QVariant &value)
{
    QByteArray out;
    switch (type) {
    case QMetaType::Bool: {
        const bool v = value.toBool();
        encodeValue(type, &v, out);
        break;
    }
    case QMetaType::Int: {
        const int v = value.toInt();
        encodeValue(type, &v, out);
        break;
    }
    case QMetaType::Float: {
        const float v = value.toFloat();
        encodeValue(type, &v, out);
        break;
    }
    case QMetaType::QString: {
        const QString v = value.toString();
        encodeValue(type, &v, out);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray v = value.toByteArray();
        encodeValue(type, &v, out);
        break;
    }
    default:
        break;
    }
    return out;
}

QVariant decodeValue(int type, const QByteArray &bytes)
{
    const char *d = bytes.constData();
    switch (type) {
    case QMetaType::Bool:
        if (bytes.size() != 1 || (d[0] != 0 && d[0] != 1))
            return QVariant();
        return QVariant(d[0] == 1);
    case QMetaType::Int:
        if (bytes.size() != 4)
            return QVariant();
        return QVariant(int(qFromLittleEndian<qint32>(d)));
    case QMetaType::Float: {
        if (bytes.size() != 4)
            return QVariant();
        const quint32 bits = qFromLittleEndian<quint32>(d);
        float f;
        std::memcpy(&f, &bits, 4);
        return QVariant(f);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        if (bytes.size() < 4)
            return QVariant();
        const quint32 n = qFromLittleEndian<quint32>(d);
        if (n != quint32(bytes.size() - 4))
            return QVariant();
        const QByteArray body = bytes.mid(4);
        if (type == QMetaType::QString)
            return QVariant(QString::fromUtf8(body));
        return QVariant(body);
    }
    default:
        return QVariant();
    }
}

} // namespace qz
