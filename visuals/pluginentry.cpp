// The plug-in declaration of the module. visuals runs as a program, so the entry is carried but
// not exported.
#include "pluginentry.h"
#include "graphmodule.h"

QZ_LOCAL_MODULE_PLUGIN(GraphModule, "127.0.0.1", "8080")
