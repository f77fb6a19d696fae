#include "chartview.h"

#include <QtTest>

class tst_ChartView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pauseHoldsBounds();
    void pausedViewEndsAtThePause();
    void lookBackAndReturn();
    void autoscaleHoldsValues();
    void zoomKeepsAnchor_data();
    void zoomKeepsAnchor();
    void dragMovesByPixels();
    void valuesAt_data();
    void valuesAt();
    void inView();
    void readout_data();
    void readout();
    void legendEntryAt();
    void timeWithinHistory_data();
    void timeWithinHistory();
    void history();
    void fitShowsEverything();
    void liveWidth();
    void cursors();
    void overviewMapping();
};

namespace {

using Bounds = ChartView::Bounds;

QVector<float> asList(const Bounds &b)
{
    return {b.minX, b.maxX, b.minY, b.maxY};
}

// What a 400 x 300 paint in lanes of the store's visible series leaves of them: a band each.
ChartView::Painted paintedViewOfLanes(const ChartStore &store)
{
    ChartView::Painted p;
    p.width = 400;
    p.height = 300;
    p.frame = chart::plotFrame(0, 1, 0, 1, 400, 300, 40, 40, 18);
    int top = 0;
    for (const QString &name : store.order()) {
        if (!store.graphList().value(name).visible)
            continue;
        chart::Lane l;
        l.range.name = name;
        l.range.low = 0;
        l.range.high = 1;
        l.top = top;
        l.bottom = top + 100;
        l.frame = chart::plotFrame(0, 1, 0, 1, 400, 300, 40, 40, 18);
        p.lanes << l;
        top += 100;
    }
    return p;
}

// A view as a 400 x 300 paint of bounds 0..1 leaves it.
ChartView paintedView()
{
    ChartView v;
    v.painted.frame = chart::plotFrame(0, 1, 0, 1, 400, 300, 40, 40, 18);
    v.painted.width = 400;
    v.painted.height = 300;
    v.painted.bounds = {0, 1, 0, 1};
    return v;
}

} // namespace

void tst_ChartView::pauseHoldsBounds()
{
    ChartStore store;
    ChartView v;
    Bounds shown{0, 10, -1, 1};
    v.setBounds(shown);
    QVERIFY(v.isLive() && !v.holdsX() && !v.holdsY());
    QVERIFY(!v.setPaused(false, shown, store));

    QVERIFY(v.setPaused(true, shown, store));
    QVERIFY(v.holdsX() && v.holdsY());
    QVERIFY(!v.setPaused(true, shown, store));
    v.widenHeldX(12);
    v.widenHeldY(3);
    v.widenHeldX(-2);
    v.widenHeldY(-4);
    QCOMPARE(asList(shown), QVector<float>({0, 10, -1, 1}));
    QVERIFY(v.setPaused(false, shown, store));
    QCOMPARE(asList(shown), QVector<float>({-2, 12, -4, 3}));

    // Bounds set while paused are what resuming gives back.
    v.setPaused(true, shown, store);
    v.setBounds({0, 0, 0, 0});
    v.widenHeldX(3);
    v.widenHeldY(6);
    v.setPaused(false, shown, store);
    QCOMPARE(asList(shown), QVector<float>({0, 3, 0, 6}));
}

void tst_ChartView::pausedViewEndsAtThePause()
{
    ChartStore store;
    store.addGraph("a", 5);
    for (int k = 0; k < 3; ++k)
        store.addPoint("a", k, 0, 10, 5);
    ChartView v;
    Bounds shown;
    v.setPaused(true, shown, store);
    for (int k = 3; k < 6; ++k)
        store.addPoint("a", k, 0, 10, 5);
    store.addPoint("made while paused", 1, 1, 10, 5);
    const ChartSeries a = store.graphList().value("a");
    // Two of the three points from before the pause are still in the ring.
    QCOMPARE(v.end(a), qint64(3));
    const chart::RingPoints p = v.points(a, 0);
    QCOMPARE(p.count, 2);
    QCOMPARE(p.x(0), 1.f);
    QCOMPARE(v.points(a, 1).x(0), 2.f);
    QCOMPARE(v.points(store.graphList().value("made while paused"), 0).count, 0);

    v.cleared(); // a paused view shows the cleared chart
    QCOMPARE(v.points(a, 0).count, 0);
    v.setPaused(false, shown, store);
    QCOMPARE(v.points(a, 0).count, 5);
}

