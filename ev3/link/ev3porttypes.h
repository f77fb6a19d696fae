#pragma once

#include "ev3devices.h"

#include <QByteArray>
#include <QString>

#include <array>

// What the brick reports on each of its eight ports, from one answer to the port survey
// (Ev3Frames::portSurvey): input ports 1 to 4 and output ports A to D. A value class.
class Ev3PortTypes
{
public:
    // One port of the brick: an input port 1..4 or an output port A..D (as 1..4).
    struct Port
    {
        bool output = false;
        int number = 1; // 1..4; others are clamped

        static Port input(int number) { return {false, number}; }
        static Port outputPort(int number) { return {true, number}; }
        // "2" for an input port, "B" for an output port.
        QString label() const;
        // 0..3 for the inputs, 4..7 for the outputs: the order of the survey.
        int index() const;
    };

    static constexpr int Count = 8;

    // Every port NotSurveyed.
    Ev3PortTypes();

    // The survey's answer: a normal reply with a type byte and a mode byte for each port in
    // the survey's order (the modes are not kept). False, leaving this unchanged, for anything
    // else: an error reply, another number of global bytes, or a type beyond 0..127.
    bool readSurveyReply(quint8 replyType, const QByteArray &globals);

    bool isSurveyed() const { return surveyed; }
    int type(Port port) const { return types[std::size_t(port.index())]; }

    // "1 touch, 2 empty, 3 colour, 4 infrared; A large motor, B empty, C empty, D medium motor"
    QString describe() const;

private:
    std::array<int, Count> types;
    bool surveyed = false;
};
