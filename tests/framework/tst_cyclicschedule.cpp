#include "cyclicschedule.h"

#include <QtTest>

class tst_CyclicSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steps_data();
    void steps();
    void keepsDueTimeAcrossUpdates();
    void removedOutputIsNotDue();
};

void tst_CyclicSchedule::steps_data()
{
    // One output of period 100 scheduled at t = 1000; the clock is read at each time in turn.
    QTest::addColumn<QVector<qint64>>("times");
    QTest::addColumn<QVector<int>>("sent"); // outputs due at each time

    QTest::newRow("steady cadence")
        << QVector<qint64>{1050, 1100, 1150, 1200, 1300} << QVector<int>{0, 1, 0, 1, 1};
    QTest::newRow("clock back an hour keeps the cadence")
        << QVector<qint64>{1100, 1150, 1150 - 3600000, 1200 - 3600000, 1300 - 3600000}
        << QVector<int>{1, 0, 0, 1, 1};
    QTest::newRow("clock back just before the due time")
        << QVector<qint64>{1090, 1000, 1010} << QVector<int>{0, 0, 1};
    QTest::newRow("clock forward an hour sends once, then the cadence")
        << QVector<qint64>{1100, 1100 + 3600000, 1150 + 3600000, 1201 + 3600000}
        << QVector<int>{1, 1, 0, 1};
    QTest::newRow("back and forward again")
        << QVector<qint64>{1100, 500, 600, 1000000, 1000050, 1000101}
        << QVector<int>{1, 0, 1, 1, 0, 1};
}

void tst_CyclicSchedule::steps()
{
    QFETCH(QVector<qint64>, times);
    QFETCH(QVector<int>, sent);
    CyclicSchedule schedule;
    schedule.setOutputs({{7, 100}}, 1000);
    QVector<int> got;
    for (qint64 t : times)
        got.append(schedule.takeDue(t).size());
    QCOMPARE(got, sent);
}

void tst_CyclicSchedule::keepsDueTimeAcrossUpdates()
{
    CyclicSchedule schedule;
    schedule.setOutputs({{1, 100}}, 0);
    // Another output arrives later; the first keeps its time, the new one waits its period.
    schedule.setOutputs({{1, 100}, {2, 100}}, 60);
    QCOMPARE(schedule.takeDue(100), QList<quint32>{1});
    QCOMPARE(schedule.takeDue(160), QList<quint32>{2});
    // Dropped from the set: no longer due.
    schedule.setOutputs({{2, 100}}, 170);
    QCOMPARE(schedule.takeDue(300), QList<quint32>{2});
}

void tst_CyclicSchedule::removedOutputIsNotDue()
{
    CyclicSchedule schedule;
    schedule.setOutputs({{1, 50}, {2, 50}}, 0);
    schedule.remove(1);
    QCOMPARE(schedule.takeDue(50), QList<quint32>{2});
    schedule.clear();
    QVERIFY(schedule.isEmpty());
    QVERIFY(schedule.takeDue(1000).isEmpty());
}

QTEST_GUILESS_MAIN(tst_CyclicSchedule)
#include "tst_cyclicschedule.moc"
