#include "imagedecoding.h"
#include "testpictures.h"

#include <QImageReader>
#include <QImageWriter>
#include <QtTest>

namespace {

// Formats beyond PNG, JPEG, BMP, GIF, ICO and the portable ones come from plug-ins
// (qt5-image-formats-plugins) that a machine may lack.
bool hasReaderAndWriter(const QByteArray &format)
{
    return QImageReader::supportedImageFormats().contains(format) &&
           QImageWriter::supportedImageFormats().contains(format);
}

// The formats here whose reader cannot tell a picture's size before decoding it, found by
// asking the reader about a small picture of each format that can be written.
QList<QByteArray> formatsSizedOnlyByDecoding()
{
    QList<QByteArray> found;
    for (const QByteArray &format : QImageWriter::supportedImageFormats()) {
        if (!QImageReader::supportedImageFormats().contains(format))
            continue;
        QByteArray bytes = testpictures::solid(8, 8, format.constData());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        if (!bytes.isEmpty() && reader.canRead() && !reader.size().isValid())
            found << format;
    }
    return found;
}

} // namespace

class tst_ImageDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pixelLimit_data();
    void pixelLimit();
    void decode_data();
    void decode();
    void pluginFormat_data();
    void pluginFormat();
    void fittedSize_data();
    void fittedSize();
};

void tst_ImageDecoding::initTestCase()
{
    // Plug-ins from this folder only, to play a machine that lacks some image formats.
    const QString only = qEnvironmentVariable("QZ_TEST_PLUGIN_PATH");
    if (!only.isEmpty())
        QCoreApplication::setLibraryPaths({only});
}

void tst_ImageDecoding::pixelLimit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fits");

    QTest::newRow("8K UHD frame") << QSize(7680, 4320) << true;
    QTest::newRow("8K DCI frame") << QSize(8192, 4320) << true;
    QTest::newRow("exactly the limit") << QSize(8192, 4608) << true;
    QTest::newRow("one column over") << QSize(8193, 4608) << false;
    QTest::newRow("one line, one pixel over") << QSize(1, int(MaxImagePixels + 1)) << false;
    QTest::newRow("product overflows int") << QSize(60000, 60000) << false;
    QTest::newRow("empty") << QSize(0, 0) << true;
}

void tst_ImageDecoding::pixelLimit()
{
    QFETCH(QSize, size);
    QFETCH(bool, fits);
    QCOMPARE(fitsPixelLimit(size), fits);
}

void tst_ImageDecoding::decode_data()
{
    using namespace testpictures;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("declaredSize");

    // A null image is 0x0; a size the reader cannot tell is invalid.
    const QSize none(0, 0);
    const QSize unknown;
    QTest::newRow("PNG") << solid(640, 480, "PNG") << int(DecodedImage::Decoded) << QSize(640, 480)
                         << QSize(640, 480);
    QTest::newRow("JPEG") << solid(320, 240, "JPG") << int(DecodedImage::Decoded) << QSize(320, 240)
                          << QSize(320, 240);
    QTest::newRow("BMP, no name to hint at it")
        << solid(3, 5, "BMP") << int(DecodedImage::Decoded) << QSize(3, 5) << QSize(3, 5);
    QTest::newRow("empty") << QByteArray() << int(DecodedImage::Empty) << none << unknown;
    QTest::newRow("text") << QByteArray("not a picture at all") << int(DecodedImage::Undecodable)
                          << none << unknown;
    const QByteArray png = solid(64, 64, "PNG");
    QTest::newRow("PNG cut inside its pixel data")
        << png.left(png.indexOf("IDAT") + 8) << int(DecodedImage::Undecodable) << none
        << QSize(64, 64);
    // Small enough for QImage to allocate (1.6 GB) if asked to: only the limit stops it.
    QTest::newRow("PNG bomb 20000x20000")
        << pngClaiming(20000, 20000) << int(DecodedImage::TooLarge) << none << QSize(20000, 20000);
    QTest::newRow("PNG bomb 60000x60000")
        << pngClaiming(60000, 60000) << int(DecodedImage::TooLarge) << none << QSize(60000, 60000);
    QTest::newRow("PNG just over the limit")
        << pngClaiming(8193, 4608) << int(DecodedImage::TooLarge) << none << QSize(8193, 4608);
    QTest::newRow("ICO holding a small PNG")
        << icoHolding(solid(32, 32, "PNG")) << int(DecodedImage::Decoded) << QSize(32, 32)
        << QSize(32, 32);
    // The icon declares 32x32; only the PNG inside tells the truth.
    QTest::newRow("ICO holding a PNG bomb") << icoHolding(pngClaiming(100000, 100000))
                                            << int(DecodedImage::TooLarge) << none << QSize(32, 32);
    QTest::newRow("JPEG bomb 60000x60000")
        << jpegClaiming(60000, 60000) << int(DecodedImage::TooLarge) << none << QSize(60000, 60000);
}

