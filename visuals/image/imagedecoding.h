#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Largest picture that is decoded at all, in pixels: 8192 x 4608, so every 8K video frame
// (7680 x 4320, 8192 x 4320) fits, and one decoded picture stays below about 151 MB at 32 bits
// per pixel. Anything declaring more is treated as undecodable, so that a few bytes claiming a
// huge picture cannot make the process allocate gigabytes.
constexpr qint64 MaxImagePixels = qint64(8192) * 4608;

// The outcome of decoding one encoded picture. `image` is null unless `status` is Decoded.
struct DecodedImage
{
    enum Status { Decoded, Empty, Undecodable, TooLarge };

    QImage image;
    Status status = Empty;
    // The size the data declares, when its reader can tell it before decoding.
    QSize declaredSize;
    // Why nothing was decoded, in words fit for a log line; empty when decoded.
    QString problem;
};

// True when a picture of `size` may be decoded under the limit.
bool fitsPixelLimit(const QSize &size, qint64 maxPixels = MaxImagePixels);

// Decodes `bytes` with the format recognised from the data itself. The declared size is read
// first and a picture above `maxPixels` is rejected before any pixel memory is allocated; so is
// one whose reader cannot tell its size without decoding.
DecodedImage decodeImage(const QByteArray &bytes, qint64 maxPixels = MaxImagePixels);

// The largest size with the aspect ratio of `image` that fits inside `area` (small pictures
// are enlarged too); empty when either size is empty.
QSize fittedImageSize(const QSize &image, const QSize &area);
