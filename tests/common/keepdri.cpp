// Preloaded into GUI tests of the sanitizer build. Mesa unloads its driver at exit, and the few
// bytes that the driver keeps until then are then reported as leaks in "<unknown module>",
// where no suppression can name them. Keeping the driver loaded lets tools/lsan.supp match it.
#include <dlfcn.h>

namespace {
__attribute__((constructor)) void keepDriverLoaded()
{
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
} // namespace
