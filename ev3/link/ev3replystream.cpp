#include "ev3replystream.h"

#include <QtEndian>

float Ev3ReplyStream::Reply::value() const
{
    if (globals.size() < 4)
        return 0.0f;
    return qFromLittleEndian<float>(globals.constData());
}

Ev3ReplyStream::Result Ev3ReplyStream::feed(const QByteArray &bytes)
{
    Result result;
    buffer += bytes;
    int pos = 0;
    while (buffer.size() - pos >= 2) {
        const auto *data = reinterpret_cast<const uchar *>(buffer.constData()) + pos;
        const int length = qFromLittleEndian<quint16>(data);
        if (length < MinLength || length > longest) {
            result.droppedBytes = buffer.size() - pos;
            buffer.clear();
            return result;
        }
        if (buffer.size() - pos < 2 + length)
            break;
        Reply reply;
        reply.counter = qFromLittleEndian<quint16>(data + 2);
        reply.type = data[4];
        reply.globals = buffer.mid(pos + 5, length - 3);
        result.replies.append(reply);
        pos += 2 + length;
    }
    buffer.remove(0, pos);
    return result;
}
