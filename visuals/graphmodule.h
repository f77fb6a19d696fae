#pragma once

#include "modulebaseappqel.h"

// The module of visuals: offers the chart and the image window to the platform.
class GraphModule : public ModuleBaseAppQel
{
    Q_OBJECT
    Q_INTERFACES(ModuleBaseAppQel)

public:
    GraphModule(const QString &ip, const QString &port);
};
