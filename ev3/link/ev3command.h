#pragma once

#include <QByteArray>

// Builds the body of one EV3 direct command: opcodes followed by their parameters.
class Ev3Command
{
public:
    enum OP : quint8 {
        opOUTPUT_STOP = 0xA3,
        opOUTPUT_POWER = 0xA4,
        opOUTPUT_SPEED = 0xA5,
        opOUTPUT_START = 0xA6,
        opOUTPUT_POLARITY = 0xA7,
        opINPUT_DEVICE = 0x99,
        opSOUND = 0x94,
        opOUTPUT_CLR_COUNT = 0xB2,
    };

    Ev3Command() = default;

    void addOpCode(OP op);
    void addParameter(signed char value); // LC1: 0x81, one signed byte
    void addParameter(short value);       // LC2: 0x82, two bytes little-endian
    void addParameter(int value);         // LC4: 0x83, four bytes little-endian

    QByteArray body;

    // The frame the link sends for a body: length (body + 5, low byte then 0), message
    // counter 0, command type (0x80 without reply, 0x00 with), no variables, the body.
    static QByteArray frame(const QByteArray &body, bool noReply);
};
