#include "categorylog.h"
#include "chartaxis.h"
#include "chartlanes.h"
#include "chartpaint.h"
#include "graphwidget.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QToolTip>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

using Graph = GraphWidget::Graph;
Q_DECLARE_METATYPE(ChartPaint::RasterUse)

class tst_GraphWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void addPointCreatesGraph();
    void bounds_data();
    void bounds();
    void staleOrderEntry();

    void uploadKeepsPointsItCannotWrite();
    void ringUpload_data();
    void ringUpload();
    void lineAndPoints_data();
    void lineAndPoints();
    void hiddenGraph();
    void pointsLeftOfPreviousMinX();
    void clearedChartKeepsLegend();
    void lineJoinsAcrossWrap_data();
    void lineJoinsAcrossWrap();
    void nonFinitePointsIgnored();
    void shaderFailuresLogged();
    void gridAtTenHours();
    void labelsAtOneHour();
    void newestOfAFullComponentRing();
    void placedAfterHundredHours_data();
    void placedAfterHundredHours();
    void steps_data();
    void steps();
    void legendToggles_data();
    void legendToggles();
    void pauseKeepsStoring();
    void readout();
    void wheelZoomsAroundPointer_data();
    void wheelZoomsAroundPointer();
    void dragPansByPixels();
    void returnsToLive_data();
    void returnsToLive();
    void steeringStaysWithinHistory_data();
    void steeringStaysWithinHistory();
    void cursorsReadDifferences();
    void zoomedOutReachesOldest_data();
    void zoomedOutReachesOldest();
    void rasterThreadsEndWithTheWidget();
    void lookBackKeepsOrigin();
    void lookBackStaysInPlot();
    void timeLine();
    void shaderFallbacks_data();
    void shaderFallbacks();
    void labelsWhole_data();
    void labelsWhole();
    void lanesGiveEachItsBand();
    void lanesFollowTheInputs();

private:
    // A shown 400 x 300 chart with fixed bounds 0..1; fails the test without a GL context.
    std::unique_ptr<GraphWidget> shownChart();
    QPointF pixel(const GraphWidget &w, float x, float y) const;
    int colouredPixels(const QImage &image, const QRect &area, const QColor &colour) const;
    QRect legendArea(const GraphWidget &w, const QString &name) const;
};

std::unique_ptr<GraphWidget> tst_GraphWidget::shownChart()
{
    auto w = std::make_unique<GraphWidget>();
    w->resize(400, 300);
    w->autoBounds = false;
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    w->grabFramebuffer(); // runs initializeGL
    if (!w->isGlReady() || !w->context() || !w->context()->isValid())
        return nullptr;
    return w;
}

QPointF tst_GraphWidget::pixel(const GraphWidget &w, float x, float y) const
{
    const QFontMetrics fm(w.font);
    const chart::PlotFrame f = chart::oneAxisFrame(w.minX, w.maxX, w.minY, w.maxY, w.width(),
                                                   w.height(), w.xAxisLabel(), fm);
    return chart::toPixel(f, x, y, w.width(), w.height());
}

int tst_GraphWidget::colouredPixels(const QImage &image, const QRect &area,
                                    const QColor &colour) const
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) < 60 && qAbs(c.green() - colour.green()) < 60 &&
                qAbs(c.blue() - colour.blue()) < 60)
                ++n;
        }
    return n;
}

QRect tst_GraphWidget::legendArea(const GraphWidget &w, const QString &name) const
{
    const QFontMetrics fm(w.font);
    const QPoint base = (pixel(w, w.minX, w.maxY) - QPointF(0, 4)).toPoint();
    return QRect(base.x(), base.y() - fm.ascent(), fm.horizontalAdvance(name), fm.ascent() + 1);
}

static QRect around(const QPointF &p, int r)
{
    return QRect(p.toPoint() - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1));
}

// One notch of the wheel at a widget position (QTest has no wheel of its own in Qt 5).
static void wheel(GraphWidget &w, const QPointF &at, int eighths,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent e(at, w.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, eighths), Qt::NoButton,
                  modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &e);
}

// A move of the pointer with the given buttons held. QTest's own moves the system's pointer,
// whose event comes later and without the buttons that QTest pressed.
static void moveTo(GraphWidget &w, const QPoint &at, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent e(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

// An interactive chart of one red graph across 0..10 s, values 0..1, painted once.
static void fillTenSeconds(GraphWidget &w)
{
    w.interactive = true;
    w.drawPoints = false;
    w.setBounds(0, 0, 10, 1);
    w.addGraph("g", QColor(200, 0, 0), 3);
    for (int k = 0; k <= 100; ++k)
        w.addPoint("g", 0.1 * k, 0.5f + 0.3f * std::sin(0.5f * k));
    w.grabFramebuffer();
}

void tst_GraphWidget::defaults()
{
    GraphWidget w;
    QCOMPARE(w.minX, 0.f);
    QCOMPARE(w.maxX, 1.f);
    QCOMPARE(w.minY, 0.f);
    QCOMPARE(w.maxY, 1.f);
    QCOMPARE(w.backgroundColor, QColor(Qt::white));
    QVERIFY(w.drawLines && w.drawPoints && w.autoBounds);
    QCOMPARE(w.bufferCapacity, 16384);
    QCOMPARE(w.drawLimit, 0);
    QCOMPARE(w.format().samples(), 4);
}

void tst_GraphWidget::addPointCreatesGraph()
{
    GraphWidget w;
    w.bufferCapacity = 64;
    w.addGraph("a", Qt::red, 2);
    w.addPoint("new", 0.5f, 0.5f);
    QCOMPARE(w.order(), QVector<QString>({"a", "new"}));
    const Graph g = w.graphList().value("new");
    QCOMPARE(g.color, QColor(Qt::black));
    QCOMPARE(g.width, 1.f);
    QCOMPARE(g.capacity, 64);
    QCOMPARE(w.storedPoints("new"), QVector<QPointF>({{0.5, 0.5}}));
}

void tst_GraphWidget::bounds_data()
{
    QTest::addColumn<bool>("autoBounds");
    QTest::addColumn<QVector<QPointF>>("points");
    QTest::addColumn<QRectF>("expected"); // x = minX, y = minY, right = maxX, bottom = maxY

    QTest::newRow("widens") << true << QVector<QPointF>{{-1, 5}, {3, -2}}
                            << QRectF(QPointF(-1, -2), QPointF(3, 5));
    QTest::newRow("never shrinks")
        << true << QVector<QPointF>{{0.5, 0.5}} << QRectF(QPointF(0, 0), QPointF(1, 1));
    QTest::newRow("off") << false << QVector<QPointF>{{-1, 5}, {3, -2}}
                         << QRectF(QPointF(0, 0), QPointF(1, 1));
}

void tst_GraphWidget::bounds()
{
    QFETCH(bool, autoBounds);
    QFETCH(QVector<QPointF>, points);
    QFETCH(QRectF, expected);

    GraphWidget w;
    w.autoBounds = autoBounds;
    for (const QPointF &p : points)
        w.addPoint("a", float(p.x()), float(p.y()));
    QCOMPARE(QRectF(QPointF(w.minX, w.minY), QPointF(w.maxX, w.maxY)), expected);
}

void tst_GraphWidget::staleOrderEntry()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->addGraph("a", Qt::red, 3);
    w->addGraph("a", Qt::red, 3);
    w->removeGraph("a");
    QCOMPARE(w->order(), QVector<QString>({"a"}));

    w->grabFramebuffer(); // the entry without a graph is skipped
    QVERIFY(!w->gpuRing("a"));
    w->addPoint("a", 0.5f, 0.5f);
    QCOMPARE(w->order(), QVector<QString>({"a"}));
    w->grabFramebuffer();
    QVERIFY(w->gpuRing("a") && w->gpuRing("a")->isCreated());
}

void tst_GraphWidget::uploadKeepsPointsItCannotWrite()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->bufferCapacity = 8;
    w->addGraph("g", Qt::red, 3);
    w->addPoint("g", 0.1, 0.1f);
    w->grabFramebuffer();
    QVERIFY(w->gpuRing("g"));
    // While its ring is mapped elsewhere, the driver refuses the paint's mapping.
    QOpenGLBuffer ring = *w->gpuRing("g");
    w->makeCurrent();
    ring.bind();
    QVERIFY(ring.map(QOpenGLBuffer::ReadOnly));
    ring.release();

    CategoryLog warnings("visuals.charts");
    const QString refused = QStringLiteral("mapping a graph buffer failed; its points wait");
    w->addPoint("g", 0.2, 0.2f);
    w->grabFramebuffer();
    w->addPoint("g", 0.3, 0.3f);
    w->grabFramebuffer();
    // Refused on every paint: one line for the run.
    QCOMPARE(warnings.lines, QStringList({refused}));

    w->makeCurrent();
    ring.bind();
    QVERIFY(ring.unmap());
    ring.release();
    w->grabFramebuffer();
    w->makeCurrent();
    ring.bind();
    QVector<float> onGpu(6);
    QVERIFY(ring.read(0, onGpu.data(), onGpu.size() * int(sizeof(float))));
    ring.release();
    QCOMPARE(onGpu, QVector<float>({0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}));

    // A later refusal starts a new run.
    ring.bind();
    QVERIFY(ring.map(QOpenGLBuffer::ReadOnly));
    ring.release();
    w->addPoint("g", 0.4, 0.4f);
    w->grabFramebuffer();
    QCOMPARE(warnings.lines, QStringList({refused, refused}));
    w->makeCurrent();
    ring.bind();
    ring.unmap();
    ring.release();
}

