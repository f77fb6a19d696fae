#pragma once

#include "flowloader.h"

#include <QString>
#include <QStringList>

// The brick that the demo simulates for a flow: on each port the device that the flow's EV3
// instances read or drive, and for each sensor about five minutes of readings (one value per
// poll), which the brick simulator runs through and starts over.
namespace DemoBrick {

struct Arguments
{
    QStringList arguments; // for ev3sim: --loop, then --device and --value per port
    QStringList warnings;  // ports that two instances want different devices on
};

// "distance", "clicks", "color", "remote", "light" or "gyro" (angle and rate in turn).
QString series(const QString &kind);

// The devices and readings for the instances of module "Ev3LegoModule" in `flow`, by their
// kind and "port" (or "portA" to "portD") settings, the kinds' defaults where unset.
Arguments forFlow(const Flow &flow);

} // namespace DemoBrick
