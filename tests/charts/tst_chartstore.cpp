#include "chartstore.h"

#include <QtTest>

class tst_ChartStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addGraphTwice();
    void removeDoubledName();
    void renameGraph_data();
    void renameGraph();
    void addPointCreatesGraph();
    void staleOrderEntry();
    void clearKeepsGraphs();
    void ringSlots_data();
    void ringSlots();
    void storedPoints_data();
    void storedPoints();
    void pointsBeforeAnEnd_data();
    void pointsBeforeAnEnd();
    void copiedGraphListStaysAsItWas();
    void originKeepsX();
    void resizeKeepsNewest();
};

namespace {

// The points of a series as pairs, oldest first, x relative to the origin.
QVector<QPointF> pointsOf(const chart::RingPoints &p)
{
    QVector<QPointF> out;
    for (int i = 0; i < p.count; ++i)
        out << QPointF(p.x(i), p.y(i));
    return out;
}

} // namespace

void tst_ChartStore::addGraphTwice()
{
    ChartStore s;
    s.addGraph("a", 16).color = Qt::red;
    s.addPoint("a", 0.5, 0.5f, 1, 16);
    ChartSeries &again = s.addGraph("a", 16);
    again.color = Qt::blue;

    QCOMPARE(s.order(), QVector<QString>({"a", "a"}));
    QCOMPARE(s.graphList().size(), 1);
    QCOMPARE(s.graphList().value("a").color, QColor(Qt::blue));
    QCOMPARE(s.storedPoints("a"), QVector<QPointF>({{0.5, 0.5}}));
}

void tst_ChartStore::removeDoubledName()
{
    ChartStore s;
    const int a = s.addGraph("a", 16).id;
    const int b = s.addGraph("b", 16).id;
    s.addGraph("a", 16);
    QVERIFY(a != b);
    QCOMPARE(s.removeGraph("a"), a);
    QCOMPARE(s.order(), QVector<QString>({"b", "a"}));
    QVERIFY(!s.graphList().contains("a"));
    QCOMPARE(s.removeGraph("nothing"), 0);
    QCOMPARE(s.order().size(), 2);
}

void tst_ChartStore::renameGraph_data()
{
    QTest::addColumn<QString>("from"); // a name, or "#i" for the index form
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("order");

    QTest::newRow("by name") << "a"
                             << "c" << true << "c,b";
    QTest::newRow("by index") << "#1"
                              << "c" << true << "a,c";
    QTest::newRow("onto another graph") << "a"
                                        << "b" << false << "a,b";
    QTest::newRow("index onto another graph") << "#0"
                                              << "b" << false << "a,b";
    QTest::newRow("unknown name") << "x"
                                  << "c" << false << "a,b";
    QTest::newRow("index -1") << "#-1"
                              << "c" << false << "a,b";
    QTest::newRow("index past the end") << "#2"
                                        << "c" << false << "a,b";
}

void tst_ChartStore::renameGraph()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, result);
    QFETCH(QString, order);

    ChartStore s;
    ChartSeries &a = s.addGraph("a", 16);
    a.color = Qt::red;
    const int id = a.id;
    s.addGraph("b", 16).color = Qt::green;
    s.addPoint("a", 0.25, 0.75f, 1, 16);
    const bool ok =
        from.startsWith('#') ? s.renameGraph(from.mid(1).toInt(), to) : s.renameGraph(from, to);
    QCOMPARE(ok, result);
    QCOMPARE(QStringList(s.order().toList()).join(','), order);
    QStringList keys = s.graphList().keys();
    QStringList sortedOrder = order.split(',');
    sortedOrder.sort();
    QCOMPARE(keys, sortedOrder);
    // The graph keeps its points, colour and GPU ring under whichever name it has now.
    const QString aNow = order.split(',').first();
    QCOMPARE(s.storedPoints(aNow), QVector<QPointF>({{0.25, 0.75}}));
    QCOMPARE(s.graphList().value(aNow).color, QColor(Qt::red));
    QCOMPARE(s.graphList().value(aNow).id, id);
}