void tst_GraphWidget::ringUpload_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("writePos");
    QTest::addColumn<QVector<int>>("batches");

    QTest::newRow("7 into 5 at slot 3, then 2") << 5 << 3 << QVector<int>{7, 2};
    QTest::newRow("within the ring") << 5 << 0 << QVector<int>{2, 2};
    QTest::newRow("12 into 8 at once") << 8 << 0 << QVector<int>{12};
    QTest::newRow("batches across the end") << 5 << 1 << QVector<int>{3, 4, 6, 1};
}

void tst_GraphWidget::ringUpload()
{
    QFETCH(int, capacity);
    QFETCH(int, writePos);
    QFETCH(QVector<int>, batches);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->bufferCapacity = capacity;
    w->addGraph("g", Qt::red, 3);
    // Points painted once put the ring at writePos.
    int next = 0;
    for (; next < writePos; ++next)
        w->addPoint("g", next * 1e-3, 100 + next);
    w->grabFramebuffer();

    for (int n : batches) {
        for (int i = 0; i < n; ++i, ++next)
            w->addPoint("g", next * 1e-3, 100 + next);
        w->grabFramebuffer();
        const Graph &g = w->graphList().value("g");
        QOpenGLBuffer ring = *w->gpuRing("g");
        w->makeCurrent();
        ring.bind();
        QVector<float> onGpu(2 * (capacity + 1));
        QVERIFY(ring.read(0, onGpu.data(), onGpu.size() * int(sizeof(float))));
        ring.release();
        // Slot for slot, the mirror slot included, what the store holds.
        QCOMPARE(g.stored, qMin(capacity, next));
        QCOMPARE(onGpu.mid(0, 2 * g.stored), g.ring.mid(0, 2 * g.stored));
        QCOMPARE(onGpu.mid(2 * capacity), g.ring.mid(2 * capacity));
    }
}

void tst_GraphWidget::lineAndPoints_data()
{
    QTest::addColumn<bool>("lines");
    QTest::addColumn<bool>("points");
    QTest::addColumn<bool>("onLine");  // midway between the two points
    QTest::addColumn<bool>("atPoint"); // 4 pixels beside a point, across the line

    QTest::newRow("lines") << true << false << true << false;
    QTest::newRow("points") << false << true << false << true;
    QTest::newRow("both") << true << true << true << true;
    QTest::newRow("neither") << false << false << false << false;
}

void tst_GraphWidget::lineAndPoints()
{
    QFETCH(bool, lines);
    QFETCH(bool, points);
    QFETCH(bool, onLine);
    QFETCH(bool, atPoint);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    w->addPoint("g", 0.125f, 0.525f);
    w->addPoint("g", 0.825f, 0.525f);
    w->drawLines = lines;
    w->drawPoints = points;
    const QImage image = w->grabFramebuffer();

    const QPointF mid = pixel(*w, 0.475f, 0.525f);
    QCOMPARE(colouredPixels(image, around(mid, 0), colour) == 1, onLine);
    const QPointF beside = pixel(*w, 0.125f, 0.525f) + QPointF(0, 4);
    QCOMPARE(colouredPixels(image, around(beside, 0), colour) == 1, atPoint);
    QCOMPARE(colouredPixels(image, around(pixel(*w, 0.475f, 0.3f), 2), colour), 0);
    QVERIFY(colouredPixels(image, legendArea(*w, "g"), colour) > 5);
}

void tst_GraphWidget::hiddenGraph()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    w->setGraphVisible("g", false);
    w->addPoint("g", 0.125f, 0.525f);
    w->addPoint("g", 0.825f, 0.525f);
    QImage image = w->grabFramebuffer();
    QCOMPARE(colouredPixels(image, around(pixel(*w, 0.475f, 0.525f), 1), colour), 0);
    QCOMPARE(colouredPixels(image, legendArea(*w, "g"), colour), 0);

    // Its points were kept and show once it is visible again.
    w->setGraphVisible("g", true);
    image = w->grabFramebuffer();
    QCOMPARE(colouredPixels(image, around(pixel(*w, 0.475f, 0.525f), 0), colour), 1);
}

void tst_GraphWidget::pointsLeftOfPreviousMinX()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    w->drawLines = false;
    w->grabFramebuffer(); // left edge 0 goes to the program

    w->minX = 0.5f;
    // Left of minX, where the value labels stand: cut at the plot's edge although the
    // program's edge is the previous paint's, and again by the next paint.
    const QFontMetrics fm(w->font);
    const float margin = 0.5f * fm.horizontalAdvance(QStringLiteral("9999")) / w->width();
    const float x = 0.5f - margin / 2;
    w->addPoint("g", x, 0.525f);
    w->addPoint("g", 0.775f, 0.525f);

    for (int paint = 0; paint < 2; ++paint) {
        const QImage image = w->grabFramebuffer();
        const QPointF left = pixel(*w, 0.5f, 0.525f);
        QCOMPARE(colouredPixels(image, QRect(0, int(left.y()) - 6, int(left.x()) - 1, 13), colour),
                 0);
        QVERIFY(colouredPixels(image, around(pixel(*w, 0.775f, 0.525f), 3), colour) > 20);
    }
}

void tst_GraphWidget::clearedChartKeepsLegend()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(0, 0, 200);
    w->addGraph("g", colour, 3);
    w->addPoint("g", 0.125f, 0.525f);
    w->addPoint("g", 0.825f, 0.525f);
    QImage image = w->grabFramebuffer();
    QVERIFY(colouredPixels(image, around(pixel(*w, 0.475f, 0.525f), 0), colour) == 1);

    w->clear();
    image = w->grabFramebuffer();
    QCOMPARE(colouredPixels(image, around(pixel(*w, 0.475f, 0.525f), 2), colour), 0);
    QCOMPARE(colouredPixels(image, around(pixel(*w, 0.125f, 0.525f), 6), colour), 0);
    QVERIFY(colouredPixels(image, legendArea(*w, "g"), colour) > 5);
}

void tst_GraphWidget::lineJoinsAcrossWrap_data()
{
    QTest::addColumn<bool>("paintBetween");
    QTest::addColumn<int>("drawLimit");
    QTest::addColumn<QVector<float>>("drawn"); // x midway between neighbours
    QTest::addColumn<QVector<float>>("notDrawn");

    // Ring of 8, points at x = 0..11: onGpu 0..3 hold x = 8..11, onGpu 4..7 x = 4..7.
    QTest::newRow("one batch") << false << 0 << QVector<float>{4.5f, 7.5f, 10.5f}
                               << QVector<float>{3.5f};
    QTest::newRow("two batches") << true << 0 << QVector<float>{4.5f, 7.5f, 10.5f}
                                 << QVector<float>{3.5f};
    QTest::newRow("newest 6") << true << 6 << QVector<float>{6.5f, 7.5f, 10.5f}
                              << QVector<float>{5.5f, 3.5f};
}

