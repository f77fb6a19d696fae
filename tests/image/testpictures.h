#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QtEndian>

// Encoded pictures for the image tests, made on the spot.
namespace testpictures {

inline QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline QByteArray solid(int width, int height, const char *format, QColor colour = Qt::green)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return encode(image, format);
}

inline quint32 crc32(const char *data, int size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes value big-endian over the four bytes at `at` (through replace(), whose bounds GCC can
// see: a write through data() draws a false -Wstringop-overflow).
inline void putBigEndian32(QByteArray &bytes, int at, quint32 value)
{
    uchar be[4];
    qToBigEndian(value, be);
    bytes.replace(at, 4, reinterpret_cast<const char *>(be), 4);
}

// A small real PNG whose header claims width x height, with a valid header checksum, so that
// the reader believes the claim.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = solid(4, 4, "PNG");
    // Signature (8), chunk length (4), "IHDR" (4), then width and height.
    const int ihdr = 12;
    Q_ASSERT(bytes.mid(ihdr, 4) == "IHDR");
    putBigEndian32(bytes, ihdr + 4, width);
    putBigEndian32(bytes, ihdr + 8, height);
    putBigEndian32(bytes, ihdr + 4 + 13, crc32(bytes.constData() + ihdr, 4 + 13));
    return bytes;
}

// A small real JPEG whose frame header claims width x height.
inline QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray bytes = solid(16, 16, "JPG");
    const int sof = bytes.indexOf("\xFF\xC0");
    Q_ASSERT(sof > 0);
    // Marker (2), segment length (2), precision (1), then height and width.
    qToBigEndian(height, bytes.data() + sof + 5);
    qToBigEndian(width, bytes.data() + sof + 7);
    return bytes;
}

// An ICO file whose one 32x32 entry is the PNG `png`, as icons with large images carry them.
inline QByteArray icoHolding(const QByteArray &png)
{
    QByteArray ico(6 + 16, '\0');
    qToLittleEndian(quint16(1), ico.data() + 2); // an icon
    qToLittleEndian(quint16(1), ico.data() + 4); // one entry
    ico[6] = 32;
    ico[7] = 32;
    qToLittleEndian(quint16(1), ico.data() + 6 + 4);  // planes
    qToLittleEndian(quint16(32), ico.data() + 6 + 6); // bits per pixel
    qToLittleEndian(quint32(png.size()), ico.data() + 6 + 8);
    qToLittleEndian(quint32(ico.size()), ico.data() + 6 + 12);
    return ico + png;
}

} // namespace testpictures
