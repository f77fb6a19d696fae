#include "ev3sendqueue.h"

#include <QtTest>

namespace {

// A sensor read with its counter; the bytes after the header do not matter to the queue.
QByteArray request(quint16 counter)
{
    QByteArray frame = QByteArray::fromHex("0D 00 00 00 00 04 00 99 1D 00 00 00 00 01 60");
    frame[2] = char(counter & 0xFF);
    frame[3] = char(counter >> 8);
    return frame;
}

QByteArray noReply(quint16 counter)
{
    QByteArray frame = QByteArray::fromHex("0F 00 00 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00");
    frame[2] = char(counter & 0xFF);
    frame[3] = char(counter >> 8);
    return frame;
}

// "r7" for a request with counter 7, "n2" for a frame without reply.
QString label(const QByteArray &frame)
{
    return (Ev3SendQueue::wantsReply(frame) ? QStringLiteral("r") : QStringLiteral("n")) +
           QString::number(Ev3SendQueue::counterOf(frame));
}

} // namespace

class tst_Ev3SendQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void schedule_data();
    void schedule();
    void frameFields();
};

void tst_Ev3SendQueue::schedule_data()
{
    QTest::addColumn<int>("limit");
    // "poll N": a request with counter N; "polls A-B" one for each counter; "cmd N": a frame
    // without reply; "reply N": the brick's answer with counter N; "wait MS": time passes;
    // "forget": the stream lost its framing; "clear": the connection ended.
    QTest::addColumn<QStringList>("events");
    // In the order written; "late N" where a reply with counter N is to be dropped.
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("largest");
    QTest::addColumn<int>("lost");

    QTest::newRow("a request goes at once")
        << 1 << QStringList{"poll 1"} << QStringList{"r1"} << 0 << 1 << 0;
    QTest::newRow("the next one waits for the reply")
        << 1 << QStringList{"poll 1", "poll 2", "reply 1"} << QStringList{"r1", "r2"} << 0 << 2
        << 0;
    QTest::newRow("waiting requests go in the order they came")
        << 1 << QStringList{"poll 1", "poll 3", "poll 2", "reply 1", "reply 3", "reply 2"}
        << QStringList{"r1", "r3", "r2"} << 0 << 3 << 0;
    QTest::newRow("a poll behind its own unanswered one is skipped")
        << 1 << QStringList{"poll 1", "poll 1", "poll 1", "reply 1", "poll 1"}
        << QStringList{"r1", "r1"} << 2 << 1 << 0;
    QTest::newRow("a poll behind its own waiting one is skipped")
        << 1 << QStringList{"poll 1", "poll 2", "poll 2", "reply 1", "reply 2"}
        << QStringList{"r1", "r2"} << 1 << 2 << 0;
    QTest::newRow("motor and sound go before waiting polls")
        << 1 << QStringList{"poll 1", "poll 2", "poll 3", "cmd 0", "cmd 5", "reply 1"}
        << QStringList{"r1", "n0", "n5", "r2"} << 0 << 3 << 0;
    QTest::newRow("commands without reply are never dropped")
        << 1 << QStringList{"poll 1", "cmd 0", "cmd 0", "cmd 0", "poll 1"}
        << QStringList{"r1", "n0", "n0", "n0"} << 1 << 1 << 0;
    QTest::newRow("a reply for a later request: the earlier ones were lost")
        << 2 << QStringList{"poll 1", "poll 2", "poll 3", "poll 4", "reply 2"}
        << QStringList{"r1", "r2", "r3", "r4"} << 0 << 4 << 1;
    QTest::newRow("a reply with an unknown counter answers the oldest")
        << 1 << QStringList{"poll 1", "poll 2", "reply 65535"} << QStringList{"r1", "r2"} << 0 << 2
        << 0;
    QTest::newRow("a reply with nothing in flight changes nothing")
        << 1 << QStringList{"reply 4", "poll 1", "poll 2"} << QStringList{"r1"} << 0 << 2 << 0;
    QTest::newRow("an unanswered request gives up its place after 500 ms")
        << 1 << QStringList{"poll 1", "poll 2", "wait 499", "wait 1"} << QStringList{"r1", "r2"}
        << 0 << 2 << 1;
    QTest::newRow("a lost request's counter may poll again")
        << 1 << QStringList{"poll 1", "wait 500", "poll 1"} << QStringList{"r1", "r1"} << 0 << 1
        << 1;
    QTest::newRow("a late reply is not taken for the next request with its counter")
        << 1
        << QStringList{"poll 7", "wait 500", "poll 7", "reply 7", "poll 7", "reply 7", "poll 7"}
        << QStringList{"r7", "r7", "late 7", "r7"} << 1 << 1 << 1;
    QTest::newRow("the reply dropped as late may have been the next one's")
        << 1 << QStringList{"poll 7",   "wait 500", "poll 7",  "reply 7",
                            "wait 500", "poll 7",   "reply 7", "poll 7"}
        << QStringList{"r7", "r7", "late 7", "r7", "r7"} << 0 << 1 << 2;
    QTest::newRow("an answer to a later request ends the wait for late replies")
        << 1
        << QStringList{"poll 7", "wait 500", "poll 3", "reply 3", "poll 7", "reply 7", "poll 7"}
        << QStringList{"r7", "r3", "r7", "r7"} << 0 << 1 << 1;
    QTest::newRow("given-up counters are forgotten after a while")
        << 1 << QStringList{"poll 7", "wait 500", "wait 3000", "poll 7", "reply 7", "poll 7"}
        << QStringList{"r7", "r7", "r7"} << 0 << 1 << 1;
    QTest::newRow("late replies of two given up together")
        << 2 << QStringList{"poll 7",  "poll 3",  "wait 500", "poll 7", "poll 3",
                            "reply 7", "reply 3", "reply 7",  "poll 7"}
        << QStringList{"r7", "r3", "r7", "r3", "late 7", "late 3", "r7"} << 0 << 2 << 2;
    QTest::newRow("lost framing frees every place")
        << 2 << QStringList{"poll 1", "poll 2", "poll 3", "poll 4", "forget"}
        << QStringList{"r1", "r2", "r3", "r4"} << 0 << 4 << 2;
    QTest::newRow("the end of a connection forgets what waits")
        << 1 << QStringList{"poll 1", "poll 2", "clear", "poll 2"} << QStringList{"r1", "r2"} << 0
        << 2 << 0;
    QTest::newRow("the depth is bounded")
        << 1 << QStringList{"polls 1-300"} << QStringList{"r1"}
        << 300 - 1 - Ev3SendQueue::MaxWaiting << 1 + Ev3SendQueue::MaxWaiting << 0;
    QTest::newRow("a limit of two keeps two in flight")
        << 2 << QStringList{"poll 1", "poll 2", "poll 3", "reply 1"}
        << QStringList{"r1", "r2", "r3"} << 0 << 3 << 0;
}