void tst_GraphWidget::lineJoinsAcrossWrap()
{
    QFETCH(bool, paintBetween);
    QFETCH(int, drawLimit);
    QFETCH(QVector<float>, drawn);
    QFETCH(QVector<float>, notDrawn);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    w->bufferCapacity = 8;
    w->drawLimit = drawLimit;
    w->drawPoints = false;
    w->addGraph("g", colour, 3);
    w->setBounds(0, 0, 11, 1);
    // A gentle slope keeps the line clear of the horizontal grid lines near the samples.
    auto y = [](float x) { return 0.1f + x * 0.06f; };
    for (int i = 0; i < 12; ++i) {
        w->addPoint("g", i, y(i));
        if (paintBetween && i == 5)
            w->grabFramebuffer();
    }
    const QImage image = w->grabFramebuffer();
    QCOMPARE(w->graphList().value("g").writePos, 4);
    // Within a pixel of the line's centre: where that falls near the edge of a row, the three
    // pixels' width of the line may end on the row next to it (as with Qt 6's text metrics).
    for (float x : drawn)
        QVERIFY2(colouredPixels(image, around(pixel(*w, x, y(x)), 1), colour) > 0,
                 qPrintable(QString::number(x)));
    for (float x : notDrawn)
        QVERIFY2(colouredPixels(image, around(pixel(*w, x, y(x)), 2), colour) == 0,
                 qPrintable(QString::number(x)));
}

void tst_GraphWidget::nonFinitePointsIgnored()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->autoBounds = true;
    w->drawLines = false;
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    w->addPoint("g", 0.2f, 0.3f);
    w->addPoint("g", inf, 0.5f);
    w->addPoint("g", 0.5f, nan);
    w->addPoint("g", 0.6f, -inf);
    w->addPoint("g", -inf, nan);
    w->addPoint("g", 1.6f, 2.4f);
    w->addPoint("other", nan, 1); // makes no graph either
    QCOMPARE(w->storedPoints("g"), QVector<QPointF>({{0.2f, 0.3f}, {1.6f, 2.4f}}));
    QVERIFY(!w->graphList().contains("other"));
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}),
             QVector<float>({0, 1.6f, 0, 2.4f}));

    const QImage image = w->grabFramebuffer();
    QVERIFY(colouredPixels(image, around(pixel(*w, 0.2f, 0.3f), 3), colour) > 20);
    QVERIFY(colouredPixels(image, around(pixel(*w, 1.6f, 2.4f), 3), colour) > 20);
    QVERIFY(colouredPixels(image, legendArea(*w, "g"), colour) > 5);
}

void tst_GraphWidget::shaderFailuresLogged()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->makeCurrent();
    const char *vertex = "attribute highp vec4 vertex; void main() { gl_Position = vertex; }";
    const char *fragment = "void main() { gl_FragColor = vec4(1.0); }";

    CategoryLog warnings("visuals.charts");
    {
        QOpenGLShader v(QOpenGLShader::Vertex), f(QOpenGLShader::Fragment);
        QOpenGLShaderProgram p;
        QVERIFY(
            !ChartPaint::buildProgram(p, v, f, "void main() { gl_Position = nothing; }", fragment));
        QCOMPARE(warnings.lines.size(), 1);
        QVERIFY2(warnings.lines.at(0).startsWith("vertex shader does not compile"),
                 qPrintable(warnings.lines.at(0)));
    }
    {
        // Both compile, but there is no main to link.
        QOpenGLShader v(QOpenGLShader::Vertex), f(QOpenGLShader::Fragment);
        QOpenGLShaderProgram p;
        QVERIFY(!ChartPaint::buildProgram(p, v, f, "void f() {}", fragment));
        QCOMPARE(warnings.lines.size(), 2);
        QVERIFY2(warnings.lines.at(1).startsWith("shaders do not link"),
                 qPrintable(warnings.lines.at(1)));
    }
    {
        QOpenGLShader v(QOpenGLShader::Vertex), f(QOpenGLShader::Fragment);
        QOpenGLShaderProgram p;
        QVERIFY(ChartPaint::buildProgram(p, v, f, vertex, fragment));
        QVERIFY(p.isLinked());
        QCOMPARE(warnings.lines.size(), 2);
    }
    // The chart's own program builds without a word.
    QVERIFY(w->isGlReady());
    w->grabFramebuffer();
    QCOMPARE(warnings.lines.size(), 2);
}

void tst_GraphWidget::gridAtTenHours()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->setBounds(36000, 0, 36001, 1);
    const QImage image = w->grabFramebuffer();
    // Between the horizontal lines at 0.5 and 0.55, every vertical line stands at its
    // multiple of 0.05 (within the float spacing of 36000 s, 1.3 pixels here).
    for (int k = 0; k <= 20; ++k) {
        const double x = 36000 + k * 0.05;
        const QFontMetrics fm(w->font);
        const chart::PlotFrame f = chart::oneAxisFrame(
            w->minX, w->maxX, w->minY, w->maxY, w->width(), w->height(), w->xAxisLabel(), fm);
        const QPointF p = chart::toPixel(f, x, 0.525, w->width(), w->height());
        // A line between two pixel columns covers both in a lighter grey.
        int darkest = 255;
        for (int dx = -1; dx <= 1; ++dx)
            darkest = qMin(darkest, qGray(image.pixel(qRound(p.x()) + dx, qRound(p.y()))));
        QVERIFY2(darkest < 230, qPrintable(QString::number(x, 'f', 2)));
    }
}

void tst_GraphWidget::labelsAtOneHour()
{
    auto w = std::make_unique<GraphWidget>();
    w->resize(800, 300);
    w->font.setPointSize(10);
    w->setXlabel(QString(QChar(0x0441)));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QColor colour(0, 125, 231);
    w->addGraph("Graph0", colour, 3);
    // Ten values a second up to 3610 s, as the chart component plots them.
    for (int i = 0; i <= 36100; ++i)
        w->addPoint("Graph0", i * 0.1f, 0.5f + 0.4f * std::sin(i * 0.01f));
    w->minX = 3600;
    w->grabFramebuffer(); // the graph is clipped at the previous paint's left edge
    const QImage image = w->grabFramebuffer();
    QVERIFY(w->isGlReady());

    const QFontMetrics fm(w->font);
    const chart::PlotFrame frame = chart::oneAxisFrame(
        w->minX, w->maxX, w->minY, w->maxY, w->width(), w->height(), w->xAxisLabel(), fm);
    const double stepX = chart::tickStepX(double(w->maxX) - double(w->minX));
    const float stepY = chart::tickStepY(w->maxY - w->minY);
    const chart::LabelLayout labels = chart::layoutLabels(
        chart::tickValues(chart::firstTick(w->minX, stepX), stepX, w->maxX), stepX,
        chart::tickValues(chart::firstTick(w->minY, stepY), stepY, w->maxY), stepY, w->xAxisLabel(),
        w->minX, w->maxX, w->minY, frame, w->width(), w->height(), fm);
    QStringList texts;
    for (const chart::TickLabel &l : labels.x)
        texts << l.text;
    // The labels of the corner ticks would touch the lowest y label and the axis label.
    QCOMPARE(texts,
             QStringList({"3601", "3602", "3603", "3604", "3605", "3606", "3607", "3608", "3609"}));

    auto dark = [&](const QRect &area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 110)
                    ++n;
        return n;
    };
    // Each label is drawn where it was laid out, and nothing else is written along the row of
    // x labels: no label of an unlabelled tick sits between them.
    QRect row;
    QVector<QRect> drawn;
    for (const chart::TickLabel &l : labels.x + QVector<chart::TickLabel>{labels.axis}) {
        const QRect r = l.rect.toAlignedRect();
        QVERIFY2(dark(r) > 5, qPrintable(l.text));
        row = row.united(r);
    }
    for (const chart::TickLabel &l : labels.x + labels.y + QVector<chart::TickLabel>{labels.axis})
        drawn << l.rect.toAlignedRect().adjusted(-1, -1, 1, 1);
    // The axis label stands beside the plot's lowest rows, whose grid lines are no label's.
    const double plotBottom = chart::toPixel(frame, w->minX, w->minY, w->width(), w->height()).y();
    row.setTop(std::max(row.top(), int(std::ceil(plotBottom)) + 1));
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            bool inLabel = false;
            for (const QRect &r : qAsConst(drawn))
                inLabel = inLabel || r.contains(x, y);
            if (!inLabel)
                QVERIFY2(dark(QRect(x, y, 1, 1)) == 0,
                         qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
        }
    for (const chart::TickLabel &l : labels.y)
        QVERIFY2(dark(l.rect.toAlignedRect()) > 3, qPrintable(l.text));
}

