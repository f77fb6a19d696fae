#pragma once

#include "bricksimulatorthread.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// Offers the simulated brick over one transport ("Wi-Fi", "USB", "serial" or "Bluetooth") in
// dir and points the link's environment at it, as the EV3 benchmarks run each row.
inline bool offerBrick(const QString &transport, BrickSimulatorThread &brick,
                       const QTemporaryDir &dir)
{
    for (const char *name : {"EV3_LINK", "EV3_SYSFS_ROOT", "EV3_DEV_ROOT", "EV3_BLUETOOTH_STANDIN"})
        qunsetenv(name);
    if (transport == QLatin1String("Wi-Fi")) {
        qputenv("EV3_LINK", "wifi");
        return brick.start();
    }
    if (transport == QLatin1String("serial")) {
        const QString device = dir.filePath(QStringLiteral("rfcomm0"));
        qputenv("EV3_LINK", ("serial:" + device).toUtf8());
        return brick.simulator()->openSerial(device);
    }
    if (transport == QLatin1String("Bluetooth")) {
        const QString socket = dir.filePath(QStringLiteral("rfcomm"));
        qputenv("EV3_LINK", "bluetooth:00:16:53:3F:0C:1E");
        qputenv("EV3_BLUETOOTH_STANDIN", QFile::encodeName(socket));
        return brick.simulator()->openBluetooth(socket);
    }
    qputenv("EV3_LINK", "usb");
    qputenv("EV3_SYSFS_ROOT", QFile::encodeName(dir.filePath(QStringLiteral("sys"))));
    qputenv("EV3_DEV_ROOT", QFile::encodeName(dir.filePath(QStringLiteral("dev"))));
    return brick.simulator()->plugUsb(dir.path());
}
