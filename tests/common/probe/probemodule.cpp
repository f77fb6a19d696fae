#include "probemodule.h"

#include "probecomponent.h"

ProbeModule::ProbeModule(const QString &name, const QString &ip, const QString &port,
                         QObject *parent)
    : ModuleBaseAppQel(name, ip, port, parent)
{
    declareComponent(new ProbeComponent(nullptr));
}
