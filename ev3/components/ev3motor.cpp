#include "ev3motor.h"

#include "ev3.h"
#include "ev3frames.h"

Ev3Motor::Ev3Motor(QObject *parent) : Ev3LegoComponent(parent)
{
    portChecks.fill(Ev3PortCheck(Ev3Devices::Motor, false));
    typeName = QStringLiteral("Ev3MotorControl");
    typeId = TypeId;
    // The same power twice is filtered in setPower; every received value still reaches it.
    *notifyEveryValue = true;

    bindObject(*new QelObject<float>(QStringLiteral("inValue"), &inValue, ObjectInfo::Input));
    bindObject(*new QelObject<bool>(QStringLiteral("portA"), &portA, ObjectInfo::Setting));
    bindObject(*new QelObject<bool>(QStringLiteral("portB"), &portB, ObjectInfo::Setting));
    bindObject(*new QelObject<bool>(QStringLiteral("portC"), &portC, ObjectInfo::Setting));
    bindObject(*new QelObject<bool>(QStringLiteral("portD"), &portD, ObjectInfo::Setting));
    bindObject(*new QelObject<bool>(QStringLiteral("enable_speed_control"), &speedControl,
                                    ObjectInfo::Setting));
    bindObject(*new QelObject<bool>(QStringLiteral("revers"), &reverse, ObjectInfo::Setting));
}

Ev3Motor::~Ev3Motor()
{
    setPower(0);
}

void Ev3Motor::onCreate()
{
    connect(this, &ComponentBase::objectChanged, this, &Ev3Motor::handleChange);
}

void Ev3Motor::handleChange(const QString &name)
{
    if (name == QLatin1String("inValue")) {
        setPower(Ev3Frames::truncated(inValue));
    } else if (name == QLatin1String("portA") || name == QLatin1String("portB") ||
               name == QLatin1String("portC") || name == QLatin1String("portD")) {
        // Motors running on a port that leaves the mask keep running.
        portMask = quint8((portA ? Ev3Frames::PortA : 0) | (portB ? Ev3Frames::PortB : 0) |
                          (portC ? Ev3Frames::PortC : 0) | (portD ? Ev3Frames::PortD : 0));
        checkPorts();
    }
}

void Ev3Motor::setPower(int p)
{
    const int c = qBound(-100, p, 100);
    if (c == power || portMask == 0)
        return;
    stopUnsent = c == 0 && !linkUp();
    sendBody(Ev3Frames::motorPowerBody(portMask, c, reverse, speedControl));
    if (c == 0)
        stop();
    else if (power == 0)
        start();
    power = c;
    Q_EMIT powerChanged();
}

void Ev3Motor::linkConnected()
{
    // At start-up the first power often comes before the brick is found, and after a
    // reconnect the brick has missed every change: polarity, power and start for a motor
    // that should run, and the stop that a motor told to halt meanwhile did not get.
    if (portMask == 0 || (power == 0 && !stopUnsent))
        return;
    stopUnsent = false;
    sendBody(Ev3Frames::motorPowerBody(portMask, power, reverse, speedControl));
    if (power == 0)
        stop();
    else
        start();
}

void Ev3Motor::checkPorts()
{
    for (int i = 0; i < 4; ++i) {
        if (portMask & (1 << i))
            checkPort(portChecks[std::size_t(i)], Ev3PortTypes::Port::outputPort(i + 1));
        else
            portChecks[std::size_t(i)].forget();
    }
}

void Ev3Motor::start()
{
    sendBody(Ev3Frames::motorStartBody(portMask));
}

void Ev3Motor::stop()
{
    sendBody(Ev3Frames::motorStopBody(portMask));
}

bool Ev3Motor::linkUp() const
{
    return ev3 && ev3->connectionState() == Ev3::Connected;
}

void Ev3Motor::sendBody(const QByteArray &body)
{
    if (ev3)
        ev3->sendCommand(body, true);
}
