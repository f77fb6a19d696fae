#pragma once

#include "ev3sensor.h"

// The infrared sensor, read as the buttons of its remote.
class Ev3SensorRemote : public Ev3Sensor
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0x48BB9131;

    explicit Ev3SensorRemote(QObject *parent) : Ev3Sensor(SensorRemote, parent) {}
};
