#include "connectionhelper.h"
#include "fpswidget.h"
#include "frameratecounter.h"

#include <QSignalSpy>
#include <QtTest>

class tst_FrameRateCounter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rates_data();
    void rates();
    void widgetShowsRateWithSuffix();
    void helperCutsItsConnections();
};

void tst_FrameRateCounter::rates_data()
{
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("kept");
    QTest::newRow("first frame") << 100 << 1 << 0.0 << 1;
    QTest::newRow("same millisecond") << 0 << 2 << 1000.0 << 2;
    QTest::newRow("one per second") << 1000 << 2 << 1.0 << 2;
    QTest::newRow("one per second, later") << 1000 << 5 << 1.0 << 5;
    QTest::newRow("every 100 ms, filling") << 100 << 11 << 10.0 << 11;
    QTest::newRow("every 100 ms, settled") << 100 << 50 << 10.0 << 11;
    QTest::newRow("every 40 ms") << 40 << 30 << 25.0 << 11;
}

void tst_FrameRateCounter::rates()
{
    QFETCH(int, stepMs);
    QFETCH(int, frames);
    QFETCH(double, rate);
    QFETCH(int, kept);
    FrameRateCounter counter;
    QCOMPARE(counter.rate, 0.0);
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000);
    counter.clock = [&now] { return now; };
    QSignalSpy spy(&counter, &FrameRateCounter::frameRateChanged);
    for (int i = 0; i < frames; ++i) {
        counter.countFrame();
        now = now.addMSecs(stepMs);
    }
    QCOMPARE(counter.frameCount, frames);
    QCOMPARE(counter.timestamps.size(), kept);
    QCOMPARE(counter.rate, rate);
    QCOMPARE(spy.count(), frames);
    QCOMPARE(spy.last().at(0).toDouble(), rate);
}

void tst_FrameRateCounter::widgetShowsRateWithSuffix()
{
    FrameRateCounter counter;
    QDateTime now = QDateTime::fromMSecsSinceEpoch(0);
    counter.clock = [&now] { return now; };
    FPSWidget widget(&counter);
    widget.setSuffix(QStringLiteral(" Hz"));
    QCOMPARE(widget.text(), QStringLiteral("0.0 Hz"));
    for (int i = 0; i < 3; ++i) {
        counter.countFrame();
        now = now.addMSecs(40);
    }
    QCOMPARE(widget.text(), QStringLiteral("25.0 Hz"));
}

void tst_FrameRateCounter::helperCutsItsConnections()
{
    FrameRateCounter counter;
    int calls = 0;
    {
        ConnectionHelper helper;
        helper << connect(&counter, &FrameRateCounter::frameRateChanged, this,
                          [&calls] { ++calls; });
        counter.countFrame();
        QCOMPARE(helper.size(), 1);
    }
    counter.countFrame();
    QCOMPARE(calls, 1);
}

QTEST_MAIN(tst_FrameRateCounter)
#include "tst_frameratecounter.moc"
