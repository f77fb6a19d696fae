#pragma once

#include "ev3poller.h"

// The brick's battery: "voltage" in volts and the brick's own "percent" of charge.
class Ev3Battery : public Ev3Poller
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0xE7C01004;

    explicit Ev3Battery(QObject *parent);

protected:
    QByteArray readFrame(quint16 counter) const override;
    bool decode(quint8 type, const QByteArray &globals) override;

private:
    float voltage = 0.0f;
    float percent = 0.0f;
};