void tst_ChartView::lookBackAndReturn()
{
    ChartStore store;
    store.addGraph("a", 8);
    for (int k = 0; k < 3; ++k)
        store.addPoint("a", k, 0, 10, 8);
    ChartView v;
    Bounds shown{0, 10, -1, 1};
    QVERIFY(!v.returnToLive(shown));
    QVERIFY(v.lookBack(shown));
    QCOMPARE(v.mode(), ChartView::Mode::LookingBack);
    QVERIFY(!v.lookBack(shown));
    QVERIFY(!v.setPaused(true, shown, store)); // a look back stays one
    QCOMPARE(v.limit(100), 0);                 // every stored point, none left out
    shown = {-5, 2, 0, 0.5f};                  // zoomed and panned
    v.widenHeldX(11);
    v.widenHeldY(2);
    QVERIFY(v.returnToLive(shown));
    QCOMPARE(asList(shown), QVector<float>({0, 11, -1, 2}));
    QCOMPARE(v.limit(100), 100);

    // From a pause: the held bounds stay those of the pause, and the points added since show.
    v.setPaused(true, shown, store);
    store.addPoint("a", 12, 0, 10, 8);
    QCOMPARE(v.points(store.graphList().value("a"), 0).count, 3);
    QVERIFY(v.lookBack({1, 2, 3, 4}));
    QCOMPARE(v.points(store.graphList().value("a"), 0).count, 4);
    v.widenHeldX(12);
    Bounds back{1, 2, 3, 4};
    QVERIFY(v.setPaused(false, back, store));
    QCOMPARE(asList(back), QVector<float>({0, 12, -1, 2}));
}

void tst_ChartView::autoscaleHoldsValues()
{
    ChartView v;
    Bounds shown{0, 10, -1, 1};
    v.setAutoscale(true, shown);
    QVERIFY(v.isAutoscaled());
    QVERIFY(!v.holdsX() && v.holdsY());
    v.widenHeldY(5);
    shown.minY = 0.25f; // what a paint scaled to
    shown.maxY = 0.75f;
    ChartStore store;
    v.setPaused(true, shown, store);
    v.setPaused(false, shown, store);
    QCOMPARE(asList(shown), QVector<float>({0, 10, 0.25f, 0.75f})); // the paint sets the values
    v.setAutoscale(false, shown);
    QCOMPARE(asList(shown), QVector<float>({0, 10, -1, 5}));

    // Turned off while looking back, the look back keeps its values.
    v.setAutoscale(true, shown);
    v.lookBack(shown);
    shown.minY = 2;
    v.setAutoscale(false, shown);
    QCOMPARE(shown.minY, 2.f);
    v.returnToLive(shown);
    QCOMPARE(asList(shown), QVector<float>({0, 10, -1, 5}));
}

void tst_ChartView::zoomKeepsAnchor_data()
{
    QTest::addColumn<float>("lo");
    QTest::addColumn<float>("hi");
    QTest::addColumn<double>("anchor");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("span"); // after the zoom

    QTest::newRow("in") << 0.f << 10.f << 2.5 << 0.5 << 5.0;
    QTest::newRow("out") << 0.f << 10.f << 7.5 << 3.0 << 30.0;
    QTest::newRow("anchor outside") << 0.f << 10.f << -10.0 << 0.5 << 5.0;
    // Five hours in: no narrower than some 80 float steps there.
    QTest::newRow("as far in as floats tell") << 18000.f << 18001.f << 18000.5 << 1e-6 << 0.18000;
    QTest::newRow("as far out as 1e12") << 0.f << 10.f << 5.0 << 1e20 << 1e12;
    QTest::newRow("empty range") << 4.f << 4.f << 4.0 << 0.5 << 4e-5;
}

