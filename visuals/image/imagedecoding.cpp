#include "imagedecoding.h"

#include <QBuffer>
#include <QImageReader>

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

    // Readers that cannot tell the size without decoding give an invalid one; those pictures
    // are checked after decoding instead.
    result.declaredSize = reader.size();
    if (result.declaredSize.isValid() && !fitsPixelLimit(result.declaredSize, maxPixels)) {
        result.status = DecodedImage::TooLarge;
        result.problem = QStringLiteral("declares %1x%2 pixels, above the limit of %3 pixels")
                             .arg(result.declaredSize.width())
                             .arg(result.declaredSize.height())
                             .arg(maxPixels);
        return result;
    }

    QImage image = reader.read();
    if (image.isNull()) {
        result.status = DecodedImage::Undecodable;
        result.problem = reader.errorString();
        return result;
    }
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