void tst_Ev3SendQueue::schedule()
{
    QFETCH(int, limit);
    QFETCH(QStringList, events);
    QFETCH(QStringList, written);
    QFETCH(int, skipped);
    QFETCH(int, largest);
    QFETCH(int, lost);

    Ev3SendQueue queue(limit);
    qint64 now = 1000;
    QStringList out;
    for (const QString &event : qAsConst(events)) {
        const QString what = event.section(QLatin1Char(' '), 0, 0);
        const QString arg = event.section(QLatin1Char(' '), 1);
        if (what == QLatin1String("poll")) {
            queue.submit(request(quint16(arg.toInt())), now);
        } else if (what == QLatin1String("polls")) {
            for (int c = arg.section('-', 0, 0).toInt(); c <= arg.section('-', 1).toInt(); ++c)
                queue.submit(request(quint16(c)), now);
        } else if (what == QLatin1String("cmd")) {
            QCOMPARE(queue.submit(noReply(quint16(arg.toInt())), now), Ev3SendQueue::Ready);
        } else if (what == QLatin1String("reply")) {
            if (!queue.replied(quint16(arg.toInt()), now))
                out << QStringLiteral("late ") + arg;
        } else if (what == QLatin1String("wait")) {
            now += arg.toInt();
            queue.expire(now);
        } else if (what == QLatin1String("forget")) {
            queue.forgetInFlight(now);
        } else if (what == QLatin1String("clear")) {
            queue.clear();
        } else {
            QFAIL(qPrintable(event));
        }
        for (const QByteArray &frame : queue.takeReady())
            out << label(frame);
        QVERIFY2(queue.inFlight() <= limit, qPrintable(event));
    }
    QCOMPARE(out, written);
    QCOMPARE(queue.skipped(), qint64(skipped));
    QCOMPARE(queue.largestDepth(), largest);
    QCOMPARE(queue.lost(), qint64(lost));
}

void tst_Ev3SendQueue::frameFields()
{
    QVERIFY(Ev3SendQueue::wantsReply(request(3)));
    QVERIFY(!Ev3SendQueue::wantsReply(noReply(3)));
    QCOMPARE(Ev3SendQueue::counterOf(request(0x1234)), quint16(0x1234));
    // Bytes too short to hold a command type go out as they are and are not waited for.
    Ev3SendQueue queue;
    QCOMPARE(queue.submit(QByteArray::fromHex("0D 00 07"), 0), Ev3SendQueue::Ready);
    QCOMPARE(queue.submit(request(1), 0), Ev3SendQueue::Ready);
    QCOMPARE(queue.submit(request(2), 0), Ev3SendQueue::Waiting);
    QCOMPARE(queue.nextExpiry(), qint64(Ev3SendQueue::LostReplyMs));
    QCOMPARE(queue.takeReady().size(), 2);
}

QTEST_GUILESS_MAIN(tst_Ev3SendQueue)
#include "tst_ev3sendqueue.moc"
