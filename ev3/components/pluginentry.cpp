#include "pluginentry.h"
#include "ev3legomodule.h"

QZ_EXPORT_MODULE_PLUGIN(Ev3LegoModule)
