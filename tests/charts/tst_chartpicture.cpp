// Compares the chart's plot area with pictures rendered by the plain paint (every stored point
// drawn as one blended line strip and as points), stored beside this file. The paint may take
// other routes to the same picture, and what it may change is the coverage of pixels at the
// edge of a line or point, by at most 2 of the 4 samples: such a pixel may move at most
// half-way between the two colours that meet there, and a pixel away from every edge may not
// change.
//
// The look back at dense graphs, drawn on the CPU, is compared with the same look back drawn
// by the GL in the same way.
//
// One exception is counted rather than refused, in the picture of lines alone: the rasteriser
// draws a strip of many short wide segments up to a pixel narrower than its width in places
// (along the steep strokes of a dense zigzag; the same strip with fewer, longer segments along
// the same path, within a tenth of a pixel, has its full width there), and a thinned-out line
// is drawn at its full width. Such pixels may differ by more, up to one in 10 000 of the plot
// area, and three in 10 000 against the GL's look back at dense strokes, which narrow in more
// places.
//
// To make the pictures again (only after a change that is meant to alter the picture):
//   QZ_CHART_PICTURES=tests/charts tst_chartpicture
#include "chartaxis.h"
#include "chartlanes.h"
#include "chartpaint.h"
#include "graphwidget.h"

#include <QOpenGLContext>
#include <QtMath>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(ChartPaint::RasterUse)

class tst_ChartPicture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plotArea_data();
    void plotArea();
    void lookBackRasterMatchesGl_data();
    void lookBackRasterMatchesGl();
};

namespace {

// The data rectangle in pixels, less two rows at the top and bottom where the legend's
// descenders and the x labels' ascenders may reach: the text is not what this test is about.
QRect plotRect(const GraphWidget &w)
{
    const QFontMetrics fm(w.font);
    const chart::PlotFrame f = chart::oneAxisFrame(w.minX, w.maxX, w.minY, w.maxY, w.width(),
                                                   w.height(), w.xAxisLabel(), fm);
    const QPoint topLeft = chart::toPixel(f, w.minX, w.maxY, w.width(), w.height()).toPoint();
    const QPoint bottomRight = chart::toPixel(f, w.maxX, w.minY, w.width(), w.height()).toPoint();
    return QRect(topLeft + QPoint(0, 2), bottomRight - QPoint(0, 2));
}

// Largest difference of one colour channel.
int channelDiff(QRgb a, QRgb b)
{
    return std::max(
        {qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
}

// The largest channel difference between two pixels of the 11 x 11 neighbourhoods of (x, y)
// in both pictures: the contrast of the colours that meet there. Wide enough to reach past a
// 3 px line to what lies either side of it.
int localContrast(const QImage &a, const QImage &b, int x, int y)
{
    int low[3] = {255, 255, 255};
    int high[3] = {0, 0, 0};
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (!a.rect().contains(p))
                continue;
            for (const QRgb c : {a.pixel(p), b.pixel(p)}) {
                const int channels[3] = {qRed(c), qGreen(c), qBlue(c)};
                for (int k = 0; k < 3; ++k) {
                    low[k] = std::min(low[k], channels[k]);
                    high[k] = std::max(high[k], channels[k]);
                }
            }
        }
    return std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
}

// Whether (x, y) lies at the edge of something drawn: within 3 pixels of it the colour
// changes. A wide segment's rectangle has corners that stand out from the line at a turn,
// and where the line turns at a point a little off, so do its corners.
bool atEdge(const QImage &image, int x, int y)
{
    const QRgb centre = image.pixel(x, y);
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (image.rect().contains(p) && channelDiff(image.pixel(p), centre) > 2)
                return true;
        }
    return false;
}

// 600 x 400, bounds x 2..12, y -1.5..1.5, a paint at the same bounds first so that the left
// edge reaches the program. Dense, wrapped and limited: 4096-point rings of which the newest
// 3000 are drawn, about 4.5 points per pixel column. The slow slope crosses the left edge
// between two points 0.6 apart, so its fade is long. The zigzag's x goes back.
void buildScene(GraphWidget &w, bool points)
{
    w.resize(600, 400);
    w.autoBounds = false;
    w.bufferCapacity = 4096;
    w.drawLimit = 3000;
    w.drawPoints = points;
    w.setBounds(2, -1.5f, 12, 1.5f);
    w.addGraph("dense", QColor(0, 125, 231), 3);
    w.addGraph("slope", QColor(200, 30, 30), 3);
    w.addGraph("zigzag", QColor(20, 150, 40), 2);
    for (int i = 0; i < 5000; ++i) {
        const float x = i * 0.0025f;
        w.addPoint("dense", x,
                   0.5f + 0.4f * std::sin(x * 2.1f) + 0.15f * std::sin(x * 47.0f) +
                       0.05f * std::sin(x * 211.0f));
    }
    for (int i = 0; i < 20; ++i)
        w.addPoint("slope", 1.7f + i * 0.6f, -1.2f + i * 0.11f);
    for (int i = 0; i < 30; ++i) {
        const float x = 3 + (i % 2 ? 0.4f : 0) + i * 0.25f;
        w.addPoint("zigzag", i % 2 ? x - 0.6f : x, -0.6f + 0.3f * std::cos(i * 0.7f));
    }
}

// Every pixel that differs lies at an edge of the reference, and at most widerPer10000 in
// 10 000 differ by more than half the contrast there (more than 2 of 4 samples).
void compare(const QImage &picture, const QImage &reference, int widerPer10000)
{
    QCOMPARE(picture.size(), reference.size());
    int changed = 0;
    int wider = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int d = channelDiff(picture.pixel(x, y), reference.pixel(x, y));
            if (d <= 2) // rounding of the resolve
                continue;
            ++changed;
            const QString where = QStringLiteral("pixel (%1, %2) differs by %3, contrast %4")
                                      .arg(x)
                                      .arg(y)
                                      .arg(d)
                                      .arg(localContrast(picture, reference, x, y));
            QVERIFY2(atEdge(reference, x, y), qPrintable(where));
            if (2 * d > localContrast(picture, reference, x, y) + 4)
                ++wider;
        }
    qInfo("%d of %d pixels differ at line edges, %d by more than 2 samples", changed,
          picture.width() * picture.height(), wider);
    QVERIFY2(wider * 10000 <= widerPer10000 * picture.width() * picture.height(),
             qPrintable(QString::number(wider)));
}

} // namespace

