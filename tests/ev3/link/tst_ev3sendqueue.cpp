#include "ev3frames.h"
#include "ev3sendqueue.h"

#include <QtTest>

namespace {

// A request that is no read the queue could combine (opNOP with a reply): it goes alone.
QByteArray request(quint16 counter)
{
    QByteArray frame = QByteArray::fromHex("06 00 00 00 00 00 00 01");
    frame[2] = char(counter & 0xFF);
    frame[3] = char(counter >> 8);
    return frame;
}

// An instance's sensor read of port 1..4 in a mode.
QByteArray sensorRead(quint16 counter, int port, int mode = 0)
{
    QByteArray frame = Ev3Frames::sensorReadTemplate();
    Ev3Frames::completeSensorRead(frame, counter, port, mode);
    return frame;
}

QByteArray noReply(quint16 counter)
{
    QByteArray frame = QByteArray::fromHex("0F 00 00 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00");
    frame[2] = char(counter & 0xFF);
    frame[3] = char(counter >> 8);
    return frame;
}

// "r7" for a request with counter 7 sent as it came, "c7" for a command that combines several
// reads (counter 7, its first read's), "n2" for a frame without reply.
QString label(const QByteArray &frame, const QSet<QByteArray> &submitted)
{
    const QString kind = !Ev3SendQueue::wantsReply(frame) ? QStringLiteral("n")
                         : submitted.contains(frame)      ? QStringLiteral("r")
                                                          : QStringLiteral("c");
    return kind + QString::number(Ev3SendQueue::counterOf(frame));
}

} // namespace

class tst_Ev3SendQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void schedule_data();
    void schedule();
    void combining_data();
    void combining();
    void frameFields();

private:
    // Runs the events on a queue; what it wrote, and what it answered, in order.
    static QStringList run(int limit, const QStringList &events, Ev3SendQueue &queue);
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
    QTest::newRow("a poll while its own is in flight waits for the reply; a third is skipped")
        << 1 << QStringList{"poll 1", "poll 1", "poll 1", "reply 1", "poll 1", "poll 1"}
        << QStringList{"r1", "r1"} << 2 << 2 << 0;
    QTest::newRow("the poll waiting behind its own goes with the others waiting")
        << 1 << QStringList{"poll 1", "poll 1", "poll 2", "reply 1", "reply 1"}
        << QStringList{"r1", "r1", "r2"} << 0 << 3 << 0;
    QTest::newRow("with two places a poll still waits behind its own")
        << 2 << QStringList{"poll 1", "poll 1", "poll 2", "poll 3", "reply 1", "reply 2"}
        << QStringList{"r1", "r2", "r1", "r3"} << 0 << 4 << 0;
    QTest::newRow("a poll behind its own waiting one is skipped")
        << 1 << QStringList{"poll 1", "poll 2", "poll 2", "reply 1", "reply 2"}
        << QStringList{"r1", "r2"} << 1 << 2 << 0;
    QTest::newRow("motor and sound go before waiting polls")
        << 1 << QStringList{"poll 1", "poll 2", "poll 3", "cmd 0", "cmd 5", "reply 1"}
        << QStringList{"r1", "n0", "n5", "r2"} << 0 << 3 << 0;
    QTest::newRow("commands without reply are never dropped")
        << 1 << QStringList{"poll 1", "cmd 0", "cmd 0", "cmd 0", "poll 1", "poll 1"}
        << QStringList{"r1", "n0", "n0", "n0"} << 1 << 2 << 0;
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
        << QStringList{"r7", "r7", "late 7", "r7"} << 0 << 2 << 1;
    QTest::newRow("a lost reply: the poll waiting behind it goes")
        << 1 << QStringList{"poll 7", "poll 7", "poll 3", "wait 499", "wait 1", "reply 7"}
        << QStringList{"r7", "r7", "late 7"} << 0 << 3 << 1;
    QTest::newRow("a late reply neither answers the one in flight nor frees the one waiting")
        << 1
        << QStringList{"poll 7", "wait 500", "poll 7", "poll 7", "reply 7", "poll 7", "reply 7"}
        << QStringList{"r7", "r7", "late 7", "r7"} << 1 << 2 << 1;
    QTest::newRow("the late reply dropped was the one in flight's: the one waiting goes on")
        << 1
        << QStringList{"poll 7", "wait 500", "poll 7", "poll 7", "reply 7", "wait 500", "reply 7"}
        << QStringList{"r7", "r7", "late 7", "r7"} << 0 << 2 << 2;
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

