#include "qelpacket.h"

#include <QtEndian>

QByteArray QelPacket::frame() const
{
    QByteArray out;
    out.reserve(5 + payload.size());
    char len[4];
    qToLittleEndian<quint32>(quint32(1 + payload.size()), len);
    out.append(len, 4);
    out.append(char(type));
    out += payload;
    return out;
}

QelPacket::Writer &QelPacket::Writer::u8(quint8 v)
{
    data.append(char(v));
    return *this;
}

QelPacket::Writer &QelPacket::Writer::u16(quint16 v)
{
    char b[2];
    qToLittleEndian<quint16>(v, b);
    data.append(b, 2);
    return *this;
}

QelPacket::Writer &QelPacket::Writer::u32(quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    data.append(b, 4);
    return *this;
}

QelPacket::Writer &QelPacket::Writer::i32(qint32 v)
{
    return u32(quint32(v));
}

QelPacket::Writer &QelPacket::Writer::bytes(const QByteArray &v)
{
    u32(quint32(v.size()));
    data += v;
    return *this;
}

QelPacket::Writer &QelPacket::Writer::str(const QString &v)
{
    return bytes(v.toUtf8());
}

bool QelPacket::Reader::take(int n)
{
    if (!good || n < 0 || data.size() - pos < n) {
        good = false;
        return false;
    }
    return true;
}

quint8 QelPacket::Reader::u8()
{
    if (!take(1))
        return 0;
    return quint8(data.at(pos++));
}

quint16 QelPacket::Reader::u16()
{
    if (!take(2))
        return 0;
    const quint16 v = qFromLittleEndian<quint16>(data.constData() + pos);
    pos += 2;
    return v;
}

quint32 QelPacket::Reader::u32()
{
    if (!take(4))
        return 0;
    const quint32 v = qFromLittleEndian<quint32>(data.constData() + pos);
    pos += 4;
    return v;
}

qint32 QelPacket::Reader::i32()
{
    return qint32(u32());
}

QByteArray QelPacket::Reader::bytes()
{
    const quint32 n = u32();
    if (!good || n > quint32(data.size() - pos)) {
        good = false;
        return QByteArray();
    }
    const QByteArray v = data.mid(pos, int(n));
    pos += int(n);
    return v;
}

QString QelPacket::Reader::str()
{
    return QString::fromUtf8(bytes());
}

void QelPacket::Decoder::feed(const QByteArray &bytes)
{
    if (failed())
        return;
    // Drop what has been consumed before growing the buffer, so it never holds more than one
    // partial packet plus the new bytes.
    if (pos > 0) {
        buffer.remove(0, pos);
        pos = 0;
    }
    buffer += bytes;
}

std::optional<QelPacket> QelPacket::Decoder::next()
{
    if (failed() || buffer.size() - pos < 4)
        return std::nullopt;
    const quint32 len = qFromLittleEndian<quint32>(buffer.constData() + pos);
    if (len == 0 || len > MaxSize) {
        error = QStringLiteral("bad frame length %1").arg(len);
        buffer.clear();
        pos = 0;
        return std::nullopt;
    }
    if (quint32(buffer.size() - pos - 4) < len)
        return std::nullopt;
    QelPacket p(quint8(buffer.at(pos + 4)), buffer.mid(pos + 5, int(len) - 1));
    pos += 4 + int(len);
    if (pos == buffer.size()) {
        buffer.clear();
        pos = 0;
    }
    return p;
}

void QelPacket::Decoder::reset()
{
    buffer.clear();
    pos = 0;
    error.clear();
}
