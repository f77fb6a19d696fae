#pragma once

#include "ev3sensor.h"

// The infrared sensor, read as the buttons of its remote.
class Ev3SensorRemote : public Ev3Sensor
{
    Q_OBJECT

public:
    explicit Ev3SensorRemote(QObject *parent) : Ev3Sensor(SensorRemote, parent) {}
};
