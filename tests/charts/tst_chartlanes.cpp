#include "chartlanes.h"
#include "chartview.h"

#include <QFont>
#include <QtTest>

#include <algorithm>

class tst_ChartLanes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labelsFitTheWindow_data();
    void labelsFitTheWindow();
    void padRange_data();
    void padRange();
    void bandsStackFromTheTop();
    void laneFramesMapOntoBands();
    void laneRanges();
    void zoomedLaneKeepsItsRange();
};

namespace {

// The chart component's font, as the chart paints its labels in.
QFontMetrics chartMetrics()
{
    QFont font;
    font.setPointSize(10);
    return QFontMetrics(font);
}

chart::LaneRange range(const QString &name, float low, float high)
{
    chart::LaneRange r;
    r.name = name;
    r.low = low;
    r.high = high;
    return r;
}

} // namespace

void tst_ChartLanes::labelsFitTheWindow_data()
{
    QTest::addColumn<float>("minY");
    QTest::addColumn<float>("maxY");
    QTest::addColumn<int>("width");
    QTest::newRow("-12 345") << -12345.f << -12000.f << 600;
    QTest::newRow("0,000125") << 0.f << 0.000125f << 600;
    QTest::newRow("1 250 000") << 0.f << 1250000.f << 600;
    QTest::newRow("-2500 to 2500") << -2500.f << 2500.f << 1200;
    QTest::newRow("-120 to 0, narrow") << -120.f << 0.f << 300;
    QTest::newRow("0 to 1") << 0.f << 1.f << 400;
}

void tst_ChartLanes::labelsFitTheWindow()
{
    QFETCH(float, minY);
    QFETCH(float, maxY);
    QFETCH(int, width);
    const int height = 300;
    const QFontMetrics fm = chartMetrics();
    const QString unit(QChar(0x0441));
    const float minX = 0;
    const float maxX = 10;
    const double stepX = chart::tickStepX(10);
    const float stepY = chart::tickStepY(maxY - minY);
    const QVector<double> xTicks = chart::tickValues(chart::firstTick(minX, stepX), stepX, maxX);
    const QVector<double> yTicks = chart::tickValues(chart::firstTick(minY, stepY), stepY, maxY);
    const chart::PlotFrame frame =
        chart::oneAxisFrame(minX, maxX, minY, maxY, width, height, unit, fm);
    const chart::LabelLayout labels = chart::layoutLabels(xTicks, stepX, yTicks, stepY, unit, minX,
                                                          maxX, minY, frame, width, height, fm);
    QVERIFY(labels.y.size() >= 2);
    // Every value label whole inside the window, left of the plot; the axis label too.
    const double plotLeft = chart::toPixel(frame, minX, 0, width, height).x();
    for (const chart::TickLabel &l : labels.y) {
        QVERIFY2(l.rect.left() >= chart::WindowGap - 0.01, qPrintable(l.text));
        QVERIFY2(l.rect.right() <= plotLeft - chart::ValueLabelGap + 0.5, qPrintable(l.text));
    }
    QVERIFY(labels.axis.rect.right() <= width);
    // "9999" is the least room, whatever the labels.
    QVERIFY(plotLeft >= fm.horizontalAdvance(QStringLiteral("9999")));
}

void tst_ChartLanes::padRange_data()
{
    QTest::addColumn<float>("low");
    QTest::addColumn<float>("high");
    QTest::addColumn<float>("paddedLow");
    QTest::addColumn<float>("paddedHigh");
    QTest::newRow("0 to 10") << 0.f << 10.f << -0.5f << 10.5f;
    QTest::newRow("0 to 2500") << 0.f << 2500.f << -125.f << 2625.f;
    QTest::newRow("constant 0") << 0.f << 0.f << -0.5f << 0.5f;
    QTest::newRow("constant 1") << 1.f << 1.f << 0.5f << 1.5f;
    QTest::newRow("constant 1000") << 1000.f << 1000.f << 950.f << 1050.f;
    QTest::newRow("constant -40") << -40.f << -40.f << -42.f << -38.f;
}