void tst_ChartView::zoomKeepsAnchor()
{
    QFETCH(float, lo);
    QFETCH(float, hi);
    QFETCH(double, anchor);
    QFETCH(double, factor);
    QFETCH(double, span);

    Bounds b{lo, hi, lo, hi};
    ChartView::zoomTime(b, anchor, factor);
    ChartView::zoomValues(b, anchor, factor);
    QCOMPARE(b.minX, b.minY);
    QCOMPARE(b.maxX, b.maxY);
    const double now = double(b.maxX) - b.minX;
    // The bounds are floats: each may round by half a step of the magnitude there.
    const double rounding = 1.2e-7 * qMax(qAbs(double(b.minX)), qAbs(double(b.maxX)));
    QVERIFY2(qAbs(now - span) <= 1e-6 * span + 2 * rounding,
             qPrintable(QString::number(now, 'g', 9)));
    // The anchor stays at its place in the range.
    if (hi > lo) {
        const double before = (anchor - lo) / (double(hi) - lo);
        QVERIFY2(qAbs((anchor - b.minX) - before * now) <= 1e-6 * now + 2 * rounding,
                 qPrintable(QString::number(anchor - b.minX - before * now)));
    } else {
        QCOMPARE((double(b.minX) + b.maxX) / 2, anchor);
    }
}

void tst_ChartView::dragMovesByPixels()
{
    const ChartView v = paintedView();
    const Bounds b = v.dragged({0, 1, 0, 1}, QPointF(40, -30));
    const chart::PlotFrame f =
        chart::plotFrame(b.minX, b.maxX, b.minY, b.maxY, 400, 300, 40, 40, 18);
    const QPointF moved = chart::toPixel(f, 0.5, 0.5, 400, 300) - v.pixelOf(0.5, 0.5);
    QVERIFY2(qAbs(moved.x() - 40) < 1e-3 && qAbs(moved.y() + 30) < 1e-3,
             qPrintable(QStringLiteral("%1, %2").arg(moved.x()).arg(moved.y())));
    QCOMPARE(v.dataAt(v.pixelOf(0.25, 0.75)), QPointF(0.25, 0.75));
}

void tst_ChartView::valuesAt_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("values"); // name=y per visible series, "-" for none

    QTest::newRow("before every point") << 0.5 << "up=-,back=-";
    QTest::newRow("at a point") << 2.0 << "up=20,back=-";
    QTest::newRow("between points") << 2.5 << "up=20,back=-";
    // "back" has x 5, 3, 4: at 4.5 its highest x at or before is 4.
    QTest::newRow("x went back") << 4.5 << "up=40,back=4";
    QTest::newRow("after every point") << 9.0 << "up=40,back=5";
}

void tst_ChartView::valuesAt()
{
    QFETCH(double, t);
    QFETCH(QString, values);

    ChartStore store;
    store.addGraph("up", 16).color = Qt::red;
    store.addGraph("back", 16);
    store.addGraph("hidden", 16).visible = false;
    for (int k = 1; k <= 4; ++k)
        store.addPoint("up", k, float(10 * k), 10, 16);
    for (int x : {5, 3, 4})
        store.addPoint("back", x, float(x), 10, 16);
    store.addPoint("hidden", 1, 1, 10, 16);

    const ChartView v;
    const ChartView::TimeReadout r = v.valuesAt(store, 0, t);
    QVERIFY(r.shown);
    QCOMPARE(r.t, t);
    QStringList got;
    for (const ChartView::TimeValue &value : r.values)
        got << value.name + '=' + (value.found ? QString::number(value.y) : QStringLiteral("-"));
    QCOMPARE(got.join(','), values);
    QCOMPARE(r.values.first().color, QColor(Qt::red));
}

void tst_ChartView::inView()
{
    ChartStore store;
    store.addGraph("a", 16);
    store.addGraph("b", 16);
    for (int k = 0; k < 10; ++k) {
        store.addPoint("a", k, float(k % 3), 10, 16);
        store.addPoint("b", k + 0.5, 7, 10, 16);
    }
    ChartView v;
    const Bounds b{2, 5, 0.5f, 2};
    // Within both ranges, ends included.
    QCOMPARE(v.pointsInView(store, "a", 0, b), QVector<QPointF>({{2, 2}, {4, 1}, {5, 2}}));
    QVERIFY(v.pointsInView(store, "b", 0, b).isEmpty());
    QVERIFY(v.pointsInView(store, "none", 0, b).isEmpty());
    float low = 0;
    float high = 0;
    // With a margin of 5 % above and below.
    QVERIFY(v.valueRange(store, 0, b, &low, &high));
    QCOMPARE(QVector<float>({low, high}), QVector<float>({-0.35f, 7.35f}));
    // The live view's draw limit leaves the older points out; a look back has none.
    QCOMPARE(v.pointsInView(store, "a", 6, b), QVector<QPointF>({{4, 1}, {5, 2}}));
    v.lookBack(b);
    QCOMPARE(v.pointsInView(store, "a", 6, b).size(), 3);

    store.graph("a")->visible = false;
    QVERIFY(v.pointsInView(store, "a", 0, b).isEmpty());
    QVERIFY(v.valueRange(store, 0, b, &low, &high)); // one value: a range of 1 around it
    QCOMPARE(QVector<float>({low, high}), QVector<float>({6.5f, 7.5f}));
    store.addPoint("b", 12, 7, 10, 16);
    QVERIFY(v.valueRange(store, 0, {0, 20, 0, 1}, &low, &high)); // 5 % of 7 is less than 0.5
    QCOMPARE(QVector<float>({low, high}), QVector<float>({6.5f, 7.5f}));
    QVERIFY(!v.valueRange(store, 0, {20, 30, 0, 1}, &low, &high));
}

