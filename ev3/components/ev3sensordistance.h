#pragma once

#include "ev3sensor.h"

// An ultrasonic or infrared sensor, read as a distance.
class Ev3SensorDistance : public Ev3Sensor
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0x4ABB9221;

    explicit Ev3SensorDistance(QObject *parent) : Ev3Sensor(SensorDistance, parent) {}
};
