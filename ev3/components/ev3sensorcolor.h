#pragma once

#include "ev3sensor.h"

// The colour sensor, read as one of seven colours.
class Ev3SensorColor : public Ev3Sensor
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0xAABB9221;

    explicit Ev3SensorColor(QObject *parent) : Ev3Sensor(SensorColor, parent) {}
};
