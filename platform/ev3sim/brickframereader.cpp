#include "brickframereader.h"

#include <QtEndian>

BrickFrameReader::Result BrickFrameReader::next(QByteArray *out)
{
    if (buffer.size() < 2)
        return NeedMore;
    const int length = qFromLittleEndian<quint16>(buffer.constData());
    if (length < 5) {
        *out = takeAll();
        return BadLength;
    }
    if (buffer.size() < 2 + length)
        return NeedMore;
    *out = buffer.left(2 + length);
    buffer.remove(0, 2 + length);
    return Frame;
}

QByteArray BrickFrameReader::takeAll()
{
    QByteArray all;
    all.swap(buffer);
    return all;
}

void BrickFrameReader::keepLast(int count)
{
    if (buffer.size() > count)
        buffer.remove(0, buffer.size() - count);
}