void tst_GraphWidget::newestOfAFullComponentRing()
{
    // The chart component's sizes: 180000 points stored per graph, the newest 10000 drawn.
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    w->bufferCapacity = 180000;
    w->drawLimit = 10000;
    w->drawPoints = false;
    w->addGraph("g", colour, 3);
    w->setBounds(170000, 0, 200000, 1);
    // 200000 points, so the ring has wrapped; all but the newest 10000 at y = 0.275.
    for (int i = 0; i < 200000; ++i) {
        w->addPoint("g", i, i < 190000 ? 0.275f : 0.725f);
        if (i % 50000 == 0)
            w->grabFramebuffer();
    }
    w->grabFramebuffer();
    const QImage image = w->grabFramebuffer();
    QCOMPARE(w->graphList().value("g").stored, 180000);
    for (double x : {172000.0, 180000.0, 189000.0})
        QCOMPARE(colouredPixels(image, around(pixel(*w, float(x), 0.275f), 2), colour), 0);
    for (double x : {190500.0, 195000.0, 199500.0})
        QVERIFY2(colouredPixels(image, around(pixel(*w, float(x), 0.725f), 0), colour) == 1,
                 qPrintable(QString::number(x)));
}

void tst_GraphWidget::placedAfterHundredHours_data()
{
    QTest::addColumn<double>("minX"); // of a 10 s window
    QTest::addColumn<double>("x");    // of a vertical line
    QTest::newRow("at 0 s") << 0.0 << 4.98;
    QTest::newRow("at 100 h") << 360000.0 << 360004.98;
    QTest::newRow("at 100 h, 1 ms apart") << 360000.0 << 360004.981;
    QTest::newRow("at 1000 h") << 3600000.0 << 3600007.013;
}

void tst_GraphWidget::placedAfterHundredHours()
{
    QFETCH(double, minX);
    QFETCH(double, x);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    w->drawPoints = false;
    // Painted at the start first: the origin then has to follow the window.
    w->setBounds(0, 0, 10, 1);
    w->grabFramebuffer();
    w->setBounds(float(minX), 0, float(minX + 10), 1);
    w->addPoint("g", x, 0.2f);
    w->addPoint("g", x, 0.8f);
    w->grabFramebuffer();
    const QImage image = w->grabFramebuffer();

    // Where the line belongs, in double precision: the window's bounds are floats.
    const QFontMetrics fm(w->font);
    const double range = double(w->maxX) - double(w->minX);
    const float stepY = chart::tickStepY(1);
    const int left =
        chart::leftRoom(chart::labelWidth(chart::tickValues(0, stepY, 1), stepY, fm), fm);
    const int right = chart::rightRoom(w->xAxisLabel(), fm);
    const double expected = left + (w->width() - left - right) * (x - double(w->minX)) / range;
    // The centre of the red coverage along a row between two grid lines: over white, the
    // line's colour (200, 0, 0) takes red and green apart, grey does not.
    const int row = qRound(pixel(*w, float(w->minX), 0.525f).y());
    double sum = 0;
    double weighted = 0;
    for (int px = 0; px < image.width(); ++px) {
        const QColor c = image.pixelColor(px, row);
        const double cover = std::max(0, c.red() - c.green()) / 200.0;
        sum += cover;
        weighted += cover * (px + 0.5);
    }
    QVERIFY(sum > 2);
    QVERIFY2(
        qAbs(weighted / sum - expected) <= 0.5,
        qPrintable(QStringLiteral("at %1 px, belongs at %2").arg(weighted / sum).arg(expected)));
}

void tst_GraphWidget::steps_data()
{
    QTest::addColumn<bool>("steps");
    QTest::addColumn<int>("alpha");     // below 255 the line is drawn blended
    QTest::addColumn<bool>("wentBack"); // a first point right of the others

    for (bool steps : {false, true}) {
        const char *mode = steps ? "steps" : "lines";
        QTest::newRow(QByteArray(mode).append(", thinned out")) << steps << 255 << false;
        QTest::newRow(QByteArray(mode).append(", translucent")) << steps << 230 << false;
        QTest::newRow(QByteArray(mode).append(", x went back")) << steps << 255 << true;
    }
}

void tst_GraphWidget::steps()
{
    QFETCH(bool, steps);
    QFETCH(int, alpha);
    QFETCH(bool, wentBack);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    QColor drawn = colour;
    drawn.setAlpha(alpha);
    w->addGraph("g", drawn, 3);
    w->drawPoints = false;
    w->steps = steps;
    if (wentBack)
        w->addPoint("g", 0.99f, 0.0f);
    w->addPoint("g", 0.125f, 0.25f);
    w->addPoint("g", 0.5f, 0.75f);
    w->addPoint("g", 0.875f, 0.25f);
    const QImage image = w->grabFramebuffer();

    // Steps hold 0.25 until x = 0.5, rise there and hold 0.75; lines run across.
    const QVector<QPointF> onSteps = {{0.3125, 0.25}, {0.5, 0.5}, {0.6875, 0.75}};
    const QVector<QPointF> onLines = {{0.3125, 0.5}, {0.6875, 0.5}};
    for (const QPointF &p : onSteps) {
        const int n = colouredPixels(image, around(pixel(*w, p.x(), p.y()), 1), colour);
        QVERIFY2(steps ? n > 0 : n == 0,
                 qPrintable(QStringLiteral("%1 at %2, %3").arg(n).arg(p.x()).arg(p.y())));
    }
    for (const QPointF &p : onLines) {
        const int n = colouredPixels(image, around(pixel(*w, p.x(), p.y()), 1), colour);
        QVERIFY2(steps ? n == 0 : n > 0,
                 qPrintable(QStringLiteral("%1 at %2, %3").arg(n).arg(p.x()).arg(p.y())));
    }
}

void tst_GraphWidget::legendToggles_data()
{
    QTest::addColumn<bool>("interactive");
    QTest::newRow("interactive") << true;
    QTest::newRow("not interactive") << false;
}

void tst_GraphWidget::legendToggles()
{
    QFETCH(bool, interactive);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->interactive = interactive;
    const QColor red(200, 0, 0);
    const QColor blue(0, 0, 200);
    w->addGraph("speed", red, 3);
    w->addGraph("distance", blue, 3);
    w->addPoint("speed", 0.125f, 0.525f);
    w->addPoint("speed", 0.825f, 0.525f);
    w->grabFramebuffer();
    QCOMPARE(w->legend().size(), 2);
    // The entries lie where the legend is painted.
    const QRect speedArea = legendArea(*w, "speed");
    QVERIFY(w->legend().at(0).rect.contains(QRectF(speedArea).center()));
    const QPoint speedAt = w->legend().at(0).rect.center().toPoint();
    const QPoint distanceAt = w->legend().at(1).rect.center().toPoint();

    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, speedAt);
    QCOMPARE(w->graphList().value("speed").visible, !interactive);
    QVERIFY(w->graphList().value("distance").visible);
    QImage image = w->grabFramebuffer();
    if (!interactive) {
        QVERIFY(colouredPixels(image, speedArea, red) > 5);
        return;
    }
    // Hidden: no line, and its entry stays, greyed, where it was.
    QCOMPARE(colouredPixels(image, around(pixel(*w, 0.475f, 0.525f), 2), red), 0);
    QCOMPARE(w->legend().size(), 2);
    QCOMPARE(w->legend().at(0).name, QStringLiteral("speed"));
    QVERIFY(!w->legend().at(0).shown);
    QCOMPARE(colouredPixels(image, speedArea, red), 0);
    QVERIFY(colouredPixels(image, speedArea, QColor(160, 160, 160)) > 5);
    QCOMPARE(w->legend().at(1).rect.center().toPoint(), distanceAt);

    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, distanceAt);
    QVERIFY(!w->graphList().value("distance").visible);
    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, speedAt);
    QVERIFY(w->graphList().value("speed").visible);
    image = w->grabFramebuffer();
    QCOMPARE(colouredPixels(image, around(pixel(*w, 0.475f, 0.525f), 0), red), 1);
    QVERIFY(colouredPixels(image, speedArea, red) > 5);
    // A click beside the legend changes nothing.
    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, pixel(*w, 0.5f, 0.25f).toPoint());
    QVERIFY(w->graphList().value("speed").visible);
    QVERIFY(!w->graphList().value("distance").visible);
}