void tst_ChartLanes::padRange()
{
    QFETCH(float, low);
    QFETCH(float, high);
    QFETCH(float, paddedLow);
    QFETCH(float, paddedHigh);
    chart::padRange(&low, &high);
    QCOMPARE(low, paddedLow);
    QCOMPARE(high, paddedHigh);
}

void tst_ChartLanes::bandsStackFromTheTop()
{
    const QVector<chart::LaneRange> ranges{range("a", 0, 2500), range("b", -0.05f, 1.05f),
                                           range("c", 7, 8)};
    const QVector<chart::Lane> lanes = chart::layoutLanes(ranges, 20, 320, 16);
    QCOMPARE(lanes.size(), 3);
    double top = 20;
    for (int i = 0; i < lanes.size(); ++i) {
        const chart::Lane &l = lanes.at(i);
        QCOMPARE(l.range.name, ranges.at(i).name);
        QCOMPARE(l.top, top); // no gap, no overlap
        QCOMPARE(l.bottom - l.top, 100.0);
        top = l.bottom;
        QVERIFY(!l.ticks.isEmpty());
        for (double t : l.ticks)
            QVERIFY(t >= l.range.low && t <= l.range.high + chart::TickTolerance);
        QVERIFY(l.inset >= 3 && l.inset <= 25);
        QCOMPARE(chart::laneAt(lanes, l.top), i);
        QCOMPARE(chart::laneAt(lanes, l.bottom - 0.5), i);
    }
    QCOMPARE(top, 320.0);
    QCOMPARE(chart::laneAt(lanes, 19), -1);
    QCOMPARE(chart::laneAt(lanes, 320), -1);

    // Ten lanes share the grid's lines: together no more than it holds.
    QVector<chart::LaneRange> ten;
    for (int i = 0; i < 10; ++i)
        ten << range(QString::number(i), 0, float(i + 1));
    int ticks = 0;
    for (const chart::Lane &l : chart::layoutLanes(ten, 0, 2000, 16)) {
        QVERIFY(!l.ticks.isEmpty());
        ticks += l.ticks.size();
    }
    QVERIFY2(ticks <= chart::GridLinesPerAxis, qPrintable(QString::number(ticks)));
    QVERIFY(chart::layoutLanes({}, 0, 100, 16).isEmpty());
}

void tst_ChartLanes::laneFramesMapOntoBands()
{
    const int width = 500;
    const int height = 400;
    const chart::PlotFrame plot = chart::plotFrame(0, 10, 0, 1, width, height, 40, 20, 16);
    QVector<chart::Lane> lanes =
        chart::layoutLanes({range("big", 0, 2500), range("bit", 0, 1)}, 18, 382, 16);
    chart::frameLanes(lanes, plot, height);
    for (const chart::Lane &l : qAsConst(lanes)) {
        // The shared time axis.
        QCOMPARE(l.frame.left, plot.left);
        QCOMPARE(l.frame.right, plot.right);
        QVERIFY(!l.frame.identity);
        // The range fills the band within its inset.
        QVERIFY(qAbs(chart::toPixel(l.frame, 5, l.range.high, width, height).y() -
                     (l.top + l.inset)) < 1e-3);
        QVERIFY(qAbs(chart::toPixel(l.frame, 5, l.range.low, width, height).y() -
                     (l.bottom - l.inset)) < 1e-3);
        // The grid's line of a lane's tick lies where the lane draws that value.
        const double gridY = chart::toPlotY(plot, l, l.ticks.first());
        QVERIFY(qAbs(chart::toPixel(plot, 5, gridY, width, height).y() -
                     chart::toPixel(l.frame, 5, l.ticks.first(), width, height).y()) < 1e-3);
    }
    QCOMPARE(chart::gridTicks(lanes, plot).size(),
             lanes.at(0).ticks.size() + lanes.at(1).ticks.size());
}

