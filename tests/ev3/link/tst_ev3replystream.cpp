#include "ev3replystream.h"

#include <QtTest>

#include <cmath>

namespace {

// One reply as "counter type value", the value "-" when the reply holds none.
QString describe(const Ev3ReplyStream::Reply &reply)
{
    const QString value = !reply.hasValue()           ? QStringLiteral("-")
                          : std::isnan(reply.value()) ? QStringLiteral("nan")
                                                      : QString::number(double(reply.value()));
    return QStringLiteral("%1 %2 %3")
        .arg(reply.counter)
        .arg(reply.type, 2, 16, QLatin1Char('0'))
        .arg(value);
}

const QByteArray reply7 = QByteArray::fromHex("07 00 07 00 02 00 00 48 41"); // 12.5
const QByteArray reply8 = QByteArray::fromHex("07 00 08 00 02 00 00 80 3F"); // 1.0
const QByteArray reply9 = QByteArray::fromHex("07 00 09 00 02 00 00 20 C1"); // -10.0

} // namespace

class tst_Ev3ReplyStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void feed_data();
    void feed();
    void resynchronisesAfterDrop();
    void clearDropsPartialReply();
    void longerRepliesOnceAsked();
};

void tst_Ev3ReplyStream::feed_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("pending");

    QTest::newRow("one reply") << QByteArrayList{reply7} << QStringList{"7 02 12.5"} << 0 << 0;
    QTest::newRow("three in one read") << QByteArrayList{reply7 + reply8 + reply9}
                                       << QStringList{"7 02 12.5", "8 02 1", "9 02 -10"} << 0 << 0;
    QTest::newRow("split after the first byte")
        << QByteArrayList{reply7.left(1), reply7.mid(1)} << QStringList{"7 02 12.5"} << 0 << 0;
    QTest::newRow("split inside the value")
        << QByteArrayList{reply7.left(6), reply7.mid(6)} << QStringList{"7 02 12.5"} << 0 << 0;
    QTest::newRow("a reply and a half, then the rest")
        << QByteArrayList{reply7 + reply8.left(4), reply8.mid(4) + reply9}
        << QStringList{"7 02 12.5", "8 02 1", "9 02 -10"} << 0 << 0;
    QTest::newRow("partial kept") << QByteArrayList{reply7 + reply8.left(8)}
                                  << QStringList{"7 02 12.5"} << 0 << 8;
    QTest::newRow("error reply") << QByteArrayList{QByteArray::fromHex(
                                        "07 00 07 00 04 00 00 00 00")}
                                 << QStringList{"7 04 -"} << 0 << 0;
    QTest::newRow("short error reply between two")
        << QByteArrayList{reply7 + QByteArray::fromHex("03 00 0A 00 04") + reply8}
        << QStringList{"7 02 12.5", "10 04 -", "8 02 1"} << 0 << 0;
    QTest::newRow("normal reply without a value")
        << QByteArrayList{QByteArray::fromHex("03 00 05 00 02")} << QStringList{"5 02 -"} << 0 << 0;
    QTest::newRow("NaN of an empty port")
        << QByteArrayList{QByteArray::fromHex("07 00 07 00 02 00 00 C0 7F")}
        << QStringList{"7 02 nan"} << 0 << 0;
    QTest::newRow("zero length drops the rest")
        << QByteArrayList{reply7 + QByteArray::fromHex("00 00 07 00 02") + reply8}
        << QStringList{"7 02 12.5"} << 14 << 0;
    QTest::newRow("text is out of step")
        << QByteArrayList{QByteArray("Accept:EV340\r\n\r\n")} << QStringList{} << 16 << 0;
    QTest::newRow("the brick name's reply is the longest")
        << QByteArrayList{QByteArray::fromHex("23 00 FE FF 02") + QByteArray(32, '\0') + reply7}
        << QStringList{"65534 02 0", "7 02 12.5"} << 0 << 0;
    QTest::newRow("length beyond the largest reply")
        << QByteArrayList{QByteArray::fromHex("24 00 07 00 02 00 00 48 41 00")} << QStringList{}
        << 10 << 0;
}

void tst_Ev3ReplyStream::feed()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, replies);
    QFETCH(int, dropped);
    QFETCH(int, pending);

    Ev3ReplyStream stream;
    QStringList got;
    int droppedBytes = 0;
    for (const QByteArray &read : reads) {
        const Ev3ReplyStream::Result result = stream.feed(read);
        droppedBytes += result.droppedBytes;
        for (const Ev3ReplyStream::Reply &reply : result.replies)
            got << describe(reply);
    }
    QCOMPARE(got, replies);
    QCOMPARE(droppedBytes, dropped);
    QCOMPARE(stream.pendingBytes(), pending);
}

void tst_Ev3ReplyStream::resynchronisesAfterDrop()
{
    Ev3ReplyStream stream;
    QCOMPARE(stream.feed(QByteArray::fromHex("FF FF 01 02")).droppedBytes, 4);
    const Ev3ReplyStream::Result result = stream.feed(reply8);
    QCOMPARE(result.replies.size(), 1);
    QCOMPARE(describe(result.replies.at(0)), QStringLiteral("8 02 1"));
}

void tst_Ev3ReplyStream::clearDropsPartialReply()
{
    Ev3ReplyStream stream;
    QVERIFY(stream.feed(reply7.left(6)).replies.isEmpty());
    stream.clear();
    const Ev3ReplyStream::Result result = stream.feed(reply8);
    QCOMPARE(result.replies.size(), 1);
    QCOMPARE(result.replies.at(0).counter, quint16(8));
}

void tst_Ev3ReplyStream::longerRepliesOnceAsked()
{
    // A command of several reads has a longer reply than any read alone: framed once such a
    // command went out, out of step before, and again after a reset for a new connection.
    const QByteArray combined = QByteArray::fromHex("2B 00 07 00 02") + QByteArray(40, '\0');
    Ev3ReplyStream stream;
    QCOMPARE(stream.feed(combined).droppedBytes, combined.size());
    stream.allowLength(3 + 40);
    stream.allowLength(3 + 8); // a shorter one later lowers nothing
    QCOMPARE(stream.maxLength(), 43);
    stream.clear();
    const Ev3ReplyStream::Result result = stream.feed(combined + reply8);
    QCOMPARE(result.droppedBytes, 0);
    QCOMPARE(result.replies.size(), 2);
    QCOMPARE(result.replies.at(0).globals.size(), 40);
    stream.allowLength(100000);
    QCOMPARE(stream.maxLength(), int(Ev3ReplyStream::LongestLength));
    stream.resetLength();
    QCOMPARE(stream.feed(combined).droppedBytes, combined.size());
}

QTEST_GUILESS_MAIN(tst_Ev3ReplyStream)
#include "tst_ev3replystream.moc"