QStringList tst_Ev3SendQueue::run(int limit, const QStringList &events, Ev3SendQueue &queue)
{
    qint64 now = 1000;
    QStringList out;
    QSet<QByteArray> submitted;
    QHash<quint16, QByteArray> written; // the last frame with each counter
    const auto submit = [&](const QByteArray &frame, Ev3SendQueue::Origin origin) {
        submitted.insert(frame);
        return queue.submit(frame, now, origin);
    };
    const auto answer = [&](quint16 counter, quint8 type, const QString &arg) {
        // A normal reply holds every global byte its command reserved, each its byte's place.
        QByteArray globals(Ev3ReadBatch::globalBytesOf(written.value(counter)), '\0');
        for (int i = 0; i < globals.size(); ++i)
            globals[i] = char(i);
        if (type != Ev3ReadBatch::ReplyOk)
            globals.fill('\0');
        const Ev3SendQueue::Answer a = queue.answer({counter, type, globals}, now);
        if (!a.current) {
            out << QStringLiteral("late ") + arg;
            return;
        }
        if (a.own)
            out << QStringLiteral("own ") + arg;
        // Shown where it is not the reply itself: split, or failed.
        if (a.replies.size() == 1 && a.replies.first().counter == counter)
            return;
        if (a.replies.isEmpty()) {
            out << QStringLiteral("failed");
            return;
        }
        QStringList counters;
        for (const Ev3ReadBatch::Reply &r : a.replies) {
            // Each holds its own read's value: the combined command's bytes at its place.
            QVERIFY(r.type == Ev3ReadBatch::ReplyOk);
            counters << QString::number(r.counter);
        }
        out << (counters.size() > 8 ? QStringLiteral("split %1").arg(counters.size())
                                    : QStringLiteral("split ") + counters.join(','));
    };
    for (const QString &event : events) {
        const QStringList words = event.split(QLatin1Char(' '));
        const QString what = words.value(0);
        const QString arg = words.value(1);
        if (what == QLatin1String("poll")) {
            submit(request(quint16(arg.toInt())), Ev3SendQueue::FromInstance);
        } else if (what == QLatin1String("polls")) {
            for (int c = arg.section('-', 0, 0).toInt(); c <= arg.section('-', 1).toInt(); ++c)
                submit(request(quint16(c)), Ev3SendQueue::FromInstance);
        } else if (what == QLatin1String("read")) {
            submit(sensorRead(quint16(arg.toInt()), words.value(2).toInt(), words.value(3).toInt()),
                   Ev3SendQueue::FromInstance);
        } else if (what == QLatin1String("reads")) {
            // Distinct reads: ports 1 to 4, then the next mode.
            for (int c = arg.section('-', 0, 0).toInt(); c <= arg.section('-', 1).toInt(); ++c)
                submit(sensorRead(quint16(c), 1 + c % 4, (c / 4) % 32), Ev3SendQueue::FromInstance);
        } else if (what == QLatin1String("own")) {
            submit(request(quint16(arg.toInt())), Ev3SendQueue::FromLink);
        } else if (what == QLatin1String("cmd")) {
            if (submit(noReply(quint16(arg.toInt())), Ev3SendQueue::FromInstance) !=
                Ev3SendQueue::Ready)
                out << QStringLiteral("cmd not ready");
        } else if (what == QLatin1String("reply")) {
            answer(quint16(arg.toInt()), Ev3ReadBatch::ReplyOk, arg);
        } else if (what == QLatin1String("error")) {
            answer(quint16(arg.toInt()), Ev3ReplyStream::ReplyError, arg);
        } else if (what == QLatin1String("wait")) {
            now += arg.toInt();
            queue.expire(now);
        } else if (what == QLatin1String("forget")) {
            queue.forgetInFlight(now);
        } else if (what == QLatin1String("clear")) {
            queue.clear();
        } else {
            out << QStringLiteral("unknown event ") + event;
        }
        for (const QByteArray &frame : queue.takeReady()) {
            out << label(frame, submitted);
            written.insert(Ev3SendQueue::counterOf(frame), frame);
        }
        if (queue.inFlight() > limit)
            out << QStringLiteral("over the limit at ") + event;
    }
    return out;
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
    QCOMPARE(run(limit, events, queue), written);
    QCOMPARE(queue.skipped(), qint64(skipped));
    QCOMPARE(queue.largestDepth(), largest);
    QCOMPARE(queue.lost(), qint64(lost));
}

