#pragma once

#include "ev3sensor.h"

// A touch sensor, read as the number of its presses.
class Ev3SensorClickCounter : public Ev3Sensor
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0x4ACB9521;

    explicit Ev3SensorClickCounter(QObject *parent) : Ev3Sensor(SensorClickCounter, parent) {}
};
