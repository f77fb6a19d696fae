#include "chartthinning.h"
#include "segmentdistance.h"

#include <QtTest>

#include <cmath>

using chart::ColumnMap;
using chart::RingPoints;

class tst_ChartThinning : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void simplifiedLine_data();
    void simplifiedLine();
    void segmentsApart();
    void squareUnion_data();
    void squareUnion();
};

void tst_ChartThinning::simplifiedLine_data()
{
    QTest::addColumn<QVector<float>>("xy");
    QTest::addColumn<int>("atMost"); // kept points

    auto make = [](int n, auto y) {
        QVector<float> xy;
        for (int i = 0; i < n; ++i)
            xy << i * 0.125f << float(y(i));
        return xy;
    };
    // 8 points per pixel column, 1 unit per pixel on both axes.
    QTest::newRow("slow sine") << make(4000, [](int i) { return 50 * std::sin(i * 0.002); }) << 400;
    QTest::newRow("fast sine") << make(4000, [](int i) { return 50 * std::sin(i * 0.05); }) << 2000;
    QTest::newRow("flat") << make(1000, [](int) { return 3.0; }) << 2;
    QTest::newRow("steps") << make(1000, [](int i) { return (i / 100) % 2 ? 40.0 : 0.0; }) << 40;
    quint32 seed = 1;
    QTest::newRow("noise") << make(2000, [&seed](int) {
        seed = seed * 1103515245 + 12345;
        return double((seed >> 16) % 1000) / 50;
    }) << 2000;
}

void tst_ChartThinning::simplifiedLine()
{
    QFETCH(QVector<float>, xy);
    QFETCH(int, atMost);
    const double tolerance = 0.25;
    // Across the end of a ring: slot 0 holds the point that comes after the last slot.
    const int n = xy.size() / 2;
    const int first = n / 3;
    QVector<float> ring(xy.size());
    for (int i = 0; i < n; ++i) {
        ring[2 * ((first + i) % n)] = xy[2 * i];
        ring[2 * ((first + i) % n) + 1] = xy[2 * i + 1];
    }
    RingPoints p;
    p.xy = ring.constData();
    p.capacity = n;
    p.first = first;
    p.count = n;
    const int from = 3;
    const ColumnMap toX{-1, 1};
    const ColumnMap toY{100, -1};
    QVector<float> out;
    chart::simplifiedLine(p, from, toX, toY, tolerance, out);

    // The kept points are points of the line, in order, from the first to the last.
    QVector<int> kept;
    int i = from;
    for (int k = 0; k < out.size(); k += 2) {
        while (i < n && !(xy[2 * i] == out[k] && xy[2 * i + 1] == out[k + 1]))
            ++i;
        QVERIFY2(i < n, qPrintable(QString::number(k / 2)));
        kept << i++;
    }
    QCOMPARE(kept.first(), from);
    QCOMPARE(kept.last(), n - 1);
    QVERIFY2(kept.size() <= atMost, qPrintable(QString::number(kept.size())));

    // Every point left out lies within the tolerance of the segment drawn in its place.
    auto at = [&](int j) { return QPointF(toX.at(xy[2 * j]), toY.at(xy[2 * j + 1])); };
    for (int k = 0; k + 1 < kept.size(); ++k)
        for (int j = kept[k] + 1; j < kept[k + 1]; ++j)
            QVERIFY2(toSegment(at(j), at(kept[k]), at(kept[k + 1])) <= tolerance + 1e-9,
                     qPrintable(QStringLiteral("point %1").arg(j)));
}

void tst_ChartThinning::segmentsApart()
{
    // Pixels; ends 7 apart in x or y still lie under 10 px squares with a 3 px line.
    const QVector<float> xy = {0, 0, 7, 7, 7.5f, 14.5f, 20, 14, 21, 6.9f, 22, 0};
    RingPoints p;
    p.xy = xy.constData();
    p.capacity = xy.size() / 2;
    p.count = p.capacity;
    QVector<float> out;
    chart::segmentsApart(p, 1, ColumnMap{0, 1}, ColumnMap{0, 1}, 7, out);
    QCOMPARE(out, QVector<float>({7, 7, 7.5f, 14.5f, 7.5f, 14.5f, 20, 14, 20, 14, 21, 6.9f}));
    out.clear();
    chart::segmentsApart(p, 4, ColumnMap{0, 1}, ColumnMap{0, 1}, 7, out);
    QCOMPARE(out, QVector<float>({20, 14, 21, 6.9f}));
}

