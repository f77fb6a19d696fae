#include "pluginentry.h"
#include "probemodule.h"

QZ_EXPORT_MODULE_PLUGIN(ProbeModule, QStringLiteral("ProbePlugin"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("8080"))
