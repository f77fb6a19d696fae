#pragma once

#include "ev3poller.h"

// How far and how fast a motor turns: an output port's tacho count ("degrees") and speed
// ("speed", percent). "reset" set to true sets the count to 0.
class Ev3MotorRotation : public Ev3Poller
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0xE7C01003;

    explicit Ev3MotorRotation(QObject *parent);

    // A reset asked for while the link was down is sent now.
    void linkConnected() override;

protected:
    QByteArray readFrame(quint16 counter) const override;
    bool decode(quint8 type, const QByteArray &globals) override;
    void settingChanged(const QString &name) override;

private:
    void sendReset();

    float degrees = 0.0f;
    float speed = 0.0f;
    int port = 1;
    bool reset = false;
    bool resetPending = false;
};
