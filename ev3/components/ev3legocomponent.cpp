#include "ev3legocomponent.h"

Q_LOGGING_CATEGORY(lcEv3Module, "ev3.module")

Ev3LegoComponent::Ev3LegoComponent(QObject *parent) : ComponentBase(parent) {}
