#pragma once

#include "ev3sensor.h"

// A touch sensor, read as pressed or released.
class Ev3SensorButton : public Ev3Sensor
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0x4BB1A221;

    explicit Ev3SensorButton(QObject *parent) : Ev3Sensor(SensorButton, parent) {}
};
