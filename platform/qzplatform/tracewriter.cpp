#include "tracewriter.h"

#include "objectinfo.h"
#include "valueconversion.h"

#include <QCryptographicHash>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QByteArray compact(const QJsonValue &v)
{
    // QJsonDocument only serialises containers; the value is cut back out of a one-item list.
    const QByteArray list = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return list.mid(1, list.size() - 2);
}

} // namespace

TraceWriter::TraceWriter(QIODevice *out) : out(out)
{
    clock.start();
}

void TraceWriter::write(const QString &event, const Fields &fields)
{
    QByteArray text = line(clock.elapsed(), event, fields);
    text += '\n';
    out->write(text);
    if (auto *file = qobject_cast<QFileDevice *>(out))
        file->flush();
}

QByteArray TraceWriter::line(qint64 t, const QString &event, const Fields &fields)
{
    QByteArray text = "{\"t\":" + QByteArray::number(t) + ",\"event\":" + compact(event);
    for (const auto &field : fields)
        text += ',' + compact(field.first) + ':' + compact(field.second);
    return text + '}';
}

QJsonValue TraceWriter::valueJson(int type, const QByteArray &encoded)
{
    const QVariant v = qz::decodeValue(type, encoded);
    if (!v.isValid())
        return QJsonValue();
    switch (type) {
    case ValueConversion::Bool:
        return v.toBool();
    case ValueConversion::Int:
        return v.toInt();
    case ValueConversion::Float:
        return shortestFloat(v.toFloat());
    case ValueConversion::String:
        return v.toString();
    case ValueConversion::Bytes: {
        const QByteArray bytes = v.toByteArray();
        return QJsonObject{
            {QStringLiteral("length"), bytes.size()},
            {QStringLiteral("sha256"),
             QString::fromLatin1(
                 QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}};
    }
    default:
        return QJsonValue();
    }
}

double TraceWriter::shortestFloat(float f)
{
    // JSON has no NaN or infinity; the trace shows them as null.
    if (!std::isfinite(f))
        return std::nan("");
    for (int digits = 6; digits < 9; ++digits) {
        const double d = QString::number(double(f), 'g', digits).toDouble();
        if (float(d) == f)
            return d;
    }
    return double(f);
}