void tst_ImageDecoding::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QSize, imageSize);
    QFETCH(QSize, declaredSize);

    const DecodedImage decoded = decodeImage(bytes);
    QCOMPARE(int(decoded.status), status);
    QCOMPARE(decoded.image.size(), imageSize);
    QCOMPARE(decoded.declaredSize, declaredSize);
    QCOMPARE(decoded.image.isNull(), status != DecodedImage::Decoded);
    QCOMPARE(decoded.problem.isEmpty(), status == DecodedImage::Decoded);
    if (status == DecodedImage::TooLarge)
        QVERIFY2(decoded.problem.contains(QLatin1String("limit")), qPrintable(decoded.problem));
}

void tst_ImageDecoding::pluginFormat_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("decoded");

    QTest::newRow("TIFF") << QByteArray("tiff") << true;
    QTest::newRow("WebP") << QByteArray("webp") << true;
    // Refused, since nothing bounds what decoding would allocate: ICNS with Qt's plug-ins.
    const QList<QByteArray> sizeless = formatsSizedOnlyByDecoding();
    for (const QByteArray &format : sizeless)
        QTest::newRow(
            QByteArray(format.toUpper() + ", whose size shows only by decoding").constData())
            << format << false;
    if (sizeless.isEmpty())
        QTest::newRow("a format whose size shows only by decoding") << QByteArray() << false;
}

void tst_ImageDecoding::pluginFormat()
{
    QFETCH(QByteArray, format);
    QFETCH(bool, decoded);
    if (format.isEmpty())
        QSKIP("every image reader here tells the size before decoding; ICNS, from "
              "qt5-image-formats-plugins, would not");
    if (!hasReaderAndWriter(format))
        QSKIP(qPrintable(QStringLiteral("no %1 reader and writer here; they come with "
                                        "qt5-image-formats-plugins")
                             .arg(QString::fromLatin1(format))));

    const DecodedImage result = decodeImage(testpictures::solid(24, 16, format.constData()));
    if (decoded) {
        QCOMPARE(int(result.status), int(DecodedImage::Decoded));
        QCOMPARE(result.image.size(), QSize(24, 16));
        QCOMPARE(result.declaredSize, QSize(24, 16));
        // WebP is lossy: green, give or take.
        const QColor pixel = result.image.pixelColor(5, 5);
        QVERIFY2(pixel.green() > 230 && pixel.red() < 25 && pixel.blue() < 25,
                 qPrintable(pixel.name()));
    } else {
        QCOMPARE(int(result.status), int(DecodedImage::Undecodable));
        QVERIFY(result.image.isNull());
        QVERIFY(!result.declaredSize.isValid());
        QVERIFY2(result.problem.contains(QLatin1String("before decoding")),
                 qPrintable(result.problem));
    }
}

void tst_ImageDecoding::fittedSize_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("fitted");

    QTest::newRow("wide area, height bounds")
        << QSize(640, 480) << QSize(400, 200) << QSize(266, 200);
    QTest::newRow("tall area, width bounds")
        << QSize(640, 480) << QSize(200, 300) << QSize(200, 150);
    QTest::newRow("small picture enlarged") << QSize(20, 10) << QSize(200, 200) << QSize(200, 100);
    QTest::newRow("same aspect") << QSize(1280, 720) << QSize(640, 360) << QSize(640, 360);
    QTest::newRow("null picture") << QSize() << QSize(200, 200) << QSize();
    QTest::newRow("area without width") << QSize(640, 480) << QSize(0, 200) << QSize();
}

void tst_ImageDecoding::fittedSize()
{
    QFETCH(QSize, image);
    QFETCH(QSize, area);
    QFETCH(QSize, fitted);
    QCOMPARE(fittedImageSize(image, area), fitted);
}

QTEST_GUILESS_MAIN(tst_ImageDecoding)
#include "tst_imagedecoding.moc"
