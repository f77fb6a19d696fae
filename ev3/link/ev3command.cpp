#include "ev3command.h"

#include <QtEndian>

void Ev3Command::addOpCode(OP op)
{
    body.append(char(op));
}

void Ev3Command::addParameter(signed char value)
{
    body.append(char(0x81));
    body.append(char(value));
}

void Ev3Command::addParameter(short value)
{
    char bytes[2];
    qToLittleEndian<qint16>(value, bytes);
    body.append(char(0x82));
    body.append(bytes, sizeof bytes);
}

void Ev3Command::addParameter(int value)
{
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    body.append(char(0x83));
    body.append(bytes, sizeof bytes);
}

QByteArray Ev3Command::frame(const QByteArray &body, bool noReply)
{
    // Only the length's low byte is written: no body of ours comes near 250 bytes.
    Q_ASSERT(body.size() <= 250);
    QByteArray frame;
    frame.reserve(7 + body.size());
    frame.append(char(body.size() + 5));
    frame.append(3, '\0');
    frame.append(char(noReply ? 0x80 : 0x00));
    frame.append(2, '\0');
    frame.append(body);
    return frame;
}