void tst_ChartPicture::plotArea_data()
{
    QTest::addColumn<bool>("points");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("widerPer10000"); // pixels that may differ by more than 2 samples
    QTest::addColumn<ChartPaint::RasterUse>("use");
    QTest::newRow("lines") << false << "chart-lines.png" << 1 << ChartPaint::RasterUse::Never;
    QTest::newRow("lines and points, GL")
        << true << "chart-points.png" << 0 << ChartPaint::RasterUse::Never;
    // Live, the points' squares are drawn by the CPU raster on a software renderer.
    QTest::newRow("lines and points, raster")
        << true << "chart-points.png" << 0 << ChartPaint::RasterUse::Always;
}

void tst_ChartPicture::plotArea()
{
    QFETCH(bool, points);
    QFETCH(QString, file);
    QFETCH(int, widerPer10000);
    QFETCH(ChartPaint::RasterUse, use);

    GraphWidget w;
    buildScene(w, points);
    w.chartPaint().rasterUse = use;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.grabFramebuffer();
    QVERIFY2(w.isGlReady() && w.context() && w.context()->isValid(), "no OpenGL context");
    const QImage picture =
        w.grabFramebuffer().convertToFormat(QImage::Format_RGB32).copy(plotRect(w));

    const QByteArray outDir = qgetenv("QZ_CHART_PICTURES");
    if (!outDir.isEmpty()) {
        QVERIFY(picture.save(QString::fromLocal8Bit(outDir) + '/' + file));
        QSKIP("picture written");
    }
    // Qt 6 rounds the font's descent down, one pixel less than Qt 5, which moves the plot's
    // edges that the text's height sets: the pictures here are Qt 5's.
    if (QT_VERSION >= QT_VERSION_CHECK(6, 0, 0))
        QSKIP("the reference pictures are drawn on Qt 5");
    const QString path = QFINDTESTDATA(file);
    QVERIFY2(!path.isEmpty(), qPrintable(file));
    const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), reference.size());

    compare(picture, reference, widerPer10000);
    if (use == ChartPaint::RasterUse::Always) {
        // The whole widget too: the squares at the plot's edges are drawn whole beside it.
        const QImage raster = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        w.chartPaint().rasterUse = ChartPaint::RasterUse::Never;
        const QImage gl = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        QVERIFY(raster != gl); // the raster drew it
        compare(raster, gl, 0);
    }
}

void tst_ChartPicture::lookBackRasterMatchesGl_data()
{
    QTest::addColumn<bool>("points");
    QTest::addColumn<bool>("steps");
    QTest::addColumn<int>("widerPer10000");
    QTest::newRow("lines") << false << false << 3;
    QTest::newRow("lines and points") << true << false << 0;
    QTest::newRow("steps") << false << true << 3;
}

void tst_ChartPicture::lookBackRasterMatchesGl()
{
    QFETCH(bool, points);
    QFETCH(bool, steps);
    QFETCH(int, widerPer10000);

    // A look back at dense graphs, drawn by the GL from their thinned-out geometry and by the
    // CPU raster: the same picture but at edges.
    GraphWidget w;
    w.resize(600, 400);
    w.autoBounds = false;
    w.bufferCapacity = 40000;
    w.drawPoints = points;
    w.steps = steps;
    w.addGraph("dense", QColor(0, 125, 231), 3);
    w.addGraph("steep", QColor(200, 30, 30), 2);
    for (int i = 0; i < 40000; ++i) {
        const float x = i * 0.001f;
        w.addPoint("dense", x, 0.5f + 0.4f * std::sin(x * 2.1f) + 0.15f * std::sin(x * 47.0f));
        w.addPoint("steep", x, -0.5f + 0.6f * std::sin(x * 9.0f) + 0.1f * std::sin(x * 301.0f));
    }
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.lookAt(2, -1.5f, 38, 1.5f);
    w.chartPaint().rasterUse = ChartPaint::RasterUse::Never;
    w.grabFramebuffer();
    QVERIFY2(w.isGlReady() && w.context() && w.context()->isValid(), "no OpenGL context");
    const QImage gl = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32).copy(plotRect(w));
    w.chartPaint().rasterUse = ChartPaint::RasterUse::Always;
    const QImage raster =
        w.grabFramebuffer().convertToFormat(QImage::Format_RGB32).copy(plotRect(w));
    QVERIFY(raster != gl); // the raster drew it
    compare(raster, gl, widerPer10000);
}

QTEST_MAIN(tst_ChartPicture)
#include "tst_chartpicture.moc"
