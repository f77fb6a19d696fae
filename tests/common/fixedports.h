#pragma once

#include <QtTest>

// Tests that use the brick's fixed ports (UDP 3015, TCP 5555) hold a CTest resource lock, which
// runs them one at a time. An executable that has tests of both kinds is registered twice
// (qz_add_test's PORT_FREE_ENTRY): the entry that holds the lock runs the tests that use the
// ports, the entry NAME_portfree runs the others beside the rest of the suite. Run by hand,
// an executable runs all of its tests.
namespace FixedPorts {

// Why the running entry leaves out a test that does or does not use the fixed ports; null
// when it runs it.
inline const char *leftOut(bool usesPorts)
{
    const QByteArray entry = qgetenv("QZ_FIXED_PORTS");
    if (entry == "held" && !usesPorts)
        return "uses no fixed port: runs in the entry without the lock";
    if (entry == "free" && usesPorts)
        return "uses the fixed ports: runs in the entry that holds their lock";
    return nullptr;
}

} // namespace FixedPorts

// In init(): skips the test function (or row) unless the running entry is the one for it.
#define QZ_FIXED_PORTS_ENTRY(usesPorts)                                                            \
    do {                                                                                           \
        if (const char *why = FixedPorts::leftOut(usesPorts))                                      \
            QSKIP(why);                                                                            \
    } while (false)