void tst_ChartStore::addPointCreatesGraph()
{
    ChartStore s;
    s.addGraph("a", 16);
    s.addPoint("new", 0.5, 0.5f, 1, 8);
    QCOMPARE(s.order(), QVector<QString>({"a", "new"}));
    const ChartSeries g = s.graphList().value("new");
    QCOMPARE(g.color, QColor(Qt::black));
    QCOMPARE(g.width, 1.f);
    QCOMPARE(g.capacity, 8);
    QCOMPARE(s.storedPoints("new"), QVector<QPointF>({{0.5, 0.5}}));
}

void tst_ChartStore::staleOrderEntry()
{
    // An order entry left without a series (a doubled addGraph, then removeGraph) gets a
    // series again from a point, without a second entry.
    ChartStore s;
    s.addGraph("a", 16);
    s.addGraph("a", 16);
    s.removeGraph("a");
    QCOMPARE(s.order(), QVector<QString>({"a"}));
    s.addPoint("a", 0.5, 0.5f, 1, 16);
    QCOMPARE(s.order(), QVector<QString>({"a"}));
    QCOMPARE(s.graphList().value("a").stored, 1);
}

void tst_ChartStore::clearKeepsGraphs()
{
    ChartStore s;
    s.addGraph("a", 16).color = Qt::red;
    ChartSeries &b = s.addGraph("b", 16);
    b.width = 4;
    b.visible = false;
    s.addPoint("a", 5, 6, 1, 16);
    s.addPoint("a", 4, 6, 1, 16); // x went back
    const quint32 epoch = s.graphList().value("a").epoch;
    s.clear();
    QCOMPARE(s.order(), QVector<QString>({"a", "b"}));
    const ChartSeries a = s.graphList().value("a");
    QCOMPARE(a.stored, 0);
    QCOMPARE(a.writePos, 0);
    QCOMPARE(a.added, 0);
    QVERIFY(a.ascending);
    QVERIFY(a.epoch != epoch); // the GPU ring follows as a whole
    QCOMPARE(a.color, QColor(Qt::red));
    QCOMPARE(s.graphList().value("b").width, 4.f);
    QVERIFY(!s.graphList().value("b").visible);
}

void tst_ChartStore::ringSlots_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("points");

    QTest::newRow("within the ring") << 5 << 3;
    QTest::newRow("the ring exactly") << 5 << 5;
    QTest::newRow("7 into 5") << 5 << 7;
    QTest::newRow("twice round and a bit") << 8 << 19;
}

void tst_ChartStore::ringSlots()
{
    QFETCH(int, capacity);
    QFETCH(int, points);

    // Point k goes to slot k mod capacity; the mirror slot repeats slot 0.
    ChartSeries g;
    g.capacity = capacity;
    for (int k = 0; k < points; ++k)
        g.addPoint(k, 100 + k);
    QCOMPARE(g.ring.size(), 2 * (capacity + 1));
    QCOMPARE(g.writePos, points % capacity);
    QCOMPARE(g.stored, qMin(points, capacity));
    QCOMPARE(g.added, qint64(points));
    for (int s = 0; s < qMin(points, capacity); ++s) {
        const int k = (points - 1) - ((points - 1 - s) % capacity + capacity) % capacity;
        QCOMPARE(g.ring.mid(2 * s, 2), QVector<float>({float(k), float(100 + k)}));
    }
    QCOMPARE(g.ring.mid(2 * capacity, 2), g.ring.mid(0, 2));
}

void tst_ChartStore::storedPoints_data()
{
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("first"); // the oldest point kept in a ring of 5

    QTest::newRow("fewer than the ring") << 3 << 0;
    QTest::newRow("over the ring") << 7 << 2;
    QTest::newRow("twice the ring") << 13 << 8;
}

void tst_ChartStore::storedPoints()
{
    QFETCH(int, added);
    QFETCH(int, first);

    ChartStore s;
    s.addGraph("g", 5);
    for (int k = 0; k < added; ++k)
        s.addPoint("g", 1000 + k, float(-k), 10, 5);
    QVector<QPointF> expected;
    for (int k = first; k < added; ++k)
        expected << QPointF(1000 + k, -k);
    QCOMPARE(s.storedPoints("g"), expected);
    QVERIFY(s.storedPoints("none").isEmpty());
}