void tst_ChartThinning::squareUnion_data()
{
    QTest::addColumn<QVector<float>>("xy"); // in pixels
    QTest::addColumn<int>("atMost");        // triangles
    QVector<float> dense;
    for (int i = 0; i < 400; ++i)
        dense << i * 0.125f << float(20 + 8 * std::sin(i * 0.05) + 2 * std::sin(i * 0.9));
    QTest::newRow("dense") << dense << 120;
    QVector<float> steep;
    for (int i = 0; i < 200; ++i)
        steep << i * 0.3f << float(1.7 * (i % 40 < 20 ? i % 20 : 20 - i % 20));
    QTest::newRow("steep") << steep << 240;
    // Steps up and down at every point, several at one x.
    QVector<float> noise;
    quint32 seed = 7;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245 + 12345;
        noise << (i / 3) * 0.6f << float(20 + double((seed >> 16) % 800) / 100);
    }
    QTest::newRow("noise") << noise << 40;
    // A jump of more than a square: the two sides make their own unions.
    QTest::newRow("jump") << QVector<float>{0, 0, 0.3f, 0.5f, 0.6f, 30, 0.9f, 30.2f, 20, 29} << 10;
    QTest::newRow("apart") << QVector<float>{0.2f, 0, 30.7f, 4, 61.1f, 0} << 6;
    QTest::newRow("touching") << QVector<float>{0.2f, 0, 10.2f, 10, 20.2f, 0} << 8;
    QTest::newRow("one") << QVector<float>{3.3f, 7.9f} << 2;
    // Points far beyond the window: their squares are off screen, the near one is drawn.
    QTest::newRow("far off") << QVector<float>{3.3f, 7.9f, 3e38f, 7.9f, 3e38f, -3e38f} << 6;
}

void tst_ChartThinning::squareUnion()
{
    QFETCH(QVector<float>, xy);
    QFETCH(int, atMost);
    const double half = 5;
    const double tolerance = 0.25;
    RingPoints p;
    p.xy = xy.constData();
    p.capacity = xy.size() / 2;
    p.count = p.capacity;
    QVector<float> out;
    // y grows downwards in pixels, as on screen.
    const ColumnMap toX{-2, 1};
    const ColumnMap toY{60, -1};
    chart::squareUnion(p, 0, toX, toY, half, tolerance, out);
    QCOMPARE(out.size() % 6, 0);
    const int triangles = out.size() / 6;
    QVERIFY2(triangles <= atMost, qPrintable(QString::number(triangles)));
    QVector<QPolygonF> drawn;
    QVector<QRectF> bounds;
    for (int i = 0; i < out.size(); i += 6) {
        QPolygonF t;
        for (int k = 0; k < 6; k += 2)
            t << QPointF(toX.at(out[i + k]), toY.at(out[i + k + 1]));
        drawn << t;
        bounds << t.boundingRect();
    }
    auto inSquares = [&](QPointF q) {
        for (int i = 0; i < p.count; ++i) {
            if (std::abs(q.x() - toX.at(xy[2 * i])) < half &&
                std::abs(q.y() - toY.at(xy[2 * i + 1])) < half)
                return true;
        }
        return false;
    };
    // Does the union's outline pass within r of q? Looked for on a circle around it.
    auto nearOutline = [&](QPointF q, double r) {
        const bool inside = inSquares(q);
        for (int k = 0; k < 32; ++k) {
            const double angle = k * M_PI / 16;
            if (inSquares(q + r * QPointF(std::cos(angle), std::sin(angle))) != inside)
                return true;
        }
        return false;
    };
    // Sample on an eighth of a pixel, off the squares' edges.
    const double step = 0.125;
    for (double y = -10 + step / 3; y < 70; y += step)
        for (double x = -10 + step / 3; x < 80; x += step) {
            const QPointF q(x, y);
            int covered = 0;
            for (int t = 0; t < drawn.size(); ++t) {
                if (bounds.at(t).contains(q) && drawn.at(t).containsPoint(q, Qt::OddEvenFill))
                    ++covered;
            }
            const QString where = QStringLiteral("(%1, %2)").arg(x).arg(y);
            // Away from the outline, drawn exactly where the squares are.
            if ((covered > 0) != inSquares(q))
                QVERIFY2(nearOutline(q, tolerance + 0.01), qPrintable(where));
            // Within one union every pixel is filled once; only a jump draws one over another.
            if (QTest::currentDataTag() != QByteArray("jump"))
                QVERIFY2(covered <= 1, qPrintable(where));
        }
}

QTEST_GUILESS_MAIN(tst_ChartThinning)
#include "tst_chartthinning.moc"
