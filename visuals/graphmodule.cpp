#include "graphmodule.h"

#include "chartcomponent.h"
#include "imagewindow.h"

GraphModule::GraphModule(const QString &ip, const QString &port)
    : ModuleBaseAppQel(QStringLiteral("GraphModule"), ip, port, nullptr)
{
    declareComponent(new ChartComponent(nullptr));
    declareComponent(new ImageWindow(nullptr));
    ModuleBaseQel::setIcon(QStringLiteral(":/qzVisuals.png"));
}