void tst_ChartView::readout_data()
{
    QTest::addColumn<QPointF>("offset"); // pixels from the point (0.5, 0.25)
    QTest::addColumn<int>("drawLimit");
    QTest::addColumn<bool>("hidden");  // "speed" is hidden
    QTest::addColumn<QString>("name"); // empty: no read-out

    QTest::newRow("beside the point") << QPointF(3, -2) << 0 << false << "speed";
    QTest::newRow("out of reach") << QPointF(12, 0) << 0 << false << "";
    QTest::newRow("hidden graph") << QPointF(0, 0) << 0 << true << "";
    // With the newest point only, 0.5 of "speed" is not drawn; "later" lies under it.
    QTest::newRow("older than the drawn span") << QPointF(0, 0) << 1 << false << "later";
}

void tst_ChartView::readout()
{
    QFETCH(QPointF, offset);
    QFETCH(int, drawLimit);
    QFETCH(bool, hidden);
    QFETCH(QString, name);

    ChartStore store;
    store.addGraph("speed", 16);
    store.addGraph("later", 16);
    store.addPoint("speed", 0.5, 0.25f, 1, 16);
    store.addPoint("speed", 0.75, 0.5f, 1, 16);
    store.addPoint("later", 0.25, 0.5f, 1, 16);
    store.addPoint("later", 0.5, 0.25f, 1, 16);
    store.graph("speed")->visible = !hidden;
    if (drawLimit == 0)
        store.graph("later")->visible = false;

    const ChartView v = paintedView();
    const QPointF at = v.pixelOf(0.5, 0.25) + offset;
    ChartView::Readout r;
    QCOMPARE(v.readoutAt(store, drawLimit, at, 8, &r), !name.isEmpty());
    if (name.isEmpty())
        return;
    QCOMPARE(r.name, name);
    QCOMPARE(r.x, 0.5);
    QCOMPARE(r.y, 0.25f);
    QCOMPARE(r.pixel, v.pixelOf(0.5, 0.25));
}

void tst_ChartView::legendEntryAt()
{
    ChartView v = paintedView();
    v.painted.legend = {{"a", QRectF(40, 10, 30, 14), true}, {"b", QRectF(86, 10, 30, 14), false}};
    QCOMPARE(v.legendEntryAt(QPointF(50, 15)), 0);
    QCOMPARE(v.legendEntryAt(QPointF(75, 15)), 0); // within half the gap after it
    QCOMPARE(v.legendEntryAt(QPointF(80, 15)), 1);
    QCOMPARE(v.legendEntryAt(QPointF(100, 30)), -1);
}

QTEST_GUILESS_MAIN(tst_ChartView)
#include "tst_chartview.moc"

