#include "brickdeviceoption.h"

#include "ev3devicetypes.h"

#include <QStringList>

namespace {

struct Name
{
    const char *name;
    int type;
};

using namespace Ev3Devices;

const Name names[] = {
    {"nxt-touch", NxtTouch},
    {"nxt-light", NxtLight},
    {"nxt-sound", NxtSound},
    {"nxt-colour", NxtColor},
    {"nxt-color", NxtColor},
    {"nxt-ultrasonic", NxtUltrasonic},
    {"nxt-temperature", NxtTemperature},
    {"large-motor", LargeMotor},
    {"medium-motor", MediumMotor},
    {"touch", Touch},
    {"colour", Color},
    {"color", Color},
    {"ultrasonic", Ultrasonic},
    {"gyro", Gyro},
    {"infrared", Infrared},
    {"ir", Infrared},
    {"unknown", Unknown},
    {"none", None},
    {"empty", None},
    {"error", PortError},
};

} // namespace

int BrickDeviceOption::typeFromName(const QString &name)
{
    for (const Name &n : names)
        if (name.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0)
            return n.type;
    bool ok = false;
    const int number = name.toInt(&ok);
    return ok && number >= 0 && number <= HighestType ? number : -1;
}

QString BrickDeviceOption::typeNames()
{
    QStringList all;
    for (const Name &n : names)
        all << QLatin1String(n.name);
    return all.join(QStringLiteral(", "));
}

bool BrickDeviceOption::parse(const QString &text, Form form, BrickDeviceOption *out, QString *why)
{
    QString rest = text.trimmed();
    BrickDeviceOption option;
    if (form != Device) {
        const int at = rest.lastIndexOf(QLatin1Char('@'));
        bool ok = false;
        option.atMs = at < 0 ? -1 : rest.mid(at + 1).toInt(&ok);
        if (!ok || option.atMs < 0) {
            *why = QStringLiteral("\"%1\" has no time @MS").arg(text);
            return false;
        }
        rest.truncate(at);
    }
    QString port = rest;
    if (form != Unplug) {
        const int eq = rest.indexOf(QLatin1Char('='));
        option.type = eq < 0 ? -1 : typeFromName(rest.mid(eq + 1));
        if (option.type < 0) {
            *why = QStringLiteral("\"%1\" names no device type (a number 0..127 or one of %2)")
                       .arg(text, typeNames());
            return false;
        }
        port.truncate(eq);
    }
    const QString p = port.toUpper();
    if (p.size() == 1 && p.at(0) >= QLatin1Char('1') && p.at(0) <= QLatin1Char('4')) {
        option.port = p.at(0).unicode() - '1';
    } else if (p.size() == 1 && p.at(0) >= QLatin1Char('A') && p.at(0) <= QLatin1Char('D')) {
        option.port = 16 + p.at(0).unicode() - 'A';
    } else {
        *why = QStringLiteral("\"%1\" names no port (1 to 4 or A to D)").arg(text);
        return false;
    }
    *out = option;
    return true;
}
