#include "windowtiling.h"

#include <QtTest>

class tst_WindowTiling : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tile_data();
    void tile();
};

void tst_WindowTiling::tile_data()
{
    QTest::addColumn<QVector<QSize>>("sizes");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QVector<QPoint>>("positions");

    QTest::newRow("one shelf, in the order given")
        << QVector<QSize>{{300, 200}, {300, 200}} << QSize(1000, 800)
        << QVector<QPoint>{{0, 0}, {300, 0}};
    QTest::newRow("tallest first") << QVector<QSize>{{300, 100}, {300, 400}} << QSize(1000, 800)
                                   << QVector<QPoint>{{300, 0}, {0, 0}};
    QTest::newRow("next shelf below the tallest of the first")
        << QVector<QSize>{{600, 400}, {600, 300}, {300, 200}} << QSize(1000, 800)
        << QVector<QPoint>{{0, 0}, {0, 400}, {600, 400}};
    QTest::newRow("exactly the screen's width")
        << QVector<QSize>{{500, 100}, {500, 100}} << QSize(1000, 800)
        << QVector<QPoint>{{0, 0}, {500, 0}};
    QTest::newRow("wider than the screen, alone on its shelf")
        << QVector<QSize>{{1200, 300}, {200, 200}} << QSize(1000, 800)
        << QVector<QPoint>{{0, 0}, {0, 300}};
    QTest::newRow("no room below: cascaded, smaller ones still tiled")
        << QVector<QSize>{{800, 500}, {800, 400}, {700, 400}, {100, 100}} << QSize(1000, 800)
        << QVector<QPoint>{{0, 0}, {40, 40}, {80, 80}, {0, 500}};
    QTest::newRow("none") << QVector<QSize>{} << QSize(1000, 800) << QVector<QPoint>{};
}

void tst_WindowTiling::tile()
{
    QFETCH(QVector<QSize>, sizes);
    QFETCH(QSize, screen);
    QFETCH(QVector<QPoint>, positions);
    QCOMPARE(tileWindows(sizes, screen), positions);
}

QTEST_GUILESS_MAIN(tst_WindowTiling)
#include "tst_windowtiling.moc"
