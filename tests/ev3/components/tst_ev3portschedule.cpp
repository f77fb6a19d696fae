// When the module surveys the brick's ports, and that the surveys and the instances' polls,
// which share the link's send queue, never starve each other.
#include "ev3frames.h"
#include "ev3portschedule.h"
#include "ev3sendqueue.h"

#include <QtTest>

#include <algorithm>

class tst_Ev3PortSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void schedule_data();
    void schedule();
    void sharesTheBrick_data();
    void sharesTheBrick();
};

void tst_Ev3PortSchedule::schedule_data()
{
    // Events at their times, "connect", "send", "answer", "drop"; then when the next survey
    // is due after each (-1: none).
    QTest::addColumn<QStringList>("events"); // "time:event"
    QTest::addColumn<QList<qint64>>("due");

    QTest::newRow("at once on connecting, then every interval from the last one")
        << QStringList{"100:connect", "100:send", "150:answer", "2100:send", "2130:answer"}
        << QList<qint64>{0, 3100, 2100, 5100, 4100};
    QTest::newRow("an unanswered survey is not repeated before it counts as lost")
        << QStringList{"0:connect", "0:send", "3000:send", "3100:answer"}
        << QList<qint64>{0, 3000, 6000, 5000};
    QTest::newRow("a short interval waits for the answer or the loss")
        << QStringList{"0:connect", "0:send", "300:answer", "300:send"}
        << QList<qint64>{0, 3000, 100, 3300};
    QTest::newRow("nothing while down, at once on the next connection")
        << QStringList{"0:connect", "0:send", "40:drop", "1500:connect"}
        << QList<qint64>{0, 3000, -1, 0};
}

void tst_Ev3PortSchedule::schedule()
{
    QFETCH(QStringList, events);
    QFETCH(QList<qint64>, due);
    const bool shortInterval = QByteArray(QTest::currentDataTag()).startsWith("a short");
    Ev3PortSchedule s(shortInterval ? 100 : Ev3PortSchedule::IntervalMs);
    QCOMPARE(s.nextDue(), qint64(-1));
    QList<qint64> got;
    for (const QString &event : events) {
        const qint64 at = event.section(QLatin1Char(':'), 0, 0).toLongLong();
        const QString what = event.section(QLatin1Char(':'), 1);
        if (what == QLatin1String("connect"))
            s.connected();
        else if (what == QLatin1String("send"))
            s.sent(at);
        else if (what == QLatin1String("answer"))
            s.answered();
        else
            s.disconnected();
        got << s.nextDue();
        QCOMPARE(s.isDue(at), got.last() >= 0 && at >= got.last());
    }
    QCOMPARE(got, due);
}

void tst_Ev3PortSchedule::sharesTheBrick_data()
{
    // Sensors polling every pollMs and the survey every surveyMs go through one send queue to
    // a brick that takes commandMs for each command, one after the other, for runMs.
    QTest::addColumn<int>("sensors");
    QTest::addColumn<int>("pollMs");
    QTest::addColumn<int>("commandMs");
    QTest::addColumn<int>("surveyMs");
    QTest::addColumn<int>("runMs");

    QTest::newRow("a fast brick, four sensors") << 4 << 100 << 2 << 2000 << 20000;
    QTest::newRow("a Bluetooth brick, 32 sensors at 10 Hz") << 32 << 100 << 25 << 2000 << 20000;
    QTest::newRow("surveys asked more often than a round of polls takes")
        << 32 << 10 << 25 << 100 << 20000;
    QTest::newRow("a slow brick, one sensor asking as fast as it may")
        << 1 << 10 << 50 << 2000 << 20000;
}

void tst_Ev3PortSchedule::sharesTheBrick()
{
    QFETCH(int, sensors);
    QFETCH(int, pollMs);
    QFETCH(int, commandMs);
    QFETCH(int, surveyMs);
    QFETCH(int, runMs);

    // The same load with surveys and without, in 1 ms steps.
    const auto run = [&](bool surveys, QVector<int> &served, QVector<qint64> &surveyWaits) {
        Ev3SendQueue queue;
        Ev3PortSchedule schedule(surveyMs);
        schedule.connected();
        served.fill(0, sensors);
        surveyWaits.clear();
        QList<QByteArray> inBrick; // written, not yet run
        qint64 busyUntil = -1;     // the brick runs the first of inBrick until then
        qint64 surveySent = 0;
        for (qint64 t = 0; t < runMs; ++t) {
            queue.expire(t);
            for (int i = 0; i < sensors; ++i)
                if ((t + i) % pollMs == 0)
                    queue.submit(Ev3Frames::gyroRead(quint16(i + 1), 1), t);
            if (surveys && schedule.isDue(t)) {
                QCOMPARE(queue.submit(Ev3Frames::portSurvey(), t) == Ev3SendQueue::Skipped, false);
                schedule.sent(t);
                surveySent = t;
            }
            inBrick += queue.takeReady();
            if (busyUntil < 0 && !inBrick.isEmpty())
                busyUntil = t + commandMs;
            if (busyUntil >= 0 && t >= busyUntil) {
                const QByteArray frame = inBrick.takeFirst();
                const QByteArray globals(Ev3ReadBatch::globalBytesOf(frame), '\0');
                const Ev3SendQueue::Answer answer = queue.answer(
                    {Ev3SendQueue::counterOf(frame), Ev3ReadBatch::ReplyOk, globals}, t);
                // A command may carry the survey and the polls together.
                for (const Ev3ReadBatch::Reply &reply : answer.replies) {
                    if (reply.counter == Ev3Frames::PortSurveyCounter) {
                        schedule.answered();
                        surveyWaits << t - surveySent;
                    } else {
                        ++served[reply.counter - 1];
                    }
                }
                inBrick += queue.takeReady();
                busyUntil = inBrick.isEmpty() ? -1 : t + commandMs;
            }
        }
    };
    QVector<int> alone, shared;
    QVector<qint64> none, waits;
    run(false, alone, none);
    run(true, shared, waits);

    // Polls are not starved: each sensor keeps its share of the brick less the surveys' share,
    // which is one command a survey interval, or one in each round of every sensor's poll.
    const int round = (sensors + 1) * commandMs;
    const double surveyShare = double(commandMs) / qMax(surveyMs, round);
    for (int i = 0; i < sensors; ++i) {
        QVERIFY2(alone[i] > 0, qPrintable(QString::number(i)));
        QVERIFY2(shared[i] >= alone[i] * (1.0 - surveyShare) - 2,
                 qPrintable(QStringLiteral("sensor %1: %2 polls served, %3 without surveys")
                                .arg(i)
                                .arg(shared[i])
                                .arg(alone[i])));
    }
    // Surveys are not starved: one every interval, or one a round when the polls fill the
    // brick, and each answered within a round of the polls that were waiting when it was sent;
    // none was ever skipped for one still waiting.
    const int expected = runMs / qMax(surveyMs, round + commandMs);
    QVERIFY2(
        waits.size() >= expected - 1,
        qPrintable(
            QStringLiteral("%1 surveys answered, %2 expected").arg(waits.size()).arg(expected)));
    const qint64 longest = *std::max_element(waits.cbegin(), waits.cend());
    QVERIFY2(longest <= round + commandMs, qPrintable(QString::number(longest)));
}

QTEST_GUILESS_MAIN(tst_Ev3PortSchedule)
#include "tst_ev3portschedule.moc"
