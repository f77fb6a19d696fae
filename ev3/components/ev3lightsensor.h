#pragma once

#include "ev3poller.h"

// The colour sensor as a light meter: reflected light (line following) or, with "ambient",
// the light around it, as "intensity" 0 to 100.
class Ev3LightSensor : public Ev3Poller
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0xE7C01002;

    explicit Ev3LightSensor(QObject *parent);

protected:
    QByteArray readFrame(quint16 counter) const override;
    bool decode(quint8 type, const QByteArray &globals) override;

private:
    float intensity = 0.0f;
    int port = 1;
    bool ambient = false;
};
