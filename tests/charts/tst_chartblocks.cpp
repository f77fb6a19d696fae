#include "chartblocks.h"
#include "chartstore.h"
#include "chartthinning.h"

#include <QtTest>

#include <cmath>

using chart::ColumnMap;
using chart::RingPoints;

class tst_ChartBlocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsTheRing_data();
    void followsTheRing();
    void sameGeometryByBlock_data();
    void sameGeometryByBlock();
};

namespace {

// y with many ties, so that which of equal values a block names shows.
float valueAt(qint64 i)
{
    return float(std::round(4 * std::sin(i * 0.01) + 2 * std::sin(i * 0.37)) / 2);
}

// Every whole block's lowest and highest, worked out from the slots themselves.
void checkBlocks(const ChartSeries &g, const ChartBlocks &blocks)
{
    const float *xy = g.ring.constData();
    for (int size : {ChartBlocks::Small, ChartBlocks::Large}) {
        for (int slot = 0; slot + size <= g.capacity; slot += size) {
            int low = 0;
            int high = 0;
            for (int k = 1; k < size; ++k) {
                if (xy[2 * (slot + k) + 1] < xy[2 * (slot + low) + 1])
                    low = k;
                if (xy[2 * (slot + k) + 1] > xy[2 * (slot + high) + 1])
                    high = k;
            }
            const QByteArray where = QByteArray::number(size) + " at " + QByteArray::number(slot);
            QVERIFY2(blocks.lowAt(size, slot) == low, where.constData());
            QVERIFY2(blocks.highAt(size, slot) == high, where.constData());
        }
    }
}

} // namespace

void tst_ChartBlocks::followsTheRing_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QVector<int>>("batches"); // points added between two follows; 0 clears

    QTest::newRow("whole blocks, across the wrap") << 96 << QVector<int>{10, 1, 40, 37, 50, 96};
    QTest::newRow("short last blocks") << 102 << QVector<int>{3, 99, 5, 1, 1, 130};
    QTest::newRow("more than the ring at once") << 64 << QVector<int>{20, 200, 7};
    QTest::newRow("cleared") << 70 << QVector<int>{50, 0, 9, 80};
}

void tst_ChartBlocks::followsTheRing()
{
    QFETCH(int, capacity);
    QFETCH(QVector<int>, batches);
    ChartSeries g;
    g.capacity = capacity;
    ChartBlocks blocks;
    qint64 k = 0;
    for (int n : batches) {
        if (n == 0)
            g.clear();
        for (int i = 0; i < n; ++i, ++k)
            g.addPoint(float(k), valueAt(k));
        blocks.follow(g);
        checkBlocks(g, blocks);
    }
    // Shifted: every block again, from the moved points.
    g.shiftX(1);
    for (int i = 0; i < capacity; ++i)
        g.ring[2 * i + 1] = valueAt(3 * i);
    blocks.follow(g);
    checkBlocks(g, blocks);
}

void tst_ChartBlocks::sameGeometryByBlock_data()
{
    QTest::addColumn<double>("perPixel"); // points per pixel column
    QTest::newRow("sparse") << 0.5;
    QTest::newRow("live density") << 8.0;
    QTest::newRow("zoomed out") << 250.0;
    QTest::newRow("zoomed out further") << 2000.0;
}

void tst_ChartBlocks::sameGeometryByBlock()
{
    QFETCH(double, perPixel);
    // A full ring that has wrapped, with short last blocks, seen from a point that starts no
    // block to one that ends none.
    ChartSeries g;
    g.capacity = 30006;
    for (qint64 k = 0; k < 41003; ++k)
        g.addPoint(float(k), valueAt(k));
    ChartBlocks blocks;
    blocks.follow(g);
    const RingPoints all = g.points(g.added, 0);
    const RingPoints plain = chart::slice(all, 5, all.count - 3);
    RingPoints byBlock = plain;
    byBlock.blocks = &blocks;
    const ColumnMap toX{plain.x(0), 1 / perPixel};
    const ColumnMap toY{8, -20};

    QCOMPARE(chart::thinnedLine(byBlock, 0, toX, toY, 0.25, 3.0 / 16),
             chart::thinnedLine(plain, 0, toX, toY, 0.25, 3.0 / 16));
    QVector<float> a;
    QVector<float> b;
    chart::simplifiedLine(byBlock, 0, toX, toY, 0.25, a);
    chart::simplifiedLine(plain, 0, toX, toY, 0.25, b);
    QCOMPARE(a, b);
    a.clear();
    b.clear();
    // Squares of 10 pixels under a 3 pixel line, and under one a pixel wide that splits them.
    for (double within : {7.0, 0.5}) {
        chart::segmentsApart(byBlock, 1, toX, toY, within, a);
        chart::segmentsApart(plain, 1, toX, toY, within, b);
        QCOMPARE(a, b);
    }
    for (double half : {5.0, 0.2}) {
        QVector<std::vector<QPointF>> edgesByBlock;
        QVector<std::vector<QPointF>> edges;
        chart::squareUnionEdges(
            byBlock, 0, toX, toY, half,
            [&](const std::vector<QPointF> &low, const std::vector<QPointF> &high) {
                edgesByBlock << low << high;
            });
        chart::squareUnionEdges(plain, 0, toX, toY, half,
                                [&](const std::vector<QPointF> &low,
                                    const std::vector<QPointF> &high) { edges << low << high; });
        QCOMPARE(edgesByBlock, edges);
    }
}

QTEST_GUILESS_MAIN(tst_ChartBlocks)
#include "tst_chartblocks.moc"
