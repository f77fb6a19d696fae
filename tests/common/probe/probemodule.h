#pragma once

#include "modulebaseappqel.h"

// The test module: one kind, "Probe", under a name the test chooses.
class ProbeModule : public ModuleBaseAppQel
{
    Q_OBJECT
    Q_INTERFACES(ModuleBaseAppQel)

public:
    ProbeModule(const QString &name, const QString &ip, const QString &port,
                QObject *parent = nullptr);
};
