#include "ev3counters.h"

#include <QtTest>

// Each row: instance ids created (positive) and destroyed (negative), in order, and then the
// counter of each live instance.
using Steps = QList<int>;
using Counters = QMap<int, int>;

class tst_Ev3CounterMap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void counters_data();
    void counters();
    void everyCounterTaken();
};

void tst_Ev3CounterMap::counters_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Counters>("expected");
    QTest::newRow("ordinary ids keep their frames")
        << Steps{1, 2, 7, 0xFEFF} << Counters{{1, 1}, {2, 2}, {7, 7}, {0xFEFF, 0xFEFF}};
    QTest::newRow("the name read's counter")
        << Steps{3, 0xFFFE} << Counters{{3, 3}, {0xFFFE, 0xFEFF}};
    QTest::newRow("the whole range of the link")
        << Steps{0xFF00, 0xFFFF} << Counters{{0xFF00, 0xFEFF}, {0xFFFF, 0xFEFE}};
    // The framework may later give the alias as an id: that instance is moved aside in turn.
    QTest::newRow("an id that is another's counter")
        << Steps{0xFFFE, 0xFEFF} << Counters{{0xFFFE, 0xFEFF}, {0xFEFF, 0xFEFE}};
    QTest::newRow("a released counter is free again")
        << Steps{0xFFFE, -0xFFFE, 0xFFFD} << Counters{{0xFFFD, 0xFEFF}};
    QTest::newRow("an ordinary id after its alias went")
        << Steps{0xFFFE, -0xFFFE, 0xFEFF} << Counters{{0xFEFF, 0xFEFF}};
}

void tst_Ev3CounterMap::counters()
{
    QFETCH(Steps, steps);
    QFETCH(Counters, expected);
    Ev3CounterMap map;
    for (int step : qAsConst(steps)) {
        if (step > 0)
            QVERIFY(map.assign(quint16(step)) != 0);
        else
            map.release(quint16(-step));
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(int(map.counterOf(quint16(it.key()))), it.value());
        QCOMPARE(int(map.instanceOf(quint16(it.value()))), it.key());
        QVERIFY(!Ev3Counters::isLinkOwn(quint16(it.value())));
    }
    QCOMPARE(int(map.instanceOf(Ev3Counters::BrickName)), 0);
    QCOMPARE(int(map.instanceOf(Ev3Counters::PortSurvey)), 0);
}

void tst_Ev3CounterMap::everyCounterTaken()
{
    Ev3CounterMap map;
    for (int id = 1; id < Ev3Counters::FirstLinkOwn; ++id)
        QCOMPARE(int(map.assign(quint16(id))), id);
    QCOMPARE(int(map.assign(0xFFFE)), 0);
    QCOMPARE(int(map.instanceOf(Ev3Counters::BrickName)), 0);
    map.release(40);
    QCOMPARE(int(map.assign(0xFFFE)), 40);
}

QTEST_GUILESS_MAIN(tst_Ev3CounterMap)
#include "tst_ev3countermap.moc"
