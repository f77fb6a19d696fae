#include "chartraster.h"

#include <QtTest>

#include <cmath>

class tst_ChartRaster : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineCoversItsRectangle_data();
    void lineCoversItsRectangle();
    void bandAndLayers();
    void softwareRenderers_data();
    void softwareRenderers();
};

namespace {

// The standard four sample positions, y from the top.
const QPointF fourSamples[4] = {{0.375, 0.875}, {0.875, 0.625}, {0.125, 0.375}, {0.625, 0.125}};

// Whether p lies in the rectangle that a segment a-b of that width covers.
bool inRectangle(const QPointF &p, const QPointF &a, const QPointF &b, double width)
{
    const QPointF d = b - a;
    const double len = std::sqrt(QPointF::dotProduct(d, d));
    const QPointF u = d / len;
    const QPointF v = p - a;
    const double along = QPointF::dotProduct(v, u);
    const double across = v.x() * u.y() - v.y() * u.x();
    return along >= 0 && along <= len && std::abs(across) <= width / 2;
}

} // namespace

void tst_ChartRaster::lineCoversItsRectangle_data()
{
    QTest::addColumn<QVector<QPointF>>("path");
    QTest::addColumn<int>("samples");

    const QVector<QPointF> zigzag{{2.3, 20}, {2.6, 4.2}, {3.1, 18.5}, {9.7, 11.1}, {9.7, 2}};
    QTest::newRow("level") << QVector<QPointF>{{2, 5.2}, {17.5, 5.2}} << 4;
    QTest::newRow("steep zigzag, then upright") << zigzag << 4;
    QTest::newRow("steep zigzag, one sample") << zigzag << 1;
    QTest::newRow("diagonal, a zero-length piece")
        << QVector<QPointF>{{1, 1}, {1, 1}, {18, 17.3}} << 4;
}

void tst_ChartRaster::lineCoversItsRectangle()
{
    QFETCH(QVector<QPointF>, path);
    QFETCH(int, samples);

    // A picture of pixels 0..19 x 0..23, offset in the framebuffer.
    const QPointF offset(30, 40);
    ChartRaster raster;
    raster.reset(QRect(offset.toPoint(), QSize(20, 24)), samples);
    std::vector<QPointF> shifted;
    for (const QPointF &p : path)
        shifted.push_back(p + offset);
    const double width = 3;
    raster.line(ChartRaster::prepare(shifted, width), 1);
    const QImage picture = raster.resolve({0, qRgb(200, 0, 100)});
    QCOMPARE(picture.size(), QSize(20, 24));
    // Drawn and resolved in stripes of columns, as threads do: the same picture.
    ChartRaster striped;
    striped.reset(raster.area(), samples);
    QImage parts(picture.size(), QImage::Format_RGBA8888_Premultiplied);
    uchar *const bits = parts.bits();
    for (const auto &stripe : {std::pair{0, 7}, {7, 13}, {13, 20}}) {
        striped.line(ChartRaster::prepare(shifted, width), 1, stripe.first, stripe.second);
        striped.resolveInto(bits, parts.bytesPerLine(), {0, qRgb(200, 0, 100)}, stripe.first,
                            stripe.second);
    }
    QCOMPARE(parts, picture);

    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 20; ++x) {
            int covered = 0;
            for (int k = 0; k < samples; ++k) {
                const QPointF s =
                    QPointF(x, y) + (samples == 4 ? fourSamples[k] : QPointF(0.5, 0.5));
                bool in = false;
                for (int i = 0; i + 1 < path.size() && !in; ++i)
                    in = path[i] != path[i + 1] && inRectangle(s, path[i], path[i + 1], width);
                covered += in;
            }
            // Premultiplied: alpha is the share of samples covered, the colour in proportion.
            const QRgb c = picture.pixel(x, y);
            const int alpha = (255 * covered + samples / 2) / samples;
            QVERIFY2(qAbs(qAlpha(c) - alpha) <= 1,
                     qPrintable(QStringLiteral("(%1, %2): %3 of %4 samples, alpha %5")
                                    .arg(x)
                                    .arg(y)
                                    .arg(covered)
                                    .arg(samples)
                                    .arg(qAlpha(c))));
        }
}

