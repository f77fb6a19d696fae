#include "windowtiling.h"

#include <QtTest>

class tst_WindowTiling : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void grid_data();
    void grid();
};

void tst_WindowTiling::grid_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("shape");
    QTest::addColumn<QVector<QRect>>("cells");

    const QSize chart(620, 300);
    // The demo's seven windows on a full HD desktop with a 27-pixel panel at the top: three
    // rows of three, the last row's cells as wide as the others.
    QTest::newRow("seven on 1920x1080 less a panel")
        << QRect(0, 27, 1920, 1053) << 7 << chart
        << QVector<QRect>{{0, 27, 640, 351},  {640, 27, 640, 351},  {1280, 27, 640, 351},
                          {0, 378, 640, 351}, {640, 378, 640, 351}, {1280, 378, 640, 351},
                          {0, 729, 640, 351}};
    // The headless run's Xvfb: two columns fit the chart's shape better than three.
    QTest::newRow("seven on the headless 1600x1300")
        << QRect(0, 0, 1600, 1300) << 7 << chart
        << QVector<QRect>{{0, 0, 800, 325},     {800, 0, 800, 325}, {0, 325, 800, 325},
                          {800, 325, 800, 325}, {0, 650, 800, 325}, {800, 650, 800, 325},
                          {0, 975, 800, 325}};
    QTest::newRow("one window takes the whole area")
        << QRect(10, 20, 800, 600) << 1 << chart << QVector<QRect>{{10, 20, 800, 600}};
    // 1366x768 is too small for seven charts of 620x300: the cells shrink, nothing overlaps.
    QTest::newRow("seven on a small laptop")
        << QRect(0, 0, 1366, 768) << 7 << chart
        << QVector<QRect>{{0, 0, 455, 256},   {455, 0, 455, 256},   {910, 0, 455, 256},
                          {0, 256, 455, 256}, {455, 256, 455, 256}, {910, 256, 455, 256},
                          {0, 512, 455, 256}};
    QTest::newRow("a tall screen stacks the charts")
        << QRect(0, 0, 1080, 1920) << 3 << chart
        << QVector<QRect>{{0, 0, 1080, 640}, {0, 640, 1080, 640}, {0, 1280, 1080, 640}};
    QTest::newRow("two square windows on a square: the fewer columns")
        << QRect(0, 0, 1000, 1000) << 2 << QSize(1, 1)
        << QVector<QRect>{{0, 0, 1000, 500}, {0, 500, 1000, 500}};
    QTest::newRow("no windows") << QRect(0, 0, 1920, 1080) << 0 << chart << QVector<QRect>{};
    QTest::newRow("no area") << QRect() << 3 << chart << QVector<QRect>{};
}

void tst_WindowTiling::grid()
{
    QFETCH(QRect, available);
    QFETCH(int, count);
    QFETCH(QSize, shape);
    QFETCH(QVector<QRect>, cells);
    const QVector<QRect> got = tileGrid(available, count, shape);
    QCOMPARE(got, cells);
    for (int i = 0; i < got.size(); ++i) {
        QVERIFY(available.contains(got[i]));
        for (int j = i + 1; j < got.size(); ++j)
            QVERIFY2(!got[i].intersects(got[j]),
                     qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
    }
}

QTEST_GUILESS_MAIN(tst_WindowTiling)
#include "tst_windowtiling.moc"