void tst_GraphWidget::pauseKeepsStoring()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    w->autoBounds = true;
    for (int k = 0; k <= 4; ++k)
        w->addPoint("g", 0.2 * k, 0.5f);
    const QImage before = w->grabFramebuffer();

    w->setPaused(true);
    // Many more than the drawn span: the view still ends at the pause.
    w->drawLimit = 5;
    for (int k = 5; k <= 40; ++k)
        w->addPoint("g", 0.2 * k, 0.5f + k);
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), QVector<float>({0, 1, 0, 1}));
    QCOMPARE(w->grabFramebuffer(), before);
    w->addPoint("g", 8.2, 100.f);
    QCOMPARE(w->grabFramebuffer(), before);
    const QVector<QPointF> stored = w->storedPoints("g");
    QCOMPARE(stored.size(), 42);
    QVERIFY(qAbs(stored.last().x() - 8.2) < 1e-5); // stored as a float near the window
    QCOMPARE(stored.last().y(), 100.0);

    w->setPaused(false);
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}),
             QVector<float>({0, 8.2f, 0, 100}));
    const QImage after = w->grabFramebuffer();
    QVERIFY(after != before);
    QVERIFY(colouredPixels(after, around(pixel(*w, 8.2f, 100.f), 3), colour) > 5);
}

void tst_GraphWidget::readout()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->interactive = true;
    w->setXlabel(QStringLiteral("с"));
    w->addGraph("speed", Qt::red, 3);
    w->addGraph("distance", Qt::blue, 3);
    w->addPoint("speed", 0.25, 0.75f);
    w->addPoint("speed", 0.5, 0.25f);
    w->addPoint("distance", 0.75, 0.5f);
    w->grabFramebuffer();
    QCOMPARE(w->pixelOf(0.5, 0.25), pixel(*w, 0.5f, 0.25f));

    const QPointF near = pixel(*w, 0.5f, 0.25f) + QPointF(3, -2);
    GraphWidget::Readout r;
    QVERIFY(w->readoutAt(near, &r));
    QCOMPARE(r.name, QStringLiteral("speed"));
    QCOMPARE(r.x, 0.5);
    QCOMPARE(r.y, 0.25f);
    QVERIFY(!w->readoutAt(pixel(*w, 0.5f, 0.25f) + QPointF(12, 0), &r));

    // What hovering there shows.
    QHelpEvent help(QEvent::ToolTip, near.toPoint(), w->mapToGlobal(near.toPoint()));
    QCoreApplication::sendEvent(w.get(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("speed\nt = 0,500 с\ny = 0,25"));

    QVERIFY(w->readoutAt(pixel(*w, 0.75f, 0.5f), &r));
    QCOMPARE(r.name, QStringLiteral("distance"));
    // A hidden graph has no read-out.
    w->setGraphVisible("distance", false);
    QVERIFY(!w->readoutAt(pixel(*w, 0.75f, 0.5f), &r));

    // A name that reads as markup is shown as it is.
    QVERIFY(w->renameGraph("speed", "<b>speed</b>"));
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    QCoreApplication::sendEvent(w.get(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains("&lt;b&gt;speed&lt;/b&gt;"), qPrintable(QToolTip::text()));
    QToolTip::hideText();
}

void tst_GraphWidget::wheelZoomsAroundPointer_data()
{
    QTest::addColumn<bool>("lookingBack"); // the notch comes in a look back, not live
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("overLabels"); // the pointer stands over the value labels
    QTest::addColumn<bool>("values");     // values zoom, not time

    QTest::newRow("time, looking back") << true << false << false << false;
    QTest::newRow("time, live") << false << false << false << false;
    QTest::newRow("values with Shift") << false << true << false << true;
    QTest::newRow("values over their labels") << false << false << true << true;
}

void tst_GraphWidget::wheelZoomsAroundPointer()
{
    QFETCH(bool, lookingBack);
    QFETCH(bool, shift);
    QFETCH(bool, overLabels);
    QFETCH(bool, values);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    fillTenSeconds(*w);
    if (lookingBack)
        w->lookAt(0, 0, 10, 1);
    QSignalSpy changed(w.get(), &GraphWidget::viewChanged);
    QPointF at = pixel(*w, 7, 0.3f);
    if (overLabels)
        at.setX(pixel(*w, 0, 0.3f).x() - 10);
    const QPointF under(7, 0.3); // what lies under the pointer, in data
    wheel(*w, at, 120, shift ? Qt::ShiftModifier : Qt::NoModifier);
    w->grabFramebuffer();
    if (values) {
        QCOMPARE(w->viewMode(), GraphWidget::Mode::LookingBack);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QVector<float>({w->minX, w->maxX}), QVector<float>({0, 10}));
        QVERIFY(qAbs((w->maxY - w->minY) - 0.8f) < 1e-5);
        QVERIFY(qAbs(pixel(*w, 7, 0.3f).y() - at.y()) < 0.01);
    } else if (!lookingBack) {
        // Following, the live window narrows from its newest end, which stays put.
        QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(QVector<float>({w->maxX, w->minY, w->maxY}), QVector<float>({10, 0, 1}));
        QVERIFY(qAbs(w->liveWidth() - 8) < 1e-4);
        QVERIFY(qAbs(w->minX - 2) < 1e-4);
        // Back to live drops the chosen width.
        QTest::keyClick(w.get(), Qt::Key_End);
        QCOMPARE(w->liveWidth(), 0.f);
        QCOMPARE(w->minX, 0.f);
        QCOMPARE(changed.count(), 1);
    } else {
        QCOMPARE(w->viewMode(), GraphWidget::Mode::LookingBack);
        QCOMPARE(QVector<float>({w->minY, w->maxY}), QVector<float>({0, 1}));
        QVERIFY(qAbs((w->maxX - w->minX) - 8) < 1e-4);
        // The time under the pointer stays under it, notch after notch.
        QVERIFY(qAbs(pixel(*w, float(under.x()), 0.3f).x() - at.x()) < 0.01);
        wheel(*w, at, 360);
        wheel(*w, at, -120);
        QVERIFY(qAbs((w->maxX - w->minX) - 8 * 0.8 * 0.8) < 1e-4);
        QVERIFY(qAbs(pixel(*w, float(under.x()), 0.3f).x() - at.x()) < 0.01);
        QCOMPARE(changed.count(), 0);
    }
}

void tst_GraphWidget::dragPansByPixels()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    fillTenSeconds(*w);
    const QPoint from = pixel(*w, 5, 0.5f).toPoint();
    // A click that does not move stays live.
    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, from);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);

    // Down: the values stay positive, their labels no wider, and the plot where it was.
    const QPoint by(60, 25);
    QTest::mousePress(w.get(), Qt::LeftButton, Qt::NoModifier, from);
    moveTo(*w, from + QPoint(20, 0), Qt::LeftButton);
    moveTo(*w, from + by, Qt::LeftButton);
    QTest::mouseRelease(w.get(), Qt::LeftButton, Qt::NoModifier, from + by);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::LookingBack);
    // What lay under the pointer moved with it, by the dragged pixels, in time and values.
    const QPointF now = pixel(*w, 5, 0.5f);
    QVERIFY2(qAbs(now.x() - (from + by).x()) < 0.01 && qAbs(now.y() - (from + by).y()) < 0.01,
             qPrintable(QStringLiteral("%1, %2").arg(now.x()).arg(now.y())));
    QVERIFY(qAbs((w->maxX - w->minX) - 10) < 1e-5);
}

void tst_GraphWidget::returnsToLive_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("double click") << "double click";
    QTest::newRow("End") << "End";
    QTest::newRow("returnToLive") << "returnToLive";
}

void tst_GraphWidget::returnsToLive()
{
    QFETCH(QString, how);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    fillTenSeconds(*w);
    w->autoBounds = true;
    const QColor red(200, 0, 0);
    // Into a look back with a key, where the wheel zooms.
    QTest::keyClick(w.get(), Qt::Key_Left);
    wheel(*w, pixel(*w, 2, 0.5f), 480);
    const QImage zoomed = w->grabFramebuffer();
    // Stored while looking back, and not in its view.
    for (int k = 1; k <= 20; ++k)
        w->addPoint("g", 10 + 0.1 * k, 0.87f);
    QVERIFY(w->maxX < 10);
    QCOMPARE(w->grabFramebuffer(), zoomed);

    QSignalSpy changed(w.get(), &GraphWidget::viewChanged);
    const QPoint inPlot = pixel(*w, w->minX + 0.5f * (w->maxX - w->minX), 0.2f).toPoint();
    if (how == "double click")
        QTest::mouseDClick(w.get(), Qt::LeftButton, Qt::NoModifier, inPlot);
    else if (how == "End")
        QTest::keyClick(w.get(), Qt::Key_End);
    else
        w->returnToLive();
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);
    QCOMPARE(changed.count(), 1);
    // The live bounds, widened by what came meanwhile; the new points are drawn.
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), QVector<float>({0, 12, 0, 1}));
    const QImage image = w->grabFramebuffer();
    QCOMPARE(colouredPixels(image, around(pixel(*w, 11, 0.87f), 0), red), 1);
}

