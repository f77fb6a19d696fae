#pragma once

#include "modulebaseappqel.h"

// The bcimodule plug-in's module: offers the TaliomConnector component kind.
class qzTaliom : public ModuleBaseAppQel
{
    Q_OBJECT
    Q_INTERFACES(ModuleBaseAppQel)

public:
    qzTaliom();
};
