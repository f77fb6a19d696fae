#include "chartlinecache.h"
#include "chartstore.h"
#include "segmentdistance.h"

#include <QtTest>

#include <cmath>

using chart::ColumnMap;
using chart::RingPoints;

class tst_ChartLineCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsTheNewestPoints_data();
    void followsTheNewestPoints();
};

namespace {

constexpr double Tolerance = 0.25;
constexpr double Bucket = 3.0 / 16;

float valueAt(qint64 k)
{
    return float(std::sin(k * 0.0021) + 0.2 * std::sin(k * 0.37) + 0.05 * std::sin(k * 2.1));
}

// The line runs from the first point to the last through points of their own, and every
// point lies within the tolerance of it.
void checkLine(const std::vector<QPointF> &line, const RingPoints &points, const ColumnMap &toX,
               const ColumnMap &toY)
{
    auto at = [&](int i) { return QPointF(toX.at(points.x(i)), toY.at(points.y(i))); };
    auto same = [](QPointF a, QPointF b) {
        return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()) < 1e-6;
    };
    QVERIFY(line.size() >= 2);
    QVERIFY(same(line.front(), at(0)));
    QVERIFY(same(line.back(), at(points.count - 1)));
    int i = 0;
    for (const QPointF &v : line) {
        while (i < points.count && !same(at(i), v))
            ++i;
        QVERIFY2(i < points.count, "a turn that is no point");
    }
    // Merged points lie within a bucket of the line, not always over their own x: every
    // segment that comes within a pixel of the point's x counts.
    size_t k = 0;
    for (int j = 0; j < points.count; ++j) {
        const QPointF p = at(j);
        while (k + 2 < line.size() && line[k + 1].x() < p.x() - 1)
            ++k;
        double d = qInf();
        for (size_t m = k; m + 1 < line.size() && line[m].x() <= p.x() + 1; ++m)
            d = std::min(d, toSegment(p, line[m], line[m + 1]));
        QVERIFY2(d <= Tolerance + 1e-6,
                 qPrintable(QStringLiteral("point %1 lies %2 px off").arg(j).arg(d)));
    }
}

} // namespace

void tst_ChartLineCache::followsTheNewestPoints_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("perStep"); // points that come between two paints
    QTest::addColumn<double>("perPixel");

    QTest::newRow("filling the ring") << 40000 << 10 << 200.0;
    QTest::newRow("across the wrap") << 20000 << 10 << 200.0;
    QTest::newRow("many per paint") << 20000 << 900 << 60.0;
    QTest::newRow("one per paint") << 20000 << 1 << 500.0;
}

void tst_ChartLineCache::followsTheNewestPoints()
{
    QFETCH(int, capacity);
    QFETCH(int, perStep);
    QFETCH(double, perPixel);
    ChartSeries g;
    g.capacity = capacity;
    qint64 k = 0;
    for (; k < 25000; ++k)
        g.addPoint(float(k * 0.001), valueAt(k));
    ChartLineCache cache;
    const ColumnMap toY{2, -20};
    double offset = 0; // of x, once shifted
    for (int step = 0; step < 12; ++step) {
        // A look back at every stored point, its left side at the oldest; from step 8 on at
        // another scale.
        const RingPoints points = g.points(g.added, 0);
        const ColumnMap toX{points.x(0), (step < 8 ? 1000 : 1300) / perPixel};
        const std::vector<QPointF> line =
            cache.line(points, g.added - points.count, g.epoch, toX, toY, Tolerance, Bucket);
        checkLine(line, points, toX, toY);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("at step %1").arg(step)));
        // No more turns than a line made afresh, give or take a few at either end.
        ChartLineCache fresh;
        const size_t made =
            fresh.line(points, g.added - points.count, g.epoch, toX, toY, Tolerance, Bucket).size();
        QVERIFY2(line.size() <= made + made / 20 + 8,
                 qPrintable(QStringLiteral("%1 turns, %2 afresh").arg(line.size()).arg(made)));
        if (step == 5) {
            // Shifted: made again.
            offset = -1;
            g.shiftX(offset);
        }
        for (int i = 0; i < perStep; ++i, ++k)
            g.addPoint(float(k * 0.001 + offset), valueAt(k));
    }
}

QTEST_GUILESS_MAIN(tst_ChartLineCache)
#include "tst_chartlinecache.moc"
