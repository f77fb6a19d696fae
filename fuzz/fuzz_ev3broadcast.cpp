// A discovery datagram, as any host on the network can send one to port 3015: the serial number
// taken from it goes into the unlock request, so it must stay within its 12 bytes.
#include "ev3wifichannel.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const QString serial = Ev3WifiChannel::serialFromBroadcast(datagram);
    // UTF-8 decoding may widen invalid bytes into replacement characters, one per byte.
    if (serial.size() > 12 || serial.contains(QChar(0))) {
        std::fprintf(stderr, "fuzz_ev3broadcast: serial number of %d characters\n",
                     int(serial.size()));
        std::abort();
    }
    return 0;
}
