#pragma once

#include "ev3poller.h"

// The gyro sensor: which way the robot points ("angle", degrees) and how fast it turns
// ("rate", degrees per second), both from one read in the sensor's angle-and-rate mode.
class Ev3GyroSensor : public Ev3Poller
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0xE7C01001;

    explicit Ev3GyroSensor(QObject *parent);

protected:
    QByteArray readFrame(quint16 counter) const override;
    bool decode(quint8 type, const QByteArray &globals) override;

private:
    float angle = 0.0f;
    float rate = 0.0f;
    int port = 1;
};