void tst_ChartLanes::laneRanges()
{
    ChartStore store;
    store.addGraph("degrees", 64);
    store.addGraph("speed", 64);
    store.addGraph("flat", 64);
    store.addGraph("hidden", 64);
    store.addGraph("empty", 64);
    for (int k = 0; k <= 20; ++k) {
        store.addPoint("degrees", k, -100.f * k, 100, 64);
        store.addPoint("speed", k, k % 2 ? 50.f : -50.f, 100, 64);
        store.addPoint("flat", k, 7, 100, 64);
        store.addPoint("hidden", k, 1e6f, 100, 64);
    }
    store.graph("hidden")->visible = false;
    ChartView v;
    const ChartView::Bounds shown{10, 20, 0, 1};
    QVector<chart::LaneRange> r = v.laneRanges(store, 0, shown);
    QStringList names;
    for (const chart::LaneRange &l : qAsConst(r))
        names << l.name;
    // The visible series in drawing order; one without points gets 0..1.
    QCOMPARE(names, QStringList({"degrees", "speed", "flat", "empty"}));
    // Every value given, with the margin.
    QCOMPARE(r.at(0).low, -2100.f);
    QCOMPARE(r.at(0).high, 100.f);
    QCOMPARE(r.at(1).low, -55.f);
    QCOMPARE(r.at(1).high, 55.f);
    QCOMPARE(r.at(2).low, 6.5f);
    QCOMPARE(r.at(2).high, 7.5f);
    QCOMPARE(r.at(3).low, 0.f);
    QCOMPARE(r.at(3).high, 1.f);

    // Autoscaled, what is in view: x 10 to 20.
    ChartView::Bounds b = shown;
    v.setAutoscale(true, b);
    r = v.laneRanges(store, 0, shown);
    QCOMPARE(r.at(0).low, -2050.f);
    QCOMPARE(r.at(0).high, -950.f);
    QCOMPARE(r.at(2).low, 6.5f);

    // A clear starts the grown range again.
    v.setAutoscale(false, b);
    store.clear();
    store.addPoint("degrees", 0, 3, 100, 64);
    QCOMPARE(v.laneRanges(store, 0, shown).at(0).low, 2.5f);
}

void tst_ChartLanes::zoomedLaneKeepsItsRange()
{
    ChartStore store;
    store.addGraph("a", 64);
    store.addGraph("b", 64);
    for (int k = 0; k <= 10; ++k) {
        store.addPoint("a", k, float(k), 100, 64);
        store.addPoint("b", k, float(-k), 100, 64);
    }
    ChartView v;
    ChartView::Bounds shown{0, 10, 0, 1};
    const QVector<chart::LaneRange> before = v.laneRanges(store, 0, shown);
    // As a paint of 400 x 300 would leave it.
    v.painted.width = 400;
    v.painted.height = 300;
    v.painted.frame = chart::plotFrame(0, 10, 0, 1, 400, 300, 40, 20, 16);
    v.painted.lanes = chart::layoutLanes(before, 18, 282, 16);
    chart::frameLanes(v.painted.lanes, v.painted.frame, 300);

    // Live, a zoom changes nothing: the view starts a look back first.
    v.lookBack(shown);
    const chart::Lane &b = v.painted.lanes.at(1);
    const double middle = (b.top + b.bottom) / 2;
    QCOMPARE(v.laneAt(middle), 1);
    v.zoomLane(1, middle, 0.5);
    QVector<chart::LaneRange> after = v.laneRanges(store, 0, shown);
    QCOMPARE(after.at(0).low, before.at(0).low);
    QCOMPARE(after.at(0).high, before.at(0).high);
    QVERIFY(qAbs((after.at(1).high - after.at(1).low) -
                 0.5 * (before.at(1).high - before.at(1).low)) < 1e-4);
    // The value in the band's middle stays there.
    QVERIFY(qAbs((after.at(1).high + after.at(1).low) - (before.at(1).high + before.at(1).low)) <
            1e-4);

    // A drag of 30 pixels down moves the band's values up by 30 pixels' worth.
    const double perPixel = (double(b.frame.top) - b.frame.bottom) / 300;
    v.dragLane(0, before.at(0), 30);
    after = v.laneRanges(store, 0, shown);
    QVERIFY(qAbs(after.at(0).low - (before.at(0).low + 30 * perPixel)) < 1e-3);

    // Back to live, every lane is what its points make it again.
    v.returnToLive(shown);
    after = v.laneRanges(store, 0, shown);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(after.at(i).low, before.at(i).low);
        QCOMPARE(after.at(i).high, before.at(i).high);
    }
}

QTEST_MAIN(tst_ChartLanes)
#include "tst_chartlanes.moc"