void tst_ChartRaster::bandAndLayers()
{
    ChartRaster raster;
    raster.reset(QRect(0, 0, 12, 12), 4);
    // A staircase band from x = 2 to 10: y 3.5..6, then 5..9 from x = 6 on.
    raster.band({{2, 3.5}, {6, 3.5}, {6, 5}, {10, 5}}, {{2, 6}, {6, 6}, {6, 9}, {10, 9}}, 1);
    // A later layer across it.
    raster.line(ChartRaster::prepare({{0, 4.5}, {12, 4.5}}, 1), 2);
    const QRgb red = qRgb(255, 0, 0);
    const QRgb blue = qRgb(0, 0, 255);
    const QImage picture = raster.resolve({0, red, blue});
    QCOMPARE(picture.pixel(3, 5), red);        // inside the band
    QCOMPARE(picture.pixel(8, 7), red);        // inside its second step
    QCOMPARE(qAlpha(picture.pixel(3, 8)), 0);  // below its first step
    QCOMPARE(qAlpha(picture.pixel(11, 7)), 0); // right of it
    QCOMPARE(qAlpha(picture.pixel(1, 7)), 0);  // left of it
    QCOMPARE(picture.pixel(8, 4), blue);       // the later layer covers the band
    QCOMPARE(picture.pixel(0, 4), blue);       // and stands alone beside it
    // Half of the samples of the pixel at the band's first upper edge (y 3.5 parts its samples
    // at 3.125, 3.375, 3.625, 3.875): two of four.
    const QRgb half = picture.pixel(4, 3);
    QCOMPARE(qAlpha(half), 128);
    QCOMPARE(qRed(half), 128);
}

void tst_ChartRaster::softwareRenderers_data()
{
    QTest::addColumn<QByteArray>("renderer");
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<bool>("software");
    QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)")
                              << QByteArray("Mesa/X.org") << true;
    QTest::newRow("softpipe") << QByteArray("softpipe") << QByteArray("Mesa/X.org") << true;
    QTest::newRow("classic swrast")
        << QByteArray("Software Rasterizer") << QByteArray("Mesa Project") << true;
    QTest::newRow("zink on lavapipe")
        << QByteArray("zink Vulkan 1.3(Lavapipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))")
        << QByteArray("Mesa") << true;
    QTest::newRow("SwiftShader") << QByteArray("ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device "
                                               "(Subzero)), SwiftShader driver)")
                                 << QByteArray("Google Inc.") << true;
    QTest::newRow("Windows without a driver")
        << QByteArray("GDI Generic") << QByteArray("Microsoft Corporation") << true;
    QTest::newRow("Windows basic display") << QByteArray("D3D12 (Microsoft Basic Render Driver)")
                                           << QByteArray("Microsoft Corporation") << true;
    QTest::newRow("Apple") << QByteArray("Apple Software Renderer") << QByteArray("Apple Inc.")
                           << true;
    QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)")
                           << QByteArray("Intel") << false;
    QTest::newRow("AMD") << QByteArray("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)")
                         << QByteArray("AMD") << false;
    QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2")
                            << QByteArray("NVIDIA Corporation") << false;
    QTest::newRow("virtual machine's GPU")
        << QByteArray("virgl (NVIDIA GeForce GTX 1060)") << QByteArray("Mesa") << false;
    QTest::newRow("nothing") << QByteArray() << QByteArray() << false;
}

void tst_ChartRaster::softwareRenderers()
{
    QFETCH(QByteArray, renderer);
    QFETCH(QByteArray, vendor);
    QFETCH(bool, software);
    QCOMPARE(chart::isSoftwareRenderer(renderer, vendor), software);
}

QTEST_GUILESS_MAIN(tst_ChartRaster)
#include "tst_chartraster.moc"
