// The command line of visuals: the input is its arguments, separated by zero bytes, read as
// the program reads them, with the error line it would print.
#include "fuzzsupport.h"
#include "serveroptions.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::application();

    QStringList arguments{QStringLiteral("visuals")};
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QList<QByteArray> parts = bytes.split('\0');
    for (const QByteArray &part : parts)
        arguments.append(QString::fromLocal8Bit(part));
    const ServerOptions options = ServerOptions::parse(arguments);
    // A failed parse keeps the defaults, and says so.
    if (!options.error.isEmpty() &&
        (options.ip != QLatin1String("127.0.0.1") || options.port != QLatin1String("8080") ||
         options.errorLine().isEmpty())) {
        std::fprintf(stderr,
                     "fuzz_serveroptions: a failed parse that does not keep the defaults\n");
        std::abort();
    }
    return 0;
}
