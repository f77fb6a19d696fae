#include "chartview.h"

#include <QtTest>

class tst_ChartView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pauseHoldsBounds();
    void pausedViewEndsAtThePause();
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
    v.painted.frame = chart::plotFrame(0, 1, 0, 1, 400, 300, 40, 18);
    v.painted.width = 400;
    v.painted.height = 300;
    v.painted.minX = 0;
    v.painted.maxX = 1;
    return v;
}

} // namespace

void tst_ChartView::pauseHoldsBounds()
{
    ChartStore store;
    ChartView v;
    Bounds shown{0, 10, -1, 1};
    v.setBounds(shown);
    QVERIFY(v.isLive() && !v.holdsBounds());
    QVERIFY(!v.setPaused(false, shown, store));

    QVERIFY(v.setPaused(true, shown, store));
    QVERIFY(v.holdsBounds());
    QVERIFY(!v.setPaused(true, shown, store));
    v.widenHeld(12, 3);
    v.widenHeld(-2, -4);
    QCOMPARE(asList(shown), QVector<float>({0, 10, -1, 1}));
    QVERIFY(v.setPaused(false, shown, store));
    QCOMPARE(asList(shown), QVector<float>({-2, 12, -4, 3}));

    // Bounds set while paused are what resuming gives back.
    v.setPaused(true, shown, store);
    v.setBounds({0, 0, 0, 0});
    v.widenHeld(3, 6);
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
