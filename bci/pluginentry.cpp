#include "pluginentry.h"
#include "qztaliom.h"

QZ_EXPORT_MODULE_PLUGIN(qzTaliom)
