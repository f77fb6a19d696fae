#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QResource>
#include <QSvgRenderer>
#include <QtEndian>
#include <QtTest>

class tst_Resources : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void present_data();
    void present();
    void iconsRender_data();
    void iconsRender();
    void iconFileEntries();
};

void tst_Resources::initTestCase()
{
    Q_INIT_RESOURCE(visuals);
}

void tst_Resources::present_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");

    QTest::newRow("image-search.svg") << ":/image-search.svg" << QSize(24, 24) << true;
    QTest::newRow("chart-line.svg") << ":/chart-line.svg" << QSize(24, 24) << true;
    QTest::newRow("graph.png") << ":/graph.png" << QSize(32, 32) << true;
    QTest::newRow("qzVisuals.png") << ":/qzVisuals.png" << QSize(48, 48) << true;
    QTest::newRow("qzVisuals.ico") << ":/qzVisuals.ico" << QSize(48, 48) << true;
}

void tst_Resources::present()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);

    QVERIFY(QFile::exists(path));
    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.hasAlphaChannel(), alpha);
    // Transparent corners: the art is drawn on nothing, not on a filled square.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

void tst_Resources::iconsRender_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("image-search.svg") << ":/image-search.svg";
    QTest::newRow("chart-line.svg") << ":/chart-line.svg";
}

void tst_Resources::iconsRender()
{
    QFETCH(QString, path);
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.defaultSize(), QSize(24, 24));
    QCOMPARE(renderer.viewBoxF(), QRectF(0, 0, 24, 24));

    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    int opaque = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            opaque += qAlpha(image.pixel(x, y)) > 128;
    // A real drawing: neither empty nor a filled square.
    QVERIFY2(opaque > 24 * 24 / 10 && opaque < 24 * 24 * 9 / 10,
             qPrintable(QString::number(opaque)));
}

void tst_Resources::iconFileEntries()
{
    QResource resource(QStringLiteral(":/qzVisuals.ico"));
    QVERIFY(resource.isValid());
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
    QVERIFY(resource.compressionAlgorithm() != QResource::NoCompression);
#else
    QVERIFY(resource.isCompressed());
#endif

    QFile file(QStringLiteral(":/qzVisuals.ico"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    QVERIFY(ico.size() > 6 + 6 * 16);
    QCOMPARE(qFromLittleEndian<quint16>(ico.constData() + 2), quint16(1));
    QCOMPARE(qFromLittleEndian<quint16>(ico.constData() + 4), quint16(6));

    // Entries as (size, bits per pixel); each must also decode.
    QSet<QPair<int, int>> entries;
    for (int i = 0; i < 6; ++i) {
        const char *entry = ico.constData() + 6 + 16 * i;
        entries.insert({quint8(entry[0]), qFromLittleEndian<quint16>(entry + 6)});
        QCOMPARE(quint8(entry[0]), quint8(entry[1]));
    }
    QCOMPARE(entries,
             (QSet<QPair<int, int>>{{48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32}}));
    QImageReader reader(QStringLiteral(":/qzVisuals.ico"));
    QCOMPARE(reader.imageCount(), 6);
    for (int i = 0; i < 6; ++i) {
        QVERIFY(reader.jumpToImage(i));
        QVERIFY2(!reader.read().isNull(), qPrintable(reader.errorString()));
    }
}

QTEST_MAIN(tst_Resources)
#include "tst_resources.moc"
