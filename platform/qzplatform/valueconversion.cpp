#include "valueconversion.h"

#include "objectinfo.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace ValueConversion {

namespace {

bool isNumeric(int type)
{
    return type == Bool || type == Int || type == Float;
}

// The bytes hold exactly one value of `type`; checked before anything is forwarded, so that a
// module's malformed value never travels on.
bool wellFormed(int type, const QByteArray &bytes)
{
    switch (type) {
    case Bool:
        return bytes.size() == 1 && (bytes.at(0) == 0 || bytes.at(0) == 1);
    case Int:
    case Float:
        return bytes.size() == 4;
    case String:
    case Bytes:
        return bytes.size() >= 4 &&
               qFromLittleEndian<quint32>(bytes.constData()) == quint32(bytes.size() - 4);
    default:
        return false;
    }
}

double numericValue(int type, const QByteArray &bytes)
{
    if (type == Bool)
        return bytes.at(0) != 0 ? 1.0 : 0.0;
    if (type == Int)
        return qFromLittleEndian<qint32>(bytes.constData());
    const quint32 raw = qFromLittleEndian<quint32>(bytes.constData());
    float f;
    memcpy(&f, &raw, sizeof f);
    return f;
}

qint32 toInt(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    if (r >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (r <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(r);
}

QByteArray encodeNumber(int type, double v)
{
    switch (type) {
    case Bool: {
        const bool b = !std::isnan(v) && v != 0.0;
        return qz::encodeVariant(Bool, QVariant(b));
    }
    case Int:
        return qz::encodeVariant(Int, QVariant(toInt(v)));
    default:
        return qz::encodeVariant(Float, QVariant(float(v)));
    }
}

} // namespace

bool convertible(int from, int to)
{
    if (isNumeric(from) && isNumeric(to))
        return true;
    return qz::isValueType(from) && from == to;
}

bool convert(int from, const QByteArray &bytes, int to, QByteArray &out)
{
    if (!convertible(from, to) || !wellFormed(from, bytes))
        return false;
    if (from == to) {
        out = bytes;
        return true;
    }
    out = encodeNumber(to, numericValue(from, bytes));
    return true;
}

bool jsonFits(const QJsonValue &value, int type)
{
    QByteArray ignored;
    return fromJson(value, type, ignored);
}

bool fromJson(const QJsonValue &value, int type, QByteArray &out, QString *why)
{
    auto fail = [&](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const QString wanted = qz::typeName(type);
    switch (type) {
    case Bool:
    case Int:
    case Float: {
        double v;
        if (value.isBool())
            v = value.toBool() ? 1.0 : 0.0;
        else if (value.isDouble())
            v = value.toDouble();
        else
            return fail(QStringLiteral("a %1 needs true, false or a number").arg(wanted));
        if (type == Int && (v > double(std::numeric_limits<qint32>::max()) + 0.5 ||
                            v < double(std::numeric_limits<qint32>::min()) - 0.5))
            return fail(QStringLiteral("%1 is out of the int range").arg(v));
        out = encodeNumber(type, v);
        return true;
    }
    case String:
    case Bytes:
        if (!value.isString())
            return fail(QStringLiteral("a %1 needs a JSON string").arg(wanted));
        out = type == String ? qz::encodeVariant(String, QVariant(value.toString()))
                             : qz::encodeVariant(Bytes, QVariant(value.toString().toUtf8()));
        return true;
    default:
        return fail(QStringLiteral("objects of type code %1 take no values").arg(type));
    }
}

bool fromFile(const QByteArray &contents, int type, QByteArray &out)
{
    if (type == Bytes) {
        out = qz::encodeVariant(Bytes, QVariant(contents));
        return true;
    }
    if (type == String) {
        out = qz::encodeVariant(String, QVariant(QString::fromUtf8(contents)));
        return true;
    }
    return false;
}

} // namespace ValueConversion
