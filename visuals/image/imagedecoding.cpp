#include "imagedecoding.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

namespace {

// The largest pixel count that a PNG header anywhere in `bytes` declares. Icons (ICO, ICNS)
// carry whole PNG files whose size their readers do not report: a few bytes there could make
// the reader allocate gigabytes behind a small declared size.
quint64 largestEmbeddedPngPixels(const QByteArray &bytes)
{
    static const QByteArray signature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    // After the signature: the first chunk's length and type "IHDR", then width and height.
    constexpr int typeAt = 12;
    constexpr int sizeAt = 16;
    quint64 largest = 0;
    for (int at = bytes.indexOf(signature); at >= 0 && at + sizeAt + 8 <= bytes.size();
         at = bytes.indexOf(signature, at + 1)) {
        if (bytes.mid(at + typeAt, 4) != "IHDR")
            continue;
        const auto *size = reinterpret_cast<const uchar *>(bytes.constData()) + at + sizeAt;
        const quint64 pixels =
            quint64(qFromBigEndian<quint32>(size)) * qFromBigEndian<quint32>(size + 4);
        largest = qMax(largest, pixels);
    }
    return largest;
}

} // namespace

bool fitsPixelLimit(const QSize &size, qint64 maxPixels)
{
    if (size.width() < 0 || size.height() < 0)
        return false;
    return qint64(size.width()) * qint64(size.height()) <= maxPixels;
}

DecodedImage decodeImage(const QByteArray &bytes, qint64 maxPixels)
{
    DecodedImage result;
    if (bytes.isEmpty()) {
        result.problem = QStringLiteral("no picture data");
        return result;
    }

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);

    result.declaredSize = reader.size();
    if (!result.declaredSize.isValid()) {
        // Without a size up front there is no telling what decoding would allocate, so formats
        // whose reader cannot give one (MNG, ICNS) are not decoded at all.
        result.status = DecodedImage::Undecodable;
        result.problem = reader.canRead()
                             ? QStringLiteral("its size cannot be read before decoding (%1)")
                                   .arg(QString::fromLatin1(reader.format()))
                             : reader.errorString();
        return result;
    }
    if (!fitsPixelLimit(result.declaredSize, maxPixels)) {
        result.status = DecodedImage::TooLarge;
        result.problem = QStringLiteral("declares %1x%2 pixels, above the limit of %3 pixels")
                             .arg(result.declaredSize.width())
                             .arg(result.declaredSize.height())
                             .arg(maxPixels);
        return result;
    }

    const quint64 embedded = largestEmbeddedPngPixels(bytes);
    if (embedded > quint64(qMax<qint64>(maxPixels, 0))) {
        result.status = DecodedImage::TooLarge;
        result.problem =
            QStringLiteral("holds a picture of %1 pixels, above the limit of %2 pixels")
                .arg(embedded)
                .arg(maxPixels);
        return result;
    }

    QImage image = reader.read();
    if (image.isNull()) {
        result.status = DecodedImage::Undecodable;
        result.problem = reader.errorString();
        return result;
    }
    // A reader may decode more than it declared.
    if (!fitsPixelLimit(image.size(), maxPixels)) {
        result.status = DecodedImage::TooLarge;
        result.problem = QStringLiteral("decodes to %1x%2 pixels, above the limit of %3 pixels")
                             .arg(image.width())
                             .arg(image.height())
                             .arg(maxPixels);
        return result;
    }
    result.status = DecodedImage::Decoded;
    result.image = std::move(image);
    return result;
}

QSize fittedImageSize(const QSize &image, const QSize &area)
{
    if (image.isEmpty() || area.isEmpty())
        return QSize();
    return image.scaled(area, Qt::KeepAspectRatio);
}
