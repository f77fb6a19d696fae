#include "ev3brickchoice.h"

QString Ev3BrickChoice::wantedFromEnvironment()
{
    return qEnvironmentVariable("EV3_BRICK").trimmed();
}

bool Ev3BrickChoice::isWanted(const QString &wanted, const QString &serial, const QString &name)
{
    if (wanted.isEmpty())
        return true;
    auto bare = [](QString sn) { return sn.remove(QLatin1Char(':')).toUpper(); };
    return (!serial.isEmpty() && bare(wanted) == bare(serial)) ||
           (!name.isEmpty() && wanted.compare(name, Qt::CaseInsensitive) == 0);
}

bool Ev3BrickChoice::takesBeacon(const QString &serial, const QString &name, const QString &address,
                                 QString *line)
{
    line->clear();
    const QString wanted = wantedFromEnvironment();
    if (isWanted(wanted, serial, name))
        return true;
    const QString brick = serial + QLatin1Char('/') + name + QLatin1Char('/') + address;
    if (!ignoredBeacons.contains(brick)) {
        ignoredBeacons.insert(brick);
        *line = QStringLiteral("Ignoring EV3 brick %1 named %2 at %3: EV3_BRICK is %4")
                    .arg(serial, name, address, wanted);
    }
    return false;
}

QString Ev3BrickChoice::keyOf(const Ev3UsbChannel::Brick &brick)
{
    return brick.serial + QLatin1Char('/') + brick.node;
}

bool Ev3BrickChoice::pickUsb(const QVector<Ev3UsbChannel::Brick> &bricks,
                             Ev3UsbChannel::Brick *brick, bool *askName)
{
    const QString wanted = wantedFromEnvironment();
    QSet<QString> plugged;
    for (const Ev3UsbChannel::Brick &b : bricks)
        plugged.insert(keyOf(b));
    for (auto it = usbNames.begin(); it != usbNames.end();)
        it = plugged.contains(it.key()) ? std::next(it) : usbNames.erase(it);

    for (const Ev3UsbChannel::Brick &b : bricks) {
        // The serial number is in sysfs; a name only the brick itself can tell.
        const bool bySerial = isWanted(wanted, b.serial, QString());
        if (!bySerial && usbNames.contains(keyOf(b)) &&
            !isWanted(wanted, QString(), usbNames.value(keyOf(b))))
            continue;
        picked = b;
        *brick = b;
        *askName = !bySerial;
        return true;
    }
    return false;
}

bool Ev3BrickChoice::usbNamed(const QString &name, QString *line, bool *warning)
{
    line->clear();
    *warning = false;
    const QString wanted = wantedFromEnvironment();
    if (!name.isEmpty() && isWanted(wanted, QString(), name))
        return true;
    usbNames.insert(keyOf(picked), name);
    *warning = name.isEmpty();
    *line = name.isEmpty() ? QStringLiteral("Ignoring EV3 brick %1 on USB %2: it did not tell "
                                            "its name, and EV3_BRICK is %3")
                                 .arg(picked.serial, picked.node, wanted)
                           : QStringLiteral("Ignoring EV3 brick %1 named %2 on USB %3: "
                                            "EV3_BRICK is %4")
                                 .arg(picked.serial, name, picked.node, wanted);
    return false;
}
