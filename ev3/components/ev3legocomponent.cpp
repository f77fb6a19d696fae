#include "ev3legocomponent.h"

#include "ev3portcheck.h"

Q_LOGGING_CATEGORY(lcEv3Module, "ev3.module")

Ev3LegoComponent::Ev3LegoComponent(QObject *parent) : ComponentBase(parent) {}

void Ev3LegoComponent::portsSurveyed(const Ev3PortTypes &types)
{
    survey = types;
    checkPorts();
}

void Ev3LegoComponent::checkPort(Ev3PortCheck &check, Ev3PortTypes::Port port)
{
    const QString line = check.update(typeName, port, survey.type(port));
    if (!line.isEmpty())
        log(line);
}
