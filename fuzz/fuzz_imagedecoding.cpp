// Bytes on the image window's input: decoded with the format recognised from the content, under
// the window's pixel limit, and fitted into the window as the window does.
#include "imagedecoding.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    // The SVG reader draws text, which needs the fonts of a GUI application; no screen.
    static const bool headless = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }();
    Q_UNUSED(headless)
    static QGuiApplication app(argc, argv);
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        return true;
    }();
    Q_UNUSED(quiet)

    const DecodedImage decoded =
        decodeImage(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (decoded.status == DecodedImage::Decoded) {
        if (decoded.image.isNull() || !fitsPixelLimit(decoded.image.size()) ||
            !decoded.problem.isEmpty()) {
            std::fprintf(stderr, "fuzz_imagedecoding: decoded picture breaks the limit\n");
            std::abort();
        }
        const QSize fitted = fittedImageSize(decoded.image.size(), QSize(640, 480));
        if (fitted.width() > 640 || fitted.height() > 480) {
            std::fprintf(stderr, "fuzz_imagedecoding: fitted size leaves the window\n");
            std::abort();
        }
    } else if (!decoded.image.isNull() || decoded.problem.isEmpty()) {
        std::fprintf(stderr, "fuzz_imagedecoding: failure without its reason\n");
        std::abort();
    }
    return 0;
}
