#include "ev3portcheck.h"

using namespace Ev3Devices;

namespace {

bool blocking(Verdict v)
{
    return v == Other || v == Empty;
}

} // namespace

Ev3PortCheck::Ev3PortCheck(Need need, bool publishes) : need(need), publishes(publishes) {}

bool Ev3PortCheck::blocks() const
{
    return blocking(current);
}

void Ev3PortCheck::forget()
{
    haveSaid = false;
    said = Finding();
    current = Undecided;
}

QString Ev3PortCheck::update(const QString &kind, Ev3PortTypes::Port port, int type)
{
    current = judge(need, type);
    // Not known, or still being found out: nothing to say, and what was said stands.
    if (current == Undecided)
        return QString();
    const Finding now{current, type, port.index()};
    if (haveSaid && now == said)
        return QString();
    const bool samePort = haveSaid && said.port == now.port;
    const Finding before = said;
    const bool wasSaid = haveSaid;
    haveSaid = true;
    said = now;

    const QString label = port.label();
    const QString where = kind + QStringLiteral(" on port ") + label;
    const QString device = QStringLiteral("%1 (type %2)").arg(described(type)).arg(type);
    const QString changed = samePort ? QStringLiteral("now ") : QString();
    const QString wanted = QStringLiteral(" (expected: ") + expected(need) + QLatin1Char(')');
    const QString consequence = publishes
                                    ? QStringLiteral("; nothing is published until that changes")
                                    : QStringLiteral("; its commands are sent all the same");
    switch (current) {
    case Other:
        return where + QStringLiteral(", but the brick ") + changed + QStringLiteral("has ") +
               device + QStringLiteral(" there") + wanted + consequence;
    case Empty:
        return where + QStringLiteral(", but port ") + label + QStringLiteral(" is ") + changed +
               QStringLiteral("empty") + wanted + consequence;
    case Faulty:
        return where + QStringLiteral(", but the brick reports a port error (type ") +
               QString::number(type) +
               QStringLiteral(") there: a device it cannot identify, or a loose plug") +
               (publishes ? QStringLiteral("; values are published as they come")
                          : QStringLiteral("; its commands are sent all the same"));
    case Right:
        // All right from the start needs no line; a change to the right device does.
        if (!wasSaid || (before.verdict == Right && !samePort))
            return QString();
        return where + QStringLiteral(": the brick ") + changed + QStringLiteral("has ") + device +
               QStringLiteral(" there") +
               (publishes && blocking(before.verdict) ? QStringLiteral("; publishing again")
                                                      : QString());
    case Undecided:
        break;
    }
    return QString();
}
