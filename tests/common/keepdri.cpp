// Preloaded into GUI tests of the sanitizer build.
//
// Mesa unloads its driver at exit, and the few bytes that the driver keeps until then are then
// reported as leaks in "<unknown module>", where no suppression can name them. Keeping the
// driver loaded lets tools/lsan.supp match it.
//
// The libraries that the driver and Qt's plug-ins bring keep their thread-local variables in
// blocks that glibc allocates when a thread first uses them. GCC 12's sanitizer runtime watches
// those allocations and takes a block that starts 16 bytes into a page for one with the header
// of glibc 2.19, whose two words before the block give its place and size; today those words
// are the allocator's own, and the block is recorded as a range starting near address 0. The
// leak check at exit scans it and its tracer dies ("Tracer caught signal 11", "LeakSanitizer
// has encountered a fatal error"): about one run in ten of a test that opens GL windows, its
// cases all passed. Without that watch the blocks are still scanned, as the heap blocks they
// are, through the thread's table of them; LSAN_OPTIONS can turn it on again.
#include <dlfcn.h>

extern "C" const char *__lsan_default_options()
{
    return "intercept_tls_get_addr=0";
}

namespace {
__attribute__((constructor)) void keepDriverLoaded()
{
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
} // namespace
