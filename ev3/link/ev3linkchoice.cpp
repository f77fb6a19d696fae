#include "ev3linkchoice.h"

#include <QRegularExpression>

Ev3LinkChoice Ev3LinkChoice::parse(const QString &value)
{
    static const QRegularExpression address(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    const QString text = value.trimmed();
    const QString serialPrefix = QStringLiteral("serial:");
    const QString bluetoothPrefix = QStringLiteral("bluetooth:");
    Ev3LinkChoice choice;
    if (text.isEmpty() || text.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
        return choice;
    if (text.compare(QLatin1String("wifi"), Qt::CaseInsensitive) == 0) {
        choice.kind = Wifi;
        return choice;
    }
    if (text.compare(QLatin1String("usb"), Qt::CaseInsensitive) == 0) {
        choice.kind = Usb;
        return choice;
    }
    if (text.startsWith(serialPrefix, Qt::CaseInsensitive) && text.size() > serialPrefix.size()) {
        choice.kind = Serial;
        choice.target = text.mid(serialPrefix.size());
        return choice;
    }
    if (text.startsWith(bluetoothPrefix, Qt::CaseInsensitive) &&
        address.match(text.mid(bluetoothPrefix.size())).hasMatch()) {
        choice.kind = Bluetooth;
        choice.target = text.mid(bluetoothPrefix.size()).toUpper();
        return choice;
    }
    choice.kind = Invalid;
    if (text.startsWith(bluetoothPrefix, Qt::CaseInsensitive)) {
        choice.error =
            QStringLiteral("EV3_LINK is \"%1\", whose Bluetooth address \"%2\" is "
                           "not of the form AA:BB:CC:DD:EE:FF (six pairs of hex digits); "
                           "nothing is sent to a brick.")
                .arg(value, text.mid(bluetoothPrefix.size()));
        return choice;
    }
    choice.error = QStringLiteral("EV3_LINK is \"%1\", which is none of auto, wifi, usb, "
                                  "serial:PATH and bluetooth:AA:BB:CC:DD:EE:FF; "
                                  "nothing is sent to a brick.")
                       .arg(value);
    return choice;
}

Ev3LinkChoice Ev3LinkChoice::fromEnvironment()
{
    return parse(qEnvironmentVariable("EV3_LINK"));
}
