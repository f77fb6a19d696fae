#include "chartpaintplan.h"

#include <QtTest>

#include <limits>

class tst_ChartPaintPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paths_data();
    void paths();
    void lookBackSlices();
    void originAndEdge();
    void lanes();
    void liveRaster();
};

namespace {

// A 400 x 300 paint of the bounds, with room of 40 pixels beside the plot.
ChartPaintPlan::Input input(const ChartView::Bounds &b)
{
    ChartPaintPlan::Input in;
    in.bounds = b;
    in.left = 40;
    in.right = 20;
    in.width = 400;
    in.height = 300;
    in.textHeight = 16;
    in.xTicks = {b.minX, b.maxX};
    in.yTicks = {b.minY, b.maxY};
    return in;
}

QString pathName(ChartPaintPlan::Path p)
{
    switch (p) {
    case ChartPaintPlan::Path::None:
        return "none";
    case ChartPaintPlan::Path::Raster:
        return "raster";
    case ChartPaintPlan::Path::Thin:
        return "thin";
    case ChartPaintPlan::Path::Ring:
        return "ring";
    }
    return QString();
}

} // namespace

void tst_ChartPaintPlan::paths_data()
{
    QTest::addColumn<bool>("lookingBack");
    QTest::addColumn<int>("use"); // chart::RasterUse
    QTest::addColumn<bool>("software");
    QTest::addColumn<int>("points");    // per series, over 0..100
    QTest::addColumn<QString>("paths"); // opaque, went back, translucent, hidden, undrawable

    const int always = int(chart::RasterUse::Always);
    const int byRenderer = int(chart::RasterUse::SoftwareRenderer);
    const int never = int(chart::RasterUse::Never);
    // Live: never the raster; opaque series whose x never went back are thinned out.
    QTest::newRow("live") << false << always << true << 5000 << "thin,ring,ring,none,none";
    // Looking back: dense (over 8 points per pixel column) on a software renderer, rastered.
    QTest::newRow("dense look back, software")
        << true << byRenderer << true << 5000 << "raster,ring,ring,none,none";
    QTest::newRow("sparse look back, software")
        << true << byRenderer << true << 500 << "thin,ring,ring,none,none";
    QTest::newRow("dense look back, GPU")
        << true << byRenderer << false << 5000 << "thin,ring,ring,none,none";
    QTest::newRow("always") << true << always << false << 50 << "raster,ring,ring,none,none";
    QTest::newRow("never") << true << never << true << 5000 << "thin,ring,ring,none,none";
}

void tst_ChartPaintPlan::paths()
{
    QFETCH(bool, lookingBack);
    QFETCH(int, use);
    QFETCH(bool, software);
    QFETCH(int, points);
    QFETCH(QString, paths);

    ChartStore store;
    for (const char *name : {"opaque", "back", "translucent", "hidden", "undrawable"})
        store.addGraph(name, 8192).color = Qt::red;
    store.graph("translucent")->color = QColor(255, 0, 0, 128);
    store.graph("hidden")->visible = false;
    for (int k = 0; k < points; ++k) {
        const double x = 100.0 * k / points;
        for (const char *name : {"opaque", "translucent", "hidden", "undrawable"})
            store.addPoint(name, x, float(k % 7), 100, 8192);
        store.addPoint("back", k % 2 ? x : 100 - x, 1, 100, 8192);
    }
    ChartView view;
    const ChartView::Bounds b{0, 100, 0, 7};
    if (lookingBack)
        view.lookBack(b);
    ChartPaintPlan::Input in = input(b);
    in.rasterUse = chart::RasterUse(use);
    in.softwareRenderer = software;
    QHash<int, ChartBlocks> blocks;
    QStringList asked;
    const ChartPaintPlan plan =
        ChartPaintPlan::make(store, view, in, blocks, [&](const ChartSeries &g) {
            QString name;
            for (auto it = store.graphList().cbegin(); it != store.graphList().cend(); ++it)
                if (it->id == g.id)
                    name = it.key();
            asked << name;
            return name != "undrawable";
        });
    QStringList got;
    for (const ChartPaintPlan::Series &s : plan.series)
        got << pathName(s.path);
    QCOMPARE(got.join(','), paths);
    // Only the visible series are asked about, in drawing order.
    QCOMPARE(asked, QStringList({"opaque", "back", "translucent", "undrawable"}));
    QCOMPARE(plan.rasterised, paths.startsWith("raster"));
    QCOMPARE(plan.rasterOrder, plan.rasterised ? QVector<int>({0}) : QVector<int>());
    QCOMPARE(plan.lookingBack, lookingBack);
}

void tst_ChartPaintPlan::lookBackSlices()
{
    ChartStore store;
    store.addGraph("a", 64);
    for (int k = 0; k < 100; ++k) // the ring keeps x = 36..99
        store.addPoint("a", k, 0, 10, 64);
    ChartView view;
    const ChartView::Bounds b{50.5, 60.5, -1, 1};
    QHash<int, ChartBlocks> blocks;
    auto any = [](const ChartSeries &) { return true; };

    // Live, the newest drawLimit points.
    ChartPaintPlan::Input in = input(b);
    in.drawLimit = 20;
    ChartPaintPlan live = ChartPaintPlan::make(store, view, in, blocks, any);
    QCOMPARE(live.limit, 20);
    QCOMPARE(live.series[0].points.count, 20);
    QCOMPARE(live.series[0].points.x(0), 80.f);

    // Looking back, every stored point in view and one beyond either side; `first` numbers
    // the slice's first point among all the series was given.
    view.lookBack(b);
    const ChartPaintPlan back = ChartPaintPlan::make(store, view, in, blocks, any);
    QCOMPARE(back.limit, 0);
    const chart::RingPoints &p = back.series[0].points;
    QCOMPARE(p.count, 12);
    QCOMPARE(p.x(0), 50.f);
    QCOMPARE(p.x(p.count - 1), 61.f);
    QCOMPARE(back.series[0].first, qint64(50));
    QCOMPARE(back.inView, qint64(12));
    // The block cache follows the series, live and looking back.
    QVERIFY(blocks.contains(store.graphList().value("a").id));
}

