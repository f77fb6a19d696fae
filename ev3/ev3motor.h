#pragma once

#include "ev3legocomponent.h"

// Drives the motors on the brick's output ports A to D with one power value from "inValue".
class Ev3Motor : public Ev3LegoComponent
{
    Q_OBJECT
    Q_PROPERTY(int power MEMBER power WRITE setPower NOTIFY powerChanged)

public:
    explicit Ev3Motor(QObject *parent);
    // A running motor gets power 0 and stop before it goes.
    ~Ev3Motor() override;

    void onCreate() override;

    void setPower(int p);
    void start();
    void stop();

Q_SIGNALS:
    void powerChanged();

private:
    void handleChange(const QString &name);
    void sendBody(const QByteArray &body);

    quint8 portMask = 0x01;
    int power = 0;
    float inValue = 0.0f;
    bool portA = true;
    bool portB = false;
    bool portC = false;
    bool portD = false;
    bool speedControl = false;
    bool reverse = false;
};
