#pragma once

#include "ev3usbchannel.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

// Which brick the link takes where there are several: EV3_BRICK names one by its serial number
// (with or without colons, in any case) or by its name; every brick is taken when it is unset.
// A brick passed over is said once. On USB the serial number is in sysfs, but the name only the
// brick itself tells: the names that bricks gave are remembered while they stay plugged in, so
// that a brick that is not EV3_BRICK is asked once. Keeps no timers and no sockets.
class Ev3BrickChoice
{
public:
    // The brick named by EV3_BRICK, or empty for the first one found.
    static QString wantedFromEnvironment();
    // Whether a brick is the one the user named; every brick is when nothing is named.
    static bool isWanted(const QString &wanted, const QString &serial, const QString &name);

    // A beacon's brick on Wi-Fi: whether it is taken. For one passed over, *line is what to say
    // the first time it is heard, empty after that.
    bool takesBeacon(const QString &serial, const QString &name, const QString &address,
                     QString *line);

    // The brick on USB to open among those plugged in, false for none: one that EV3_BRICK names
    // by its serial number, or whose name is wanted or not known yet (*askName: it is asked
    // first). Names of bricks unplugged since are forgotten: a name may change meanwhile.
    bool pickUsb(const QVector<Ev3UsbChannel::Brick> &bricks, Ev3UsbChannel::Brick *brick,
                 bool *askName);
    // The brick picked last told its name (empty: it did not, or answered with an error):
    // whether it is taken. For one passed over, *line says why; *warning when it told no name.
    bool usbNamed(const QString &name, QString *line, bool *warning);
    const Ev3UsbChannel::Brick &pickedUsb() const { return picked; }

private:
    static QString keyOf(const Ev3UsbChannel::Brick &brick);

    QSet<QString> ignoredBeacons;     // bricks on Wi-Fi passed over, each said once
    QHash<QString, QString> usbNames; // by serial number and node: the names bricks gave
    Ev3UsbChannel::Brick picked;      // the brick on USB asked its name last
};
