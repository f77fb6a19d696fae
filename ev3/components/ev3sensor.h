#pragma once

#include "ev3poller.h"

#include <QStringList>

#include <array>

// Reads one sensor on an input port of the brick on the poller's timer and publishes what it
// reports, marking its outputs at every reply. The five sensor kinds are subclasses that fix the
// sensor type. While the brick plainly has another device on the port, or nothing, it reads and
// publishes nothing.
class Ev3Sensor : public Ev3Poller
{
    Q_OBJECT

public:
    enum type_sensor {
        SensorDistance = 0,
        SensorColor = 1,
        SensorButton = 2,
        SensorClickCounter = 3,
        SensorRemote = 4,
    };

    // The seven colour outputs and what each colour reply marks.
    struct ColorOutputs
    {
        static const std::array<const char *, 7> names; // colour codes 1 to 7

        // Sets the flags for the reply and returns the outputs to mark, in order.
        QStringList decode(float reply);

        std::array<bool, 7> flags{};
        QString lastColorName = QStringLiteral("colorRed");
        int previousColorCode = 0;
    };

    // The four remote buttons and what each remote reply marks.
    struct RemoteOutputs
    {
        // Sets the flags for the reply and returns the outputs to mark (none for an unknown
        // code). A release before any press names no output.
        QStringList decode(float reply);

        std::array<bool, 4> flags{};
        QString lastButtonName;
    };

    Ev3Sensor(type_sensor type, QObject *parent);

    void onCreate() override;

    // Sends one read frame while the link is Connected and the port's device is not plainly
    // another one.
    void readSensor() { poll(); }

    type_sensor sensorType() const { return sensor; }
    int deviceMode() const { return mode; }

protected:
    QByteArray readFrame(quint16 counter) const override;
    bool decode(quint8 type, const QByteArray &globals) override;

private:
    void decodeValue(float x);

    int mode = 0;
    type_sensor sensor;
    float value = 0.0f;
    ColorOutputs colors;
    RemoteOutputs remote;
    int port = 1;
    bool pressed = false;
};
