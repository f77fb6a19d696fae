// Bytes on the image window's input: decoded with the format recognised from the content, under
// the window's pixel limit, and fitted into the window as the window does.
#include "fuzzsupport.h"
#include "imagedecoding.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The SVG reader draws text, which needs the fonts of a GUI application.
    fuzz::application<QGuiApplication>(true);

    const DecodedImage decoded =
        decodeImage(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (decoded.status == DecodedImage::Decoded) {
        if (decoded.image.isNull() || !fitsPixelLimit(decoded.image.size()) ||
            !decoded.problem.isEmpty()) {
            fuzz::fail("fuzz_imagedecoding", "decoded picture breaks the limit");
        }
        const QSize fitted = fittedImageSize(decoded.image.size(), QSize(640, 480));
        if (fitted.width() > 640 || fitted.height() > 480) {
            fuzz::fail("fuzz_imagedecoding", "fitted size leaves the window");
        }
    } else if (!decoded.image.isNull() || decoded.problem.isEmpty()) {
        fuzz::fail("fuzz_imagedecoding", "failure without its reason");
    }
    return 0;
}
