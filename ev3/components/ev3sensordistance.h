#pragma once

#include "ev3sensor.h"

// An ultrasonic or infrared sensor, read as a distance.
class Ev3SensorDistance : public Ev3Sensor
{
    Q_OBJECT

public:
    explicit Ev3SensorDistance(QObject *parent) : Ev3Sensor(SensorDistance, parent) {}
};