void tst_Ev3SendQueue::combining_data()
{
    // As in schedule, and: "read N P [M]": an instance's sensor read, counter N, port P, mode M
    // (0 unless given); "reads A-B": one each, all different; "own N": one of the link's own
    // requests; "error N": an error reply. Beside the frames written: "split A,B" where a reply
    // was split into the replies of reads A and B ("split N" for more than eight), "failed"
    // where a combined command's reply answered none of its reads, "own N" for a reply to the
    // link's own request.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("largest");

    QTest::newRow("reads waiting together go in one command")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "read 4 4", "reply 1", "reply 2"}
        << QStringList{"r1", "c2", "split 2,3,4"} << 4;
    QTest::newRow("a read waiting alone goes as its own frame")
        << QStringList{"read 1 1", "read 2 2", "reply 1", "reply 2"} << QStringList{"r1", "r2"}
        << 2;
    QTest::newRow("motor and sound go first, never merged")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "cmd 0", "cmd 5", "reply 1"}
        << QStringList{"r1", "n0", "n5", "c2"} << 3;
    QTest::newRow("a poll while its read is in a command waits, and goes after the reply")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1", "read 2 2",
                       "read 1 1", "read 2 2", "reply 2",  "reply 2"}
        << QStringList{"r1", "c2", "split 2,3", "c2", "split 2,1"} << 4;
    QTest::newRow("an error reply: each read tried once alone, in order")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "read 4 4", "reply 1",
                       "error 2",  "reply 2",  "error 3",  "reply 4"}
        << QStringList{"r1", "c2", "failed", "r2", "r3", "r4"} << 4;
    QTest::newRow("a read that failed alone goes alone, the others together")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1",  "error 2",  "reply 2",
                       "error 3",  "read 1 1", "read 2 2", "read 3 3", "read 4 4", "reply 1",
                       "reply 2",  "reply 3",  "read 1 1", "read 2 2", "read 3 3", "reply 1"}
        << QStringList{"r1", "c2", "failed", "r2", "r3", "r1", "c2", "split 2,4", "r3", "r1", "c2"}
        << 4;
    QTest::newRow("a poll while its read is tried alone waits for it")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1", "error 2",
                       "read 2 2", "read 3 3", "reply 2",  "reply 3"}
        << QStringList{"r1", "c2", "failed", "r2", "r3", "r2"} << 3;
    QTest::newRow("reads tried alone take the place of the polls waiting behind them")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1", "read 2 2",
                       "read 3 3", "error 2",  "reply 2",  "reply 3"}
        << QStringList{"r1", "c2", "failed", "r2", "r3"} << 4;
    QTest::newRow("a reply with another counter answers none of the reads")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1", "reply 65535"}
        << QStringList{"r1", "c2", "failed", "r2"} << 3;
    QTest::newRow("a late reply to a combined command is dropped")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1",
                       "wait 500", "read 2 2", "reply 2",  "reply 2"}
        << QStringList{"r1", "c2", "r2", "late 2"} << 3;
    // The late reply has the size of the new command's: split, it would hand 3's value to 4.
    QTest::newRow("a late reply is not split for the reads that waited behind its command")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1", "read 2 2",
                       "read 4 3", "wait 500", "reply 2",  "reply 2"}
        << QStringList{"r1", "c2", "c2", "late 2", "split 2,4"} << 4;
    QTest::newRow("lost framing: a reply after it is not split for the reads that waited")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1", "read 2 2",
                       "read 4 3", "forget",   "reply 2",  "reply 2"}
        << QStringList{"r1", "c2", "c2", "late 2", "split 2,4"} << 4;
    QTest::newRow("the link's own requests go alone")
        << QStringList{"read 1 1", "own 9", "read 2 2", "read 3 3", "reply 1", "reply 9"}
        << QStringList{"r1", "r9", "own 9", "c2"} << 4;
    QTest::newRow("reads of one port and mode share a command's place")
        << QStringList{"read 1 1", "read 2 2", "read 3 2", "read 4 2 1", "reply 1", "reply 2"}
        << QStringList{"r1", "c2", "split 2,3,4"} << 4;
    // A command of 105 of these reads is 1017 bytes; one more would pass the brick's 1024.
    QTest::newRow("reads above the brick's limits go in the next command")
        << QStringList{"reads 1-120", "reply 1", "reply 2", "reply 107"}
        << QStringList{"r1", "c2", "split 105", "c107", "split 14"} << 120;
    QTest::newRow("the end of a connection forgets reads that failed alone")
        << QStringList{"read 1 1", "read 2 2", "read 3 3", "reply 1",  "error 2",  "reply 2",
                       "error 3",  "clear",    "read 1 1", "read 3 3", "read 2 2", "reply 1"}
        << QStringList{"r1", "c2", "failed", "r2", "r3", "r1", "c3"} << 3;
}

void tst_Ev3SendQueue::combining()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, written);
    QFETCH(int, largest);

    Ev3SendQueue queue;
    QCOMPARE(run(1, events, queue), written);
    QCOMPARE(queue.largestDepth(), largest);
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