void tst_ChartView::timeWithinHistory_data()
{
    // A history of points from 100 to 200; the view starts at 150..160.
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("times");
    QTest::addColumn<double>("anchor");
    QTest::addColumn<double>("minX"); // expected; NaN: no more than that
    QTest::addColumn<double>("maxX");

    const double widest = 100 / (1 - 2 * ChartView::HistoryMargin);
    const double margin = ChartView::HistoryMargin * widest;
    // Zoomed out around a point near the newest end: all of it and a margin either side.
    QTest::newRow("zoom out") << "zoom" << 60 << 195.0 << 100 - margin << 200 + margin;
    QTest::newRow("zoom out around the oldest")
        << "zoom" << 60 << 90.0 << 100 - margin << 200 + margin;
    // Zoomed in: no narrower than the narrowest span, around the anchor.
    QTest::newRow("zoom in") << "zoom in" << 60 << 155.0 << 155 - ChartView::MinSpan / 2
                             << 155 + ChartView::MinSpan / 2;
    // Panned: a tenth of the view per step, stopping a margin of the view beyond the ends.
    QTest::newRow("pan once") << "pan" << 1 << 0.0 << 151.0 << 161.0;
    QTest::newRow("pan back once") << "pan back" << 1 << 0.0 << 149.0 << 159.0;
    QTest::newRow("pan past the newest") << "pan" << 200 << 0.0 << 200.5 - 10 << 200.5;
    QTest::newRow("pan past the oldest") << "pan back" << 200 << 0.0 << 99.5 << 109.5;
    // A view that was off the history comes back within it.
    QTest::newRow("limited from far off") << "far off" << 1 << 0.0 << 200.5 - 10 << 200.5;
}

void tst_ChartView::timeWithinHistory()
{
    QFETCH(QString, op);
    QFETCH(int, times);
    QFETCH(double, anchor);
    QFETCH(double, minX);
    QFETCH(double, maxX);

    Bounds b{150, 160, 0, 1};
    for (int k = 0; k < times; ++k) {
        if (op == "zoom")
            ChartView::zoomTimeWithin(b, anchor, 1.25, 100, 200);
        else if (op == "zoom in")
            ChartView::zoomTimeWithin(b, anchor, 0.8, 100, 200);
        else if (op == "pan")
            ChartView::panTime(b, 0.1, 100, 200);
        else if (op == "pan back")
            ChartView::panTime(b, -0.1, 100, 200);
        else {
            b = {1e6, 1e6 + 10, 0, 1};
            ChartView::limitTime(b, 100, 200);
        }
    }
    const double tolerance = 1e-4 * std::max(1.0, std::abs(maxX));
    QVERIFY2(std::abs(b.minX - minX) < tolerance && std::abs(b.maxX - maxX) < tolerance,
             qPrintable(QStringLiteral("%1..%2").arg(b.minX, 0, 'g', 9).arg(b.maxX, 0, 'g', 9)));
    QCOMPARE(asList(b).mid(2), QVector<float>({0, 1})); // values untouched
}

void tst_ChartView::history()
{
    ChartStore store;
    double oldest = 0;
    double newest = 0;
    QVERIFY(!ChartView::history(store, &oldest, &newest));
    store.addGraph("up", 4);
    store.addGraph("back", 16);
    for (int k = 0; k < 6; ++k) // the ring keeps 2..5
        store.addPoint("up", 1000 + k, 0, 10, 4);
    for (int x : {1003, 1009, 1001})
        store.addPoint("back", x, 0, 10, 16);
    QVERIFY(ChartView::history(store, &oldest, &newest));
    QCOMPARE(oldest, 1001.0);
    QCOMPARE(newest, 1009.0);
}

void tst_ChartView::fitShowsEverything()
{
    ChartStore store;
    store.addGraph("a", 16);
    store.addGraph("b", 16);
    store.addGraph("hidden", 16).visible = false;
    for (int k = 0; k <= 10; ++k) {
        store.addPoint("a", 10 + k, float(k), 10, 16);
        store.addPoint("b", 10 + k, -float(k), 10, 16);
    }
    store.addPoint("hidden", 30, 100, 10, 16);
    ChartView v;
    Bounds b{18, 19, 0, 0.5f};
    v.lookBack(b);
    // A band zoomed in before the fit shows all its values after it.
    v.painted = paintedViewOfLanes(store);
    v.zoomLane(0, 10, 0.1);
    QVERIFY(v.fit(store, &b));
    // The whole time of every series, the hidden one's too, with a margin; the visible values.
    QVERIFY(b.minX < 10 && b.minX > 9 && b.maxX > 30 && b.maxX < 31);
    QCOMPARE(asList(b).mid(2), QVector<float>({-11, 11})); // and the margin of chart::padRange
    const QVector<chart::LaneRange> lanes = v.laneRanges(store, 0, b);
    QCOMPARE(lanes.size(), 2);
    QVERIFY(lanes.at(0).low < 0 && lanes.at(0).high > 10);
    QVERIFY(lanes.at(1).low < -10 && lanes.at(1).high > 0);
    ChartStore empty;
    QVERIFY(!v.fit(empty, &b));
}

