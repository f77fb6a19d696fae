#pragma once

#include "ev3legocomponent.h"
#include "ev3portcheck.h"

#include <array>

// Drives the motors on the brick's output ports A to D with one power value from "inValue".
// Says when the brick has no motor on a port of its mask; the commands go out all the same.
class Ev3Motor : public Ev3LegoComponent
{
    Q_OBJECT
    Q_PROPERTY(int power MEMBER power WRITE setPower NOTIFY powerChanged)

public:
    static constexpr quint32 TypeId = 0xBD922121;

    explicit Ev3Motor(QObject *parent);
    // A running motor gets power 0 and stop before it goes.
    ~Ev3Motor() override;

    void onCreate() override;
    // Power given while the link was down never reached the brick: sends it now.
    void linkConnected() override;

    void setPower(int p);
    void start();
    void stop();

Q_SIGNALS:
    void powerChanged();

protected:
    void checkPorts() override;

private:
    void handleChange(const QString &name);
    void sendBody(const QByteArray &body);
    bool linkUp() const;

    quint8 portMask = 0x01;
    int power = 0;
    bool stopUnsent = false; // power went to 0 while the link was down
    float inValue = 0.0f;
    bool portA = true;
    bool portB = false;
    bool portC = false;
    bool portD = false;
    bool speedControl = false;
    bool reverse = false;
    std::array<Ev3PortCheck, 4> portChecks; // output ports A to D
};
