#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// One direct command as the brick reads it: the header fields and every opcode with its
// decoded parameters. Decoding stops at the first byte that the brick would not understand.
class BrickCommand
{
public:
    struct Parameter
    {
        enum Kind { Constant, LocalVariable, GlobalVariable, String };
        Kind kind = Constant;
        qint32 value = 0; // the constant, or the variable's byte index
        QByteArray text;  // String only
    };

    struct Operation
    {
        quint8 opcode = 0;
        int subcommand = -1; // -1 for opcodes without one
        QVector<Parameter> parameters;
    };

    static constexpr quint8 DirectReply = 0x00;
    static constexpr quint8 DirectNoReply = 0x80;
    static constexpr quint8 ReplyOk = 0x02;
    static constexpr quint8 ReplyError = 0x04;

    static constexpr quint8 OpNop = 0x01;
    static constexpr quint8 OpOutputStop = 0xA3;
    static constexpr quint8 OpOutputPower = 0xA4;
    static constexpr quint8 OpOutputSpeed = 0xA5;
    static constexpr quint8 OpOutputStart = 0xA6;
    static constexpr quint8 OpOutputPolarity = 0xA7;
    static constexpr quint8 OpInputDevice = 0x99;
    static constexpr quint8 OpInputDeviceList = 0x98;
    static constexpr quint8 OpSound = 0x94;
    static constexpr quint8 OpUiRead = 0x81;
    static constexpr quint8 OpOutputClrCount = 0xB2;
    static constexpr quint8 OpComGet = 0xD3;
    static constexpr quint8 GetBrickName = 0x0D;
    static constexpr quint8 GetVbatt = 0x01;
    static constexpr quint8 GetLbatt = 0x12;
    static constexpr quint8 ReadySi = 0x1D;
    static constexpr quint8 GetTypeMode = 0x05;
    static constexpr quint8 SoundBreak = 0x00;
    static constexpr quint8 SoundTone = 0x01;

    // Decodes a whole frame, length field included.
    static BrickCommand decode(const QByteArray &frame);

    // Reads one parameter at pos and moves pos past it; false (pos unchanged) when the bytes
    // there are not a complete parameter.
    static bool decodeParameter(const QByteArray &bytes, int &pos, Parameter &out);

    // A reply frame: length, counter, type, then the global bytes.
    static QByteArray replyFrame(quint16 counter, quint8 type, const QByteArray &globals);

    bool wantsReply() const { return (type & DirectNoReply) == 0; }

    bool valid = false;
    QString error; // why decoding stopped, when not valid
    quint16 counter = 0;
    quint8 type = 0;
    int globalBytes = 0;
    int localBytes = 0;
    QVector<Operation> operations;
};
