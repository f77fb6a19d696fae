#include "ev3frames.h"

#include "ev3command.h"
#include "ev3replystream.h"

#include <QtEndian>

#include <cmath>
#include <limits>

namespace Ev3Frames {

namespace {

void putLow16(QByteArray &frame, int offset, int value)
{
    frame[offset] = char(value & 0xFF);
    frame[offset + 1] = char((value >> 8) & 0xFF);
}

} // namespace

int truncated(float value)
{
    if (std::isnan(value))
        return 0;
    // 2^31 is exact in float; every float below it and above -2^31 converts without overflow.
    constexpr float limit = 2147483648.0f;
    if (value >= limit)
        return std::numeric_limits<int>::max();
    if (value <= -limit)
        return std::numeric_limits<int>::min();
    return int(value);
}

QByteArray motorPowerBody(quint8 mask, int power, bool reverse, bool speedControl)
{
    Ev3Command command;
    command.addOpCode(Ev3Command::opOUTPUT_POLARITY);
    command.addParameter(static_cast<signed char>(0));
    command.addParameter(static_cast<signed char>(mask));
    command.addParameter(static_cast<signed char>(reverse ? 1 : -1));
    command.addOpCode(speedControl ? Ev3Command::opOUTPUT_SPEED : Ev3Command::opOUTPUT_POWER);
    command.addParameter(static_cast<signed char>(0));
    command.addParameter(static_cast<signed char>(mask));
    command.addParameter(static_cast<signed char>(qBound(-100, power, 100)));
    return command.body;
}

QByteArray motorStartBody(quint8 mask)
{
    Ev3Command command;
    command.addOpCode(Ev3Command::opOUTPUT_START);
    command.addParameter(static_cast<signed char>(0));
    command.addParameter(static_cast<signed char>(mask));
    return command.body;
}

QByteArray motorStopBody(quint8 mask)
{
    Ev3Command command;
    command.addOpCode(Ev3Command::opOUTPUT_STOP);
    command.addParameter(static_cast<signed char>(0));
    command.addParameter(static_cast<signed char>(mask));
    command.addParameter(static_cast<signed char>(1)); // brake
    return command.body;
}

QByteArray sensorReadTemplate()
{
    // Length 13, counter, reply wanted, 4 global bytes, opINPUT_DEVICE READY_SI, layer 0,
    // port, keep the type, mode, one value, into global byte 0.
    return QByteArray::fromHex("0D 00 00 00 00 04 00 99 1D 00 00 00 00 01 60");
}

quint8 wirePort(int port)
{
    return quint8(qBound(1, port, 4) - 1);
}

void completeSensorRead(QByteArray &frame, quint16 counter, int port, int mode)
{
    Q_ASSERT(frame.size() == SensorReadSize);
    putLow16(frame, 2, counter);
    frame[10] = char(wirePort(port));
    frame[12] = char(mode & 0xFF);
}

QByteArray gyroRead(quint16 counter, int port)
{
    // Length 14, counter, reply wanted, 8 global bytes, READY_SI layer 0, port, keep the
    // type, mode 3, two values into global bytes 0 and 4.
    QByteArray frame = QByteArray::fromHex("0E 00 00 00 00 08 00 99 1D 00 00 00 03 02 60 64");
    putLow16(frame, 2, counter);
    frame[10] = char(wirePort(port));
    return frame;
}

QByteArray lightRead(quint16 counter, int port, bool ambient)
{
    QByteArray frame = sensorReadTemplate();
    completeSensorRead(frame, counter, port, ambient ? 1 : 0);
    return frame;
}

QByteArray rotationRead(quint16 counter, int outputPort)
{
    // Length 21, counter, reply wanted, 8 global bytes; READY_SI mode 0 (degrees) into global
    // byte 0, READY_SI mode 2 (speed) into global byte 4, both on the port's input number.
    QByteArray frame =
        QByteArray::fromHex("15 00 00 00 00 08 00 99 1D 00 10 00 00 01 60 99 1D 00 10 00 02 01 64");
    putLow16(frame, 2, counter);
    const char input = char(FirstMotorInputPort + wirePort(outputPort));
    frame[10] = input;
    frame[18] = input;
    return frame;
}

QByteArray batteryRead(quint16 counter)
{
    // Length 11, counter, reply wanted, 5 global bytes; opUI_READ GET_VBATT into global byte 0,
    // opUI_READ GET_LBATT into global byte 4.
    QByteArray frame = QByteArray::fromHex("0B 00 00 00 00 05 00 81 01 60 81 12 64");
    putLow16(frame, 2, counter);
    return frame;
}

QByteArray portSurvey()
{
    // Length 53, counter 0, reply wanted, 16 global bytes; then per port opINPUT_DEVICE
    // GET_TYPEMODE, layer 0, the port, and the two result variables.
    QByteArray frame = QByteArray::fromHex("35 00 00 00 00 10 00");
    for (int i = 0; i < 8; ++i) {
        const int port = i < 4 ? i : FirstMotorInputPort + i - 4;
        frame += char(Ev3Command::opINPUT_DEVICE);
        frame += char(0x05); // GET_TYPEMODE
        frame += char(0x00);
        frame += char(port);
        frame += char(0x60 + 2 * i);
        frame += char(0x60 + 2 * i + 1);
    }
    Q_ASSERT(frame.size() == PortSurveySize);
    return frame;
}

// The stream that frames replies on serial and Bluetooth must take the name's reply whole.
static_assert(Ev3ReplyStream::MaxLength >= 3 + BrickNameBytes, "the name's reply is a reply");

QByteArray brickNameRead()
{
    // Length 10, the counter, reply wanted, 32 global bytes; opCOM_GET GET_BRICKNAME, the
    // longest answer as LC1 32, into global byte 0.
    QByteArray frame = QByteArray::fromHex("0A 00 00 00 00 20 00 D3 0D 81 20 60");
    putLow16(frame, 2, BrickNameCounter);
    return frame;
}

bool brickNameFromReply(const QByteArray &reply, QString *name)
{
    if (reply.size() < 5 || qFromLittleEndian<quint16>(reply.constData() + 2) != BrickNameCounter)
        return false;
    const int length = qFromLittleEndian<quint16>(reply.constData());
    if (length < 3 || reply.size() < 2 + length)
        return false;
    *name = brickNameFromGlobals(quint8(reply.at(4)), reply.mid(5, length - 3));
    return true;
}

QString brickNameFromGlobals(quint8 type, const QByteArray &globals)
{
    if (type != Ev3ReplyStream::ReplyOk)
        return QString();
    QByteArray text = globals;
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return QString::fromUtf8(text);
}

QByteArray keepAwake()
{
    // Length 6, the counter, reply wanted, no variables; opNOP.
    QByteArray frame = QByteArray::fromHex("06 00 00 00 00 00 00 01");
    putLow16(frame, 2, KeepAwakeCounter);
    return frame;
}

QByteArray clearCountBody(quint8 mask)
{
    Ev3Command command;
    command.addOpCode(Ev3Command::opOUTPUT_CLR_COUNT);
    command.addParameter(static_cast<signed char>(0));
    command.addParameter(static_cast<signed char>(mask));
    return command.body;
}

quint8 outputMask(int outputPort)
{
    return quint8(1u << wirePort(outputPort));
}

bool floatsFromReply(quint8 type, const QByteArray &globals, int count, float *out)
{
    constexpr quint8 ReplyOk = 0x02;
    if (type != ReplyOk || globals.size() < 4 * count)
        return false;
    for (int i = 0; i < count; ++i) {
        out[i] = qFromLittleEndian<float>(globals.constData() + 4 * i);
        if (std::isnan(out[i]))
            return false;
    }
    return true;
}

bool batteryFromReply(quint8 type, const QByteArray &globals, float *volts, float *percent)
{
    if (globals.size() < 5 || !floatsFromReply(type, globals, 1, volts))
        return false;
    *percent = float(qint8(globals.at(4)));
    return true;
}

QByteArray toneTemplate()
{
    // Length 15, counter, no reply, no variables, opSOUND TONE, LC1 volume, LC2 frequency,
    // LC2 duration.
    return QByteArray::fromHex("0F 00 00 00 80 00 00 94 01 81 32 82 E8 03 82 1E 00");
}

void setToneVolume(QByteArray &frame, int volume)
{
    Q_ASSERT(frame.size() == ToneSize);
    frame[10] = char(volume & 0xFF);
}

void setToneFrequency(QByteArray &frame, quint16 counter, int frequency)
{
    Q_ASSERT(frame.size() == ToneSize);
    putLow16(frame, 2, counter);
    putLow16(frame, 12, frequency);
}

void setToneDuration(QByteArray &frame, int duration)
{
    Q_ASSERT(frame.size() == ToneSize);
    putLow16(frame, 15, duration);
}

} // namespace Ev3Frames
