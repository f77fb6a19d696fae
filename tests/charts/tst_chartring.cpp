#include "chartring.h"

#include <QtTest>

using chart::RingPoints;

class tst_ChartRing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ringWrites_data();
    void ringWrites();
    void drawSpans_data();
    void drawSpans();
    void drawnPointsAcrossTheWrap();
    void firstAtOrRight_data();
    void firstAtOrRight();
    void originTooFar_data();
    void originTooFar();
};

static QString describe(const QVector<chart::RingWrite> &writes)
{
    QStringList out;
    for (const chart::RingWrite &w : writes)
        out << QStringLiteral("%1+%2<%3m%4").arg(w.slot).arg(w.count).arg(w.source).arg(w.mirror);
    return out.join(QLatin1Char(' '));
}

void tst_ChartRing::ringWrites_data()
{
    QTest::addColumn<int>("writePos");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("writes"); // slot+count<source, m = mirror point or -1

    QTest::newRow("nothing") << 3 << 5 << 0 << "";
    QTest::newRow("inside") << 1 << 5 << 2 << "1+2<0m-1";
    QTest::newRow("up to the end") << 3 << 5 << 2 << "3+2<0m-1";
    QTest::newRow("across the end") << 3 << 5 << 4 << "3+2<0m2 0+2<2m-1";
    QTest::newRow("whole ring from slot 3") << 3 << 5 << 5 << "3+2<0m2 0+3<2m-1";
    QTest::newRow("whole ring from slot 0") << 0 << 5 << 5 << "0+5<0m0";
    QTest::newRow("from slot 0") << 0 << 5 << 2 << "0+2<0m-1 5+0<0m0";
}

void tst_ChartRing::ringWrites()
{
    QFETCH(int, writePos);
    QFETCH(int, capacity);
    QFETCH(int, points);
    QFETCH(QString, writes);
    QCOMPARE(describe(chart::ringWrites(writePos, capacity, points)), writes);
}

void tst_ChartRing::drawSpans_data()
{
    QTest::addColumn<int>("writePos");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("drawLimit");
    QTest::addColumn<bool>("join");
    QTest::addColumn<QString>("spans"); // first+count ...

    const int cap = 180000;
    QTest::newRow("empty") << 0 << 0 << 10000 << true << "";
    QTest::newRow("fewer than the limit") << 250 << 250 << 10000 << true << "0+250";
    QTest::newRow("newest 10000") << 50000 << 50000 << 10000 << true << "40000+10000";
    QTest::newRow("no limit") << 50000 << 50000 << 0 << true << "0+50000";
    QTest::newRow("full, writePos 0") << 0 << cap << 10000 << true << "170000+10000";
    QTest::newRow("wrapped, limit") << 100 << cap << 10000 << true << "170100+9901 0+100";
    QTest::newRow("wrapped, limit, points") << 100 << cap << 10000 << false << "170100+9900 0+100";
    QTest::newRow("wrapped, no limit") << 100 << cap << 0 << true << "100+179901 0+100";
    QTest::newRow("wrapped, limit within start") << 20000 << cap << 10000 << true << "10000+10000";
}

void tst_ChartRing::drawSpans()
{
    QFETCH(int, writePos);
    QFETCH(int, stored);
    QFETCH(int, drawLimit);
    QFETCH(bool, join);
    QFETCH(QString, spans);

    QStringList out;
    const auto result = chart::drawSpans(writePos, stored, 180000, drawLimit, join);
    for (const chart::DrawSpan &s : result)
        out << QStringLiteral("%1+%2").arg(s.first).arg(s.count);
    QCOMPARE(out.join(QLatin1Char(' ')), spans);
}

void tst_ChartRing::drawnPointsAcrossTheWrap()
{
    // Ring of 8 holding x = 8..11 in slots 0..3 and x = 4..7 in slots 4..7; the newest 6.
    QVector<float> xy;
    for (int s = 0; s < 8; ++s)
        xy << float(s < 4 ? s + 8 : s) << 0.f;
    const RingPoints p = chart::drawnPoints(xy.constData(), 8, 4, 8, 6);
    QCOMPARE(p.count, 6);
    QVector<float> xs;
    for (int i = 0; i < p.count; ++i)
        xs << p.x(i);
    QCOMPARE(xs, QVector<float>({6, 7, 8, 9, 10, 11}));
    QCOMPARE(chart::drawnPoints(xy.constData(), 8, 4, 8, 0).count, 8);
    QCOMPARE(chart::drawnPoints(xy.constData(), 8, 4, 3, 6).count, 3);
}

void tst_ChartRing::firstAtOrRight_data()
{
    QTest::addColumn<float>("minX");
    QTest::addColumn<int>("index");
    // x = 0, 1, 1, 1, 2, 5 (across the wrap of a ring of 8).
    QTest::newRow("left of all") << -1.f << 0;
    QTest::newRow("the first") << 0.f << 0;
    QTest::newRow("the first of equal x") << 1.f << 1;
    QTest::newRow("between") << 1.5f << 4;
    QTest::newRow("the last") << 5.f << 5;
    QTest::newRow("right of all") << 6.f << 6;
}

void tst_ChartRing::firstAtOrRight()
{
    QFETCH(float, minX);
    QFETCH(int, index);
    const float x[6] = {0, 1, 1, 1, 2, 5};
    QVector<float> xy(16, -100);
    for (int i = 0; i < 6; ++i)
        xy[2 * ((5 + i) % 8)] = x[i];
    RingPoints p;
    p.xy = xy.constData();
    p.capacity = 8;
    p.first = 5;
    p.count = 6;
    QCOMPARE(chart::firstAtOrRight(p, minX), index);
}

void tst_ChartRing::originTooFar_data()
{
    QTest::addColumn<double>("origin");
    QTest::addColumn<double>("minX");
    QTest::addColumn<double>("maxX");
    QTest::addColumn<bool>("far");
    QTest::newRow("at the origin") << 0.0 << 0.0 << 10.0 << false;
    QTest::newRow("64 widths") << 0.0 << 640.0 << 650.0 << false;
    QTest::newRow("past 64 widths") << 0.0 << 641.0 << 651.0 << true;
    QTest::newRow("behind") << 1000.0 << 0.0 << 10.0 << true;
    QTest::newRow("everything since 0") << 0.0 << 0.0 << 360000.0 << false;
    QTest::newRow("cleared") << 3600.0 << 0.0 << 0.0 << true;
    QTest::newRow("empty at the origin") << 0.0 << 0.0 << 0.0 << false;
    QTest::newRow("infinite") << 0.0 << 5.0 << qInf() << false;
}

void tst_ChartRing::originTooFar()
{
    QFETCH(double, origin);
    QFETCH(double, minX);
    QFETCH(double, maxX);
    QFETCH(bool, far);
    QCOMPARE(chart::originTooFar(origin, minX, maxX), far);
}

QTEST_GUILESS_MAIN(tst_ChartRing)
#include "tst_chartring.moc"