void tst_GraphWidget::steeringStaysWithinHistory_data()
{
    QTest::addColumn<bool>("lanes");
    QTest::newRow("one value axis") << false;
    QTest::newRow("lanes") << true;
}

void tst_GraphWidget::steeringStaysWithinHistory()
{
    QFETCH(bool, lanes);

    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->interactive = true;
    w->autoBounds = true;
    w->lanes = lanes;
    w->addGraph("a", QColor(200, 0, 0), 3);
    w->addGraph("b", QColor(0, 0, 200), 3);
    // Stored from 100 to 160 s; "b" ranges far wider than "a".
    for (int k = 0; k <= 600; ++k) {
        w->addPoint("a", 100 + 0.1 * k, float(k % 10));
        w->addPoint("b", 100 + 0.1 * k, float(k % 10) * 100 - 300);
    }
    w->setBounds(150, 0, 160, 1);
    w->grabFramebuffer();
    const double margin = ChartView::HistoryMargin * 60 / (1 - 2 * ChartView::HistoryMargin);
    auto within = [&] {
        return w->minX >= 100 - margin - 1e-3 && w->maxX <= 160 + margin + 1e-3 &&
               w->maxX - w->minX >= ChartView::MinSpan * 0.999;
    };

    // Home: the whole history, and every value (each band's own, in lanes).
    QTest::keyClick(w.get(), Qt::Key_Home);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::LookingBack);
    QVERIFY(w->minX < 100 && w->minX > 98 && w->maxX > 160 && w->maxX < 162);
    w->grabFramebuffer();
    if (lanes) {
        QCOMPARE(w->paintedLanes().size(), 2);
        QVERIFY(w->paintedLanes().at(0).range.low <= 0 && w->paintedLanes().at(0).range.high >= 9);
        QVERIFY(w->paintedLanes().at(1).range.low <= -300 &&
                w->paintedLanes().at(1).range.high >= 600);
    } else {
        QVERIFY(w->minY <= -300 && w->maxY >= 600);
    }

    // 60 notches out, around a point near either end: the history and its margin, no more.
    for (double x : {101.0, 159.0}) {
        for (int k = 0; k < 60; ++k)
            wheel(*w, w->pixelOf(x, 0), -120);
        QVERIFY2(within(), qPrintable(QStringLiteral("%1..%2").arg(w->minX).arg(w->maxX)));
        QVERIFY(w->maxX - w->minX > 60);
        w->grabFramebuffer();
    }
    // 60 notches in: a few milliseconds at the least.
    for (int k = 0; k < 60; ++k)
        wheel(*w, w->pixelOf(130, 0), 120);
    QVERIFY(within());
    QVERIFY2(w->maxX - w->minX < 4 * ChartView::MinSpan,
             qPrintable(QString::number(w->maxX - w->minX)));
    w->grabFramebuffer();

    // Keys: - and + around the middle, Left and Right by a tenth, and not past the ends.
    w->lookAt(120, 0, 130, 1);
    QTest::keyClick(w.get(), Qt::Key_Minus);
    QVERIFY(qAbs(w->minX - 118.75f) < 1e-3 && qAbs(w->maxX - 131.25f) < 1e-3);
    QTest::keyClick(w.get(), Qt::Key_Plus);
    QVERIFY(qAbs(w->minX - 120) < 1e-3 && qAbs(w->maxX - 130) < 1e-3);
    QTest::keyClick(w.get(), Qt::Key_Right);
    QVERIFY(qAbs(w->minX - 121) < 1e-3 && qAbs(w->maxX - 131) < 1e-3);
    QTest::keyClick(w.get(), Qt::Key_Left);
    QTest::keyClick(w.get(), Qt::Key_Left);
    QVERIFY(qAbs(w->minX - 119) < 1e-3 && qAbs(w->maxX - 129) < 1e-3);
    for (int k = 0; k < 100; ++k)
        QTest::keyClick(w.get(), Qt::Key_Right);
    QVERIFY(qAbs(w->maxX - 160.5f) < 1e-3 && qAbs(w->minX - 150.5f) < 1e-3);

    // Live, Left starts a look back a tenth earlier.
    QTest::keyClick(w.get(), Qt::Key_End);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);
    const float liveMin = w->minX;
    const float liveMax = w->maxX;
    QTest::keyClick(w.get(), Qt::Key_Left);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::LookingBack);
    QVERIFY(qAbs(w->minX - (liveMin - 0.1f * (liveMax - liveMin))) < 1e-3);
}

void tst_GraphWidget::cursorsReadDifferences()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->interactive = true;
    w->setXlabel(QStringLiteral("с"));
    w->setBounds(0, 0, 0.01f, 10);
    w->addGraph("a", QColor(200, 0, 0), 3);
    w->addGraph("b", QColor(0, 0, 200), 3);
    // a = 1000 t, b = 10 - 500 t, a point each millisecond.
    for (int k = 0; k <= 10; ++k) {
        w->addPoint("a", 0.001 * k, float(k));
        w->addPoint("b", 0.001 * k, 10 - 0.5f * k);
    }
    w->grabFramebuffer();
    // Just right of the points at 2 ms and 7 ms: the cursors read those points.
    const QPoint a = w->pixelOf(0.0021, 5).toPoint();
    const QPoint b = w->pixelOf(0.0071, 5).toPoint();
    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ShiftModifier, a);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live); // a click, no drag
    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ShiftModifier, b);
    QCOMPARE(w->cursors().size(), 2);
    ChartView::CursorReadout r = w->cursorReadout();
    QVERIFY(r.both);
    QCOMPARE(r.at.at(0).values.at(0).y, 2.f);
    QCOMPARE(r.at.at(1).values.at(0).y, 7.f);
    QVERIFY(qAbs(r.dt - 0.005) < 0.0002);
    QCOMPARE(r.delta.at(0).y, 5.f);
    QCOMPARE(r.delta.at(1).y, -2.5f);
    // A third click moves the nearer one: B, to 9 ms.
    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ShiftModifier, w->pixelOf(0.0091, 5).toPoint());
    r = w->cursorReadout();
    QCOMPARE(r.at.at(0).values.at(0).y, 2.f);
    QCOMPARE(r.at.at(1).values.at(0).y, 9.f);
    // Drawn: the cursor lines show in the picture (dashed, dark).
    const QImage image = w->grabFramebuffer();
    const int column = int(std::floor(w->pixelOf(r.at.at(0).t, 0).x()));
    int dark = 0;
    const QRectF plot = w->plotRect();
    for (int y = int(plot.top()) + 2; y < int(plot.bottom()) - 2; ++y) {
        const QColor c = image.pixelColor(column, y);
        dark += c.red() < 80 && c.green() < 80 && c.blue() < 80;
    }
    QVERIFY2(dark > 20, qPrintable(QString::number(dark)));
    // The time read-out to the microsecond in a view of 10 ms.
    QCOMPARE(chart::timeDecimals(w->maxX - w->minX), 5);
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QVERIFY(w->cursors().isEmpty());
}

void tst_GraphWidget::zoomedOutReachesOldest_data()
{
    QTest::addColumn<ChartPaint::RasterUse>("use");
    QTest::newRow("CPU raster") << ChartPaint::RasterUse::Always;
    QTest::newRow("GL") << ChartPaint::RasterUse::Never;
}

void tst_GraphWidget::zoomedOutReachesOldest()
{
    QFETCH(ChartPaint::RasterUse, use);

    // The chart component's sizes: 180000 points stored per graph, the newest 10000 drawn
    // live. A look back at everything reaches the oldest stored point.
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->chartPaint().rasterUse = use;
    const QColor colour(200, 0, 0);
    w->bufferCapacity = 180000;
    w->drawLimit = 10000;
    w->addGraph("g", colour, 3);
    w->setBounds(190000, 0, 200000, 1);
    // 200000 points: the ring holds 20000..199999; the oldest 10000 of them high, the rest low.
    for (int i = 0; i < 200000; ++i)
        w->addPoint("g", i, i >= 20000 && i < 30000 ? 0.8f : 0.2f);
    w->grabFramebuffer();
    w->lookAt(0, 0, 200000, 1);
    const QImage image = w->grabFramebuffer();
    QVERIFY(w->storedPoints("g").first().x() == 20000);
    for (double x : {20500.0, 25000.0, 29500.0})
        QVERIFY2(colouredPixels(image, around(pixel(*w, float(x), 0.8f), 1), colour) > 0,
                 qPrintable(QString::number(x)));
    for (double x : {35000.0, 100000.0, 180000.0})
        QVERIFY2(colouredPixels(image, around(pixel(*w, float(x), 0.2f), 1), colour) > 0,
                 qPrintable(QString::number(x)));
    // Before the oldest stored point, nothing.
    QCOMPARE(colouredPixels(image, around(pixel(*w, 10000, 0.2f), 3), colour), 0);
    QCOMPARE(colouredPixels(image, around(pixel(*w, 10000, 0.8f), 3), colour), 0);
}

