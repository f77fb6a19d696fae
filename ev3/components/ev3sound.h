#pragma once

#include "ev3legocomponent.h"

// Plays a tone on the brick for every frequency that arrives on "frequency".
class Ev3Sound : public Ev3LegoComponent
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0x3D912121;

    explicit Ev3Sound(QObject *parent);

    void onCreate() override;

private:
    void handleChange(const QString &name);

    QByteArray toneFrame;
    float frequency = 0.0f;
    float volume = 50.0f;
    float duration = 30.0f;
};
