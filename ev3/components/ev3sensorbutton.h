#pragma once

#include "ev3sensor.h"

// A touch sensor, read as pressed or released.
class Ev3SensorButton : public Ev3Sensor
{
    Q_OBJECT

public:
    explicit Ev3SensorButton(QObject *parent) : Ev3Sensor(SensorButton, parent) {}
};