static int processThreads()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

void tst_GraphWidget::rasterThreadsEndWithTheWidget()
{
    // The raster's workers start with its first paint, wait between paints and are joined
    // with the widget.
    if (QThread::idealThreadCount() < 2)
        QSKIP("one core: the raster has no workers");
    if (!QFileInfo::exists(QStringLiteral("/proc/self/task")))
        QSKIP("no /proc/self/task to count threads in");
    QVERIFY2(shownChart(), "no OpenGL context"); // the platform's own threads start
    const int none = processThreads();
    {
        auto w = shownChart();
        w->chartPaint().rasterUse = ChartPaint::RasterUse::Never;
        w->addGraph("g", QColor(200, 0, 0), 3);
        for (int i = 0; i < 20000; ++i)
            w->addPoint("g", i * 0.001, 0.5f + 0.4f * std::sin(i * 0.01f));
        w->lookAt(0, 0, 20, 1);
        w->grabFramebuffer();
        const int drawnByGl = processThreads();
        w->chartPaint().rasterUse = ChartPaint::RasterUse::Always;
        w->grabFramebuffer();
        const int rastered = processThreads();
        QVERIFY2(rastered > drawnByGl, qPrintable(QString::number(rastered)));
        w->grabFramebuffer();
        QCOMPARE(processThreads(), rastered); // the same workers paint again
    }
    QCOMPARE(processThreads(), none);
}

void tst_GraphWidget::lookBackKeepsOrigin()
{
    // Points that arrive an hour after the window looked back at are stored relative to the
    // origin near that window; it moves once, when the view is live again.
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->addGraph("g", QColor(200, 0, 0), 3);
    w->setBounds(0, 0, 10, 1);
    w->addPoint("g", 5, 0.5f);
    w->grabFramebuffer();
    w->lookAt(0, 0, 10, 1);
    const double origin = w->origin();
    for (int k = 0; k < 100; ++k) {
        w->addPoint("g", 3600 + k, 0.5f);
        if (k % 10 == 0)
            w->grabFramebuffer();
    }
    QCOMPARE(w->origin(), origin);
    QCOMPARE(w->graphList().value("g").epoch, 0u); // never shifted
    QCOMPARE(w->storedPoints("g").last(), QPointF(3699, 0.5));
    w->returnToLive();
    w->minX = 3690;
    w->grabFramebuffer();
    QVERIFY(w->origin() > 3600);
    QCOMPARE(w->storedPoints("g").last(), QPointF(3699, 0.5));
}

void tst_GraphWidget::lookBackStaysInPlot()
{
    // A look back into the middle of a graph draws nothing beside the plot, where the live
    // view's margins would show its lines and points.
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    w->setBounds(0, 0, 10, 1);
    for (int k = 0; k <= 100; ++k)
        w->addPoint("g", 0.1 * k, k % 2 ? 0.1f : 0.9f);
    w->grabFramebuffer();
    w->lookAt(4, 0.2f, 6, 0.8f);
    const QImage image = w->grabFramebuffer();
    const QPointF topLeft = pixel(*w, 4, 0.8f);
    const QPointF bottomRight = pixel(*w, 6, 0.2f);
    QVERIFY(colouredPixels(image, QRectF(topLeft, bottomRight).toRect().adjusted(2, 2, -2, -2),
                           colour) > 100);
    const int left = int(topLeft.x()) - 2;
    const int right = int(std::ceil(bottomRight.x())) + 2;
    const int top = int(topLeft.y()) - 2;
    const int bottom = int(std::ceil(bottomRight.y())) + 2;
    QCOMPARE(colouredPixels(image, QRect(0, top, left, bottom - top), colour), 0);
    QCOMPARE(colouredPixels(image, QRect(right, top, image.width() - right, bottom - top), colour),
             0);
    QCOMPARE(
        colouredPixels(image, QRect(left, bottom, right - left, image.height() - bottom), colour),
        0);
}

void tst_GraphWidget::timeLine()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->interactive = true;
    w->setXlabel(QStringLiteral("с"));
    w->addGraph("speed", QColor(200, 0, 0), 3);
    w->addGraph("distance", QColor(0, 0, 200), 3);
    w->addGraph("late", QColor(0, 150, 0), 3);
    w->addPoint("speed", 0.25, 0.75f);
    w->addPoint("speed", 0.5, 0.25f);
    w->addPoint("distance", 0.125, 0.5f);
    w->addPoint("late", 0.9, 0.5f);
    const QImage before = w->grabFramebuffer();
    QVERIFY(!w->timeReadout().shown);

    const QPointF at = pixel(*w, 0.62f, 0.03f);
    moveTo(*w, at.toPoint());
    const QImage image = w->grabFramebuffer();
    const GraphWidget::TimeReadout &r = w->timeReadout();
    QVERIFY(r.shown);
    QVERIFY(qAbs(r.t - 0.62) < 0.005);
    QStringList values;
    for (const auto &v : r.values)
        values << chart::valueText(v.name, v.found, v.y);
    QCOMPARE(values, QStringList({"speed: 0,25", "distance: 0,5", "late: —"}));
    // The time line runs down the plot at the pointer.
    const QPoint low = pixel(*w, 0.62f, 0.02f).toPoint();
    QVERIFY(qGray(image.pixel(low)) < 200);
    QVERIFY(qGray(before.pixel(low)) > 240);

    // Off the plot, no line.
    moveTo(*w, QPoint(2, 2));
    w->grabFramebuffer();
    QVERIFY(!w->timeReadout().shown);
}

void tst_GraphWidget::shaderFallbacks_data()
{
    QTest::addColumn<bool>("fadingFails"); // else the opaque program fails
    QTest::addColumn<bool>("lineDrawn");
    QTest::addColumn<QString>("warning");

    QTest::newRow("opaque program fails")
        << false << true << "the chart draws its lines and points blended instead";
    QTest::newRow("fading program fails")
        << true << false << "the chart draws its labels and legend only";
}

void tst_GraphWidget::shaderFallbacks()
{
    QFETCH(bool, fadingFails);
    QFETCH(bool, lineDrawn);
    QFETCH(QString, warning);

    CategoryLog warnings("visuals.charts");
    auto w = std::make_unique<GraphWidget>();
    w->resize(400, 300);
    w->autoBounds = false;
    ChartPaint::Sources sources = ChartPaint::defaultSources();
    const char *broken = "void main() { gl_FragColor = nothing; }";
    (fadingFails ? sources.fragment : sources.solidFragment) = broken;
    w->chartPaint().sources = sources;
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    w->addPoint("g", 0.125f, 0.525f);
    w->addPoint("g", 0.825f, 0.525f);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->grabFramebuffer();
    const QImage image = w->grabFramebuffer();
    QVERIFY2(w->isGlReady() && w->context()->isValid(), "no OpenGL context");
    QVERIFY2(warnings.lines.contains(warning), qPrintable(warnings.lines.join('\n')));

    QCOMPARE(colouredPixels(image, around(pixel(*w, 0.475f, 0.525f), 0), colour) == 1, lineDrawn);
    // The legend and the tick labels stay.
    QVERIFY(colouredPixels(image, legendArea(*w, "g"), colour) > 5);
    QCOMPARE(w->legend().size(), 1);
    const QPointF zero = pixel(*w, 0, 0);
    int dark = 0;
    for (const QPoint &p : {QPoint(-20, -8), QPoint(-4, 14)}) // y label "0", x label "0"
        for (int dy = 0; dy < 8; ++dy)
            for (int dx = 0; dx < 16; ++dx)
                dark += qGray(image.pixel(zero.toPoint() + p + QPoint(dx, dy))) < 110;
    QVERIFY(dark > 5);
}

