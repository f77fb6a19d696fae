#include "ev3porttypes.h"

#include <QStringList>

QString Ev3PortTypes::Port::label() const
{
    const int n = qBound(1, number, 4);
    return output ? QString(QLatin1Char(char('A' + n - 1))) : QString::number(n);
}

int Ev3PortTypes::Port::index() const
{
    return (output ? 4 : 0) + qBound(1, number, 4) - 1;
}

Ev3PortTypes::Ev3PortTypes()
{
    types.fill(Ev3Devices::NotSurveyed);
}

bool Ev3PortTypes::readSurveyReply(quint8 replyType, const QByteArray &globals)
{
    constexpr quint8 ReplyOk = 0x02;
    if (replyType != ReplyOk || globals.size() != 2 * Count)
        return false;
    std::array<int, Count> read;
    for (int i = 0; i < Count; ++i) {
        // DATA8 on the wire: a byte above 127 is a negative type, which no device has.
        const auto type = quint8(globals.at(2 * i));
        if (type > Ev3Devices::HighestType)
            return false;
        read[std::size_t(i)] = type;
    }
    types = read;
    surveyed = true;
    return true;
}

QString Ev3PortTypes::describe() const
{
    QStringList inputs, outputs;
    for (int n = 1; n <= 4; ++n) {
        const Port in = Port::input(n);
        const Port out = Port::outputPort(n);
        inputs << in.label() + QLatin1Char(' ') + Ev3Devices::shortName(type(in));
        outputs << out.label() + QLatin1Char(' ') + Ev3Devices::shortName(type(out));
    }
    return inputs.join(QStringLiteral(", ")) + QStringLiteral("; ") +
           outputs.join(QStringLiteral(", "));
}
