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
};

namespace {

using Bounds = ChartView::Bounds;

QVector<float> asList(const Bounds &b)
{
    return {b.minX, b.maxX, b.minY, b.maxY};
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