QTEST_MAIN(tst_GraphWidget)
// Whether a pixel is text or grey of the grid rather than the white background or a colour.
static bool dark(QRgb c)
{
    return qGray(c) < 160 && qAbs(qRed(c) - qBlue(c)) < 30 && qAbs(qRed(c) - qGreen(c)) < 30;
}

void tst_GraphWidget::labelsWhole_data()
{
    QTest::addColumn<float>("low");
    QTest::addColumn<float>("high");
    QTest::addColumn<QString>("widest"); // a label that the chart draws
    QTest::newRow("-12 345") << -12345.f << -12100.f << "-12340";
    QTest::newRow("0,000125") << 0.0001f << 0.00015f << "0,000125";
    QTest::newRow("1 250 000") << 0.f << 1250000.f << "1000000";
    QTest::newRow("-2500") << -2500.f << 0.f << "-2500";
}

void tst_GraphWidget::labelsWhole()
{
    QFETCH(float, low);
    QFETCH(float, high);
    QFETCH(QString, widest);

    // A live view whose graph runs in from the left, through the value labels' strip.
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->setXlabel(QString(QChar(0x0441)));
    const QColor colour(200, 0, 0);
    w->addGraph("g", colour, 3);
    w->setBounds(0, low, 10, high);
    for (int k = -50; k <= 100; ++k)
        w->addPoint("g", 0.1 * k, low + (high - low) * (0.5f + 0.45f * std::sin(0.3f * k)));
    w->grabFramebuffer();
    const QImage image = w->grabFramebuffer();

    const QRectF plot = w->plotRect();
    const QFontMetrics fm(w->font);
    QVERIFY2(plot.left() >= fm.horizontalAdvance(widest) + chart::ValueLabelGap,
             qPrintable(QString::number(plot.left())));
    // Text in the strip, but none in the window's first column: no label is cut there.
    int leftmost = image.width();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < int(plot.left()) - 1; ++x)
            if (dark(image.pixel(x, y)))
                leftmost = std::min(leftmost, x);
    QVERIFY2(leftmost >= 1 && leftmost < plot.left(), qPrintable(QString::number(leftmost)));
    // No line pixel in the strip, and the line in the plot.
    QCOMPARE(colouredPixels(image, QRect(0, 0, int(plot.left()) - 1, image.height()), colour), 0);
    QVERIFY(colouredPixels(image, plot.toRect(), colour) > 100);
    // The x axis label whole inside the window.
    const QPoint axis = pixel(*w, w->maxX, w->minY).toPoint() + QPoint(2, 0);
    QVERIFY(axis.x() + fm.horizontalAdvance(w->xAxisLabel()) <= w->width());
}

void tst_GraphWidget::lanesGiveEachItsBand()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->resize(500, 400);
    w->interactive = true;
    w->drawPoints = false;
    w->lanes = true;
    const QColor big(0, 0, 220);
    const QColor bit(220, 0, 0);
    const QColor flat(0, 160, 0);
    w->addGraph("big", big, 3);
    w->addGraph("bit", bit, 3);
    w->addGraph("flat", flat, 3);
    w->setBounds(0, 0, 10, 1);
    for (int k = 0; k <= 100; ++k) {
        w->addPoint("big", 0.1 * k, 1250 + 1250 * std::sin(0.1f * k));
        w->addPoint("bit", 0.1 * k, (k / 10) % 2);
        w->addPoint("flat", 0.1 * k, 7);
    }
    w->grabFramebuffer();
    const QImage image = w->grabFramebuffer();
    const QVector<chart::Lane> lanes = w->paintedLanes();
    QCOMPARE(lanes.size(), 3);
    const QRectF plot = w->plotRect();
    // Each series' pixel rows in the plot, right of the names: within its band, the 0/1
    // input over a fifth of it at least, the constant inside it.
    const QColor colours[] = {big, bit, flat};
    for (int i = 0; i < 3; ++i) {
        const chart::Lane &l = lanes.at(i);
        QCOMPARE(l.range.name, QStringList({"big", "bit", "flat"}).at(i));
        int top = image.height();
        int bottom = -1;
        for (int y = int(plot.top()); y <= int(plot.bottom()); ++y)
            if (colouredPixels(image, QRect(int(plot.left()) + 60, y, int(plot.width()) - 60, 1),
                               colours[i]) > 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        QVERIFY2(top >= l.top - 1 && bottom <= l.bottom + 1,
                 qPrintable(QStringLiteral("%1: rows %2 to %3, band %4 to %5")
                                .arg(l.range.name)
                                .arg(top)
                                .arg(bottom)
                                .arg(l.top)
                                .arg(l.bottom)));
        if (i == 1)
            QVERIFY(bottom - top >= (l.bottom - l.top) / 5);
        if (i == 2)
            QVERIFY(bottom >= top && top > l.top + 2 && bottom < l.bottom - 2);
    }

    // The read-out beside the time line names every input's value.
    const QPoint at = plot.center().toPoint();
    moveTo(*w, at);
    w->grabFramebuffer();
    const GraphWidget::TimeReadout &r = w->timeReadout();
    QVERIFY(r.shown);
    QCOMPARE(r.values.size(), 3);
    const int k = int(std::floor(r.t / 0.1 + 1e-6));
    QCOMPARE(r.values.at(0).name, QStringLiteral("big"));
    QVERIFY(qAbs(r.values.at(0).y - (1250 + 1250 * std::sin(0.1f * k))) < 1e-2);
    QCOMPARE(r.values.at(1).y, float((k / 10) % 2));
    QCOMPARE(r.values.at(2).y, 7.f);

    // The nearest point is looked for in each series' own band.
    const QPointF flatPoint = chart::toPixel(lanes.at(2).frame, 5, 7, w->width(), w->height());
    GraphWidget::Readout found;
    QVERIFY(w->readoutAt(flatPoint, &found));
    QCOMPARE(found.name, QStringLiteral("flat"));
    QCOMPARE(found.y, 7.f);

    // Shift and the wheel over the bottom band zoom its values alone, and start a look back.
    wheel(*w, QPointF(at.x(), (lanes.at(2).top + lanes.at(2).bottom) / 2), 120, Qt::ShiftModifier);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::LookingBack);
    w->grabFramebuffer();
    const QVector<chart::Lane> zoomed = w->paintedLanes();
    QCOMPARE(zoomed.at(0).range.low, lanes.at(0).range.low);
    QCOMPARE(zoomed.at(0).range.high, lanes.at(0).range.high);
    QVERIFY(zoomed.at(2).range.high - zoomed.at(2).range.low <
            lanes.at(2).range.high - lanes.at(2).range.low);
    w->returnToLive();
    w->grabFramebuffer();
    QCOMPARE(w->paintedLanes().at(2).range.high, lanes.at(2).range.high);
}

void tst_GraphWidget::lanesFollowTheInputs()
{
    auto w = shownChart();
    QVERIFY2(w, "no OpenGL context");
    w->interactive = true;
    w->lanes = true;
    const QColor a(0, 0, 220);
    const QColor b(220, 0, 0);
    w->addGraph("a", a, 3);
    w->addGraph("b", b, 3);
    w->setBounds(0, 0, 10, 1);
    for (int k = 0; k <= 100; ++k) {
        w->addPoint("a", 0.1 * k, float(k));
        w->addPoint("b", 0.1 * k, float(-k));
    }
    w->grabFramebuffer();
    QCOMPARE(w->paintedLanes().size(), 2);
    const QRectF plot = w->plotRect();

    // A hidden input gives up its band: the other has the whole plot.
    w->setGraphVisible("a", false);
    w->grabFramebuffer();
    QImage image = w->grabFramebuffer();
    QCOMPARE(w->paintedLanes().size(), 1);
    QCOMPARE(w->paintedLanes().at(0).range.name, QStringLiteral("b"));
    QVERIFY(qAbs(w->paintedLanes().at(0).top - plot.top()) < 1);
    QVERIFY(qAbs(w->paintedLanes().at(0).bottom - plot.bottom()) < 1);
    QCOMPARE(colouredPixels(image, plot.toRect(), a), 0);
    QVERIFY(colouredPixels(image, plot.toRect(), b) > 100);

    // Lanes off: one axis again, as before.
    w->setGraphVisible("a", true);
    w->lanes = false;
    w->grabFramebuffer();
    image = w->grabFramebuffer();
    QVERIFY(w->paintedLanes().isEmpty());
    QVERIFY(colouredPixels(image, around(pixel(*w, 0.5f, 0.5f), 3), a) == 0);
}

#include "tst_graphwidget.moc"