void tst_ChartPaintPlan::originAndEdge()
{
    ChartStore store;
    store.addGraph("a", 16);
    store.addPoint("a", 0, 0, 10, 16);
    ChartView view;
    QHash<int, ChartBlocks> blocks;
    auto any = [](const ChartSeries &) { return true; };
    // Ten hours away from the origin: the plan moves it to the view's left edge first.
    const ChartView::Bounds b{36000, 36010, 0, 1};
    ChartPaintPlan::Input in = input(b);
    in.programMinX = 36002;
    ChartPaintPlan live = ChartPaintPlan::make(store, view, in, blocks, any);
    QCOMPARE(store.origin(), 36000.0);
    QCOMPARE(live.origin, 36000.0);
    QCOMPARE(live.relMinX, 0.f);
    QCOMPARE(live.relMaxX, 10.f);
    // Live, cut at the previous paint's left edge, relative to the origin.
    QCOMPARE(live.edge, 2.f);
    // The plot's rectangle right of the labels' room, and its framebuffer pixels.
    QVERIFY(qAbs(live.plotRect.left() - 40) < 1e-4);
    QCOMPARE(live.plotPixels, live.plotRect);
    view.lookBack(b);
    const ChartPaintPlan back = ChartPaintPlan::make(store, view, in, blocks, any);
    QCOMPARE(back.edge, -std::numeric_limits<float>::max());
}

void tst_ChartPaintPlan::lanes()
{
    ChartStore store;
    store.addGraph("a", 16);
    store.addGraph("b", 16);
    store.addPoint("a", 1, 0, 10, 16);
    store.addPoint("b", 1, 5, 10, 16);
    ChartView view;
    const ChartView::Bounds b{0, 10, 0, 1};
    ChartPaintPlan::Input in = input(b);
    in.lanes = chart::layoutLanes({{"a", Qt::red, 0, 1}, {"b", Qt::blue, 0, 10}}, 20, 280, 16);
    in.rasterUse = chart::RasterUse::Always;
    view.lookBack(b);
    QHash<int, ChartBlocks> blocks;
    const ChartPaintPlan plan =
        ChartPaintPlan::make(store, view, in, blocks, [](const ChartSeries &) { return true; });
    // Each series in its own band, with its own projection; lanes are never rastered.
    QCOMPARE(plan.series[0].lane, 0);
    QCOMPARE(plan.series[1].lane, 1);
    QCOMPARE(int(plan.laneMatrices.size()), 2);
    QCOMPARE(int(plan.lanePixelsY.size()), 2);
    QVERIFY(!plan.rasterised);
    QCOMPARE(plan.series[0].path, ChartPaintPlan::Path::Thin);
    // The line between the bands follows the grid's lines.
    QCOMPARE(int(plan.grid.size()), plan.gridFloats + 4);
}

void tst_ChartPaintPlan::liveRaster()
{
    ChartStore store;
    store.addGraph("a", 64).color = Qt::red;
    store.addGraph("back", 64).color = Qt::blue;
    for (int k = 0; k < 20; ++k)
        store.addPoint("a", k, float(k), 10, 64);
    for (int x : {5, 3})
        store.addPoint("back", x, 1, 10, 64);
    ChartView view;
    const ChartView::Bounds b{5.5, 19, 0, 20};
    ChartPaintPlan::Input in = input(b);
    in.programMinX = 5.5;
    in.liveRaster = true;
    QHash<int, ChartBlocks> blocks;
    auto any = [](const ChartSeries &) { return true; };

    // On a GPU, the live view is drawn by the GL.
    ChartPaintPlan gl = ChartPaintPlan::make(store, view, in, blocks, any);
    QVERIFY(!gl.rasterised);
    QCOMPARE(gl.rasterPixels, gl.plotPixels);

    // On a software renderer, the opaque ascending series goes to the raster from its first
    // point right of the edge on, and the segment from the one before fades in by GL.
    in.softwareRenderer = true;
    const ChartPaintPlan p = ChartPaintPlan::make(store, view, in, blocks, any);
    QVERIFY(p.rasterised);
    QCOMPARE(p.rasterOrder, QVector<int>({0}));
    const ChartPaintPlan::Series &a = p.series[0];
    QCOMPARE(a.path, ChartPaintPlan::Path::Raster);
    QCOMPARE(a.points.count, 14);
    QCOMPARE(a.points.x(0), 6.f);
    QCOMPARE(a.first, qint64(6));
    QVERIFY(a.fade);
    QCOMPARE(QVector<float>({a.fadeFrom[0], a.fadeFrom[1], a.fadeTo[0], a.fadeTo[1]}),
             QVector<float>({5, 5, 6, 6}));
    QCOMPARE(p.series[1].path, ChartPaintPlan::Path::Ring);
    // The raster covers the room beside the plot where the edge points' squares end.
    const double overhang = chart::PointSize / 2 + 1;
    QCOMPARE(p.rasterPixels, p.plotPixels.adjusted(0, -overhang, overhang, overhang));

    // Nothing for the raster to draw: the GL draws all.
    store.graph("a")->color = QColor(255, 0, 0, 100);
    QVERIFY(!ChartPaintPlan::make(store, view, in, blocks, any).rasterised);
}

QTEST_APPLESS_MAIN(tst_ChartPaintPlan)
#include "tst_chartpaintplan.moc"