void tst_ChartStore::pointsBeforeAnEnd_data()
{
    QTest::addColumn<int>("end");   // of 7 points added to a ring of 5
    QTest::addColumn<int>("limit"); // newest drawn; 0 all
    QTest::addColumn<QVector<float>>("xs");

    QTest::newRow("all") << 7 << 0 << QVector<float>{2, 3, 4, 5, 6};
    QTest::newRow("newest 2") << 7 << 2 << QVector<float>{5, 6};
    QTest::newRow("ended at 5") << 5 << 0 << QVector<float>{2, 3, 4};
    QTest::newRow("ended at 5, newest 2") << 5 << 2 << QVector<float>{3, 4};
    QTest::newRow("ended before the ring's oldest") << 2 << 0 << QVector<float>{};
    QTest::newRow("ended at the start") << 0 << 0 << QVector<float>{};
}

void tst_ChartStore::pointsBeforeAnEnd()
{
    QFETCH(int, end);
    QFETCH(int, limit);
    QFETCH(QVector<float>, xs);

    ChartSeries g;
    g.capacity = 5;
    for (int k = 0; k < 7; ++k)
        g.addPoint(k, 0);
    QVector<float> got;
    for (const QPointF &p : pointsOf(g.points(end, limit)))
        got << float(p.x());
    QCOMPARE(got, xs);
    int endPos = 0;
    int count = 0;
    g.span(end, &endPos, &count);
    QCOMPARE(count, qMax(0, 5 - (7 - end)));
    if (count > 0)
        QCOMPARE(g.ring.at(2 * ((endPos + 4) % 5)), float(end - 1));
}

void tst_ChartStore::copiedGraphListStaysAsItWas()
{
    ChartStore s;
    const QString name = QStringLiteral("a");
    s.addPoint(name, 1, 1, 1, 16); // the same QString each time: the cached path
    const QMap<QString, ChartSeries> copy = s.graphList();
    s.graph(name)->visible = true; // any change parts the two maps
    s.addPoint(name, 2, 2, 1, 16);
    QCOMPARE(copy.value(name).stored, 1);
    QCOMPARE(s.graphList().value(name).stored, 2);
    QCOMPARE(copy.value(name).ring.mid(0, 2), QVector<float>({1, 1}));
}

void tst_ChartStore::originKeepsX()
{
    // A point far from the window moves the origin before a float rounds it; the points
    // stored before keep their x.
    ChartStore s;
    s.addPoint("g", 0.25, 1, 10, 16);
    s.addPoint("g", 360000.125, 2, 10, 16);
    QCOMPARE(s.origin(), 360000.125);
    s.addPoint("g", 360000.25, 3, 10, 16);
    QCOMPARE(s.storedPoints("g"), QVector<QPointF>({{0.25, 1}, {360000.125, 2}, {360000.25, 3}}));
    const quint32 epoch = s.graphList().value("g").epoch;
    s.moveOrigin(qInf()); // ignored
    QCOMPARE(s.origin(), 360000.125);
    QCOMPARE(s.graphList().value("g").epoch, epoch);
}

void tst_ChartStore::resizeKeepsNewest()
{
    ChartSeries g;
    g.capacity = 8;
    for (int k = 0; k < 11; ++k)
        g.addPoint(k, -k);
    g.resize(4);
    QCOMPARE(g.capacity, 4);
    QCOMPARE(g.stored, 4);
    QCOMPARE(pointsOf(g.points(g.added, 0)),
             QVector<QPointF>({{7, -7}, {8, -8}, {9, -9}, {10, -10}}));
    g.addPoint(11, -11);
    QCOMPARE(pointsOf(g.points(g.added, 0)),
             QVector<QPointF>({{8, -8}, {9, -9}, {10, -10}, {11, -11}}));
    QCOMPARE(g.ring.mid(8, 2), g.ring.mid(0, 2));
}

QTEST_GUILESS_MAIN(tst_ChartStore)
#include "tst_chartstore.moc"
