#include "qztaliom.h"

#include "taliomconnectorcomponent.h"

qzTaliom::qzTaliom()
    : ModuleBaseAppQel(QStringLiteral("qzTaliom"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("8080"), nullptr)
{
    declareComponent(new TaliomConnectorComponent(nullptr));
}