void tst_ChartView::liveWidth()
{
    ChartView v;
    Bounds shown{0, 10, 0, 1};
    QCOMPARE(v.liveWidth(), 0.f);
    QVERIFY(!v.dropLiveWidth(shown));
    // Narrower from the newest end, which stays.
    v.zoomLive(shown, 0.5, 0, 10);
    QCOMPARE(asList(shown), QVector<float>({5, 10, 0, 1}));
    QCOMPARE(v.liveWidth(), 5.f);
    QVERIFY(v.isLive());
    // Wider, up to the history and its margins.
    for (int k = 0; k < 20; ++k)
        v.zoomLive(shown, 2, 0, 10);
    QVERIFY(std::abs(v.liveWidth() - 10 / (1 - 2 * ChartView::HistoryMargin)) < 1e-4);
    QCOMPARE(shown.maxX, 10.f);
    // Dropped: the left edge from before the first zoom.
    QVERIFY(v.dropLiveWidth(shown));
    QCOMPARE(asList(shown), QVector<float>({0, 10, 0, 1}));
    QCOMPARE(v.liveWidth(), 0.f);
}

void tst_ChartView::cursors()
{
    ChartStore store;
    store.addGraph("a", 16).color = Qt::red;
    store.addGraph("late", 16);
    for (int k = 0; k <= 10; ++k)
        store.addPoint("a", k, float(k * k), 10, 16);
    store.addPoint("late", 5, 7, 10, 16);
    ChartView v;
    QVERIFY(!v.cursorReadout(store, 0).both);
    v.placeCursor(2.5);
    QCOMPARE(v.cursorReadout(store, 0).at.size(), 1);
    v.placeCursor(8);
    // A third moves the nearer one.
    v.placeCursor(3);
    QCOMPARE(v.cursors(), QVector<double>({3, 8}));
    v.placeCursor(7.5);
    QCOMPARE(v.cursors(), QVector<double>({3, 7.5}));

    const ChartView::CursorReadout r = v.cursorReadout(store, 0);
    QVERIFY(r.both);
    QCOMPARE(r.dt, 4.5);
    QCOMPARE(r.at.at(0).values.at(0).y, 9.f);  // a at 3
    QCOMPARE(r.at.at(1).values.at(0).y, 49.f); // a at 7
    QCOMPARE(r.delta.size(), 2);
    QCOMPARE(r.delta.at(0).name, QStringLiteral("a"));
    QVERIFY(r.delta.at(0).found);
    QCOMPARE(r.delta.at(0).y, 40.f);
    QCOMPARE(r.delta.at(0).color, QColor(Qt::red));
    // "late" has no value at A: no difference either.
    QVERIFY(!r.delta.at(1).found);
    QVERIFY(v.clearCursors());
    QVERIFY(!v.clearCursors());
    QVERIFY(v.cursors().isEmpty());
}

void tst_ChartView::overviewMapping()
{
    double from = 0;
    double to = 0;
    ChartView::overviewRange(100, 200, &from, &to);
    // Room for the widest view that the history allows.
    const double widest = 100 / (1 - 2 * ChartView::HistoryMargin);
    QVERIFY(from < 100 - 0.05 * widest + 1e-9 && to > 200 + 0.05 * widest - 1e-9);
    QCOMPARE(ChartView::overviewPixel(from, 100, 200, 500), 0.0);
    QCOMPARE(ChartView::overviewPixel(to, 100, 200, 500), 500.0);
    for (double t : {100.0, 137.5, 200.0})
        QVERIFY(std::abs(ChartView::overviewTime(ChartView::overviewPixel(t, 100, 200, 500), 100,
                                                 200, 500) -
                         t) < 1e-9);
    // Centred at a column, the view keeps its width; at the strip's ends, within the history.
    const Bounds shown{150, 160, 0, 1};
    const Bounds middle =
        ChartView::centredAt(shown, ChartView::overviewPixel(120, 100, 200, 500), 100, 200, 500);
    QCOMPARE(asList(middle), QVector<float>({115, 125, 0, 1}));
    const Bounds start = ChartView::centredAt(shown, 0, 100, 200, 500);
    QCOMPARE(asList(start), QVector<float>({99.5, 109.5, 0, 1}));
    const Bounds end = ChartView::centredAt(shown, 500, 100, 200, 500);
    QCOMPARE(asList(end), QVector<float>({190.5, 200.5, 0, 1}));
}
