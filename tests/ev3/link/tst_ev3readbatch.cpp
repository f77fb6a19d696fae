#include "ev3frames.h"
#include "ev3readbatch.h"

#include <QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A read's operations as "head>offset:width,offset:width", one per operation.
QStringList describe(const Ev3ReadBatch::Read &read)
{
    QStringList out;
    for (const Ev3ReadBatch::Operation &op : read.operations) {
        QStringList results;
        for (const Ev3ReadBatch::Result &r : op.results)
            results << QStringLiteral("%1:%2").arg(r.offset).arg(r.width);
        out << QString::fromLatin1(op.head.toHex(' ')) + QLatin1Char('>') +
                   results.join(QLatin1Char(','));
    }
    return out;
}

} // namespace

class tst_Ev3ReadBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void combine_data();
    void combine();
    void refusedReplies_data();
    void refusedReplies();
    void limits();
};

void tst_Ev3ReadBatch::parse_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("globals"); // -1: no read that a batch takes
    QTest::addColumn<QStringList>("operations");

    QTest::newRow("a sensor read")
        << Ev3Frames::lightRead(7, 2, false) << 4 << QStringList{"99 1d 00 01 00 00 01>0:4"};
    QTest::newRow("the gyro's two values")
        << Ev3Frames::gyroRead(7, 1) << 8 << QStringList{"99 1d 00 00 00 03 02>0:4,4:4"};
    QTest::newRow("a rotation: two operations")
        << Ev3Frames::rotationRead(7, 2) << 8
        << QStringList{"99 1d 00 11 00 00 01>0:4", "99 1d 00 11 00 02 01>4:4"};
    QTest::newRow("the battery: a float and a byte")
        << Ev3Frames::batteryRead(7) << 5 << QStringList{"81 01>0:4", "81 12>4:1"};
    QTest::newRow("the port survey: two bytes a port")
        << Ev3Frames::portSurvey() << 16
        << QStringList{"99 05 00 00>0:1,1:1",   "99 05 00 01>2:1,3:1",  "99 05 00 02>4:1,5:1",
                       "99 05 00 03>6:1,7:1",   "99 05 00 10>8:1,9:1",  "99 05 00 11>10:1,11:1",
                       "99 05 00 12>12:1,13:1", "99 05 00 13>14:1,15:1"};
    QTest::newRow("the brick's name")
        << Ev3Frames::brickNameRead() << 32 << QStringList{"d3 0d 81 20>0:32"};
    QTest::newRow("long forms: LC1 port, GV1 and GV2 results")
        << hex("12 00 07 00 00 90 00 99 1D 00 81 02 00 00 02 E1 40 E2 88 00") << 144
        << QStringList{"99 1d 00 81 02 00 00 02>64:4,136:4"};
    QTest::newRow("no reply wanted")
        << hex("0D 00 07 00 80 04 00 99 1D 00 00 00 00 01 60") << -1 << QStringList{};
    QTest::newRow("local variables")
        << hex("0D 00 07 00 00 04 04 99 1D 00 00 00 00 01 60") << -1 << QStringList{};
    QTest::newRow("length field wrong")
        << hex("0E 00 07 00 00 04 00 99 1D 00 00 00 00 01 60") << -1 << QStringList{};
    QTest::newRow("an opcode whose results are not known")
        << hex("08 00 07 00 00 08 00 81 02 60") << -1 << QStringList{};
    QTest::newRow("opNOP") << Ev3Frames::keepAwake() << -1 << QStringList{};
    QTest::newRow("a result beyond the allocation")
        << hex("0D 00 07 00 00 02 00 99 1D 00 00 00 00 01 60") << -1 << QStringList{};
    QTest::newRow("a result into a local variable")
        << hex("0D 00 07 00 00 04 00 99 1D 00 00 00 00 01 40") << -1 << QStringList{};
    QTest::newRow("two results in one place")
        << hex("0E 00 07 00 00 08 00 99 1D 00 00 00 03 02 60 62") << -1 << QStringList{};
    QTest::newRow("READY_SI of no value")
        << hex("0C 00 07 00 00 04 00 99 1D 00 00 00 00 00") << -1 << QStringList{};
    QTest::newRow("cut short") << hex("0A 00 07 00 00 04 00 99 1D 00 00 00") << -1 << QStringList{};
    QTest::newRow("no operation") << hex("05 00 07 00 00 04 00") << -1 << QStringList{};
    QTest::newRow("a port that is a variable")
        << hex("0D 00 07 00 00 04 00 99 1D 00 61 00 00 01 60") << -1 << QStringList{};
}

void tst_Ev3ReadBatch::parse()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, globals);
    QFETCH(QStringList, operations);
    Ev3ReadBatch::Read read;
    QCOMPARE(Ev3ReadBatch::parse(frame, &read), globals >= 0);
    if (globals < 0)
        return;
    QCOMPARE(read.counter, quint16(quint8(frame.at(2)) | quint8(frame.at(3)) << 8));
    QCOMPARE(read.globalBytes, globals);
    QCOMPARE(describe(read), operations);
}

void tst_Ev3ReadBatch::combine_data()
{
    QTest::addColumn<QByteArrayList>("frames"); // in the order added
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("globals");     // of the command's normal reply
    QTest::addColumn<QByteArrayList>("replies"); // each read's own, whole

    QTest::newRow("one read: its own frame, its own reply")
        << QByteArrayList{Ev3Frames::lightRead(7, 2, false)} << Ev3Frames::lightRead(7, 2, false)
        << hex("00 00 48 41") << QByteArrayList{hex("07 00 07 00 02 00 00 48 41")};
    QTest::newRow("two ports: one operation each, each its own place")
        << QByteArrayList{Ev3Frames::lightRead(3, 1, false), Ev3Frames::lightRead(4, 2, false)}
        << hex("15 00 03 00 00 08 00 99 1D 00 00 00 00 01 60 99 1D 00 01 00 00 01 64")
        << hex("00 00 80 3F 00 00 00 40")
        << QByteArrayList{hex("07 00 03 00 02 00 00 80 3F"), hex("07 00 04 00 02 00 00 00 40")};
    QTest::newRow("one port and mode: one operation for both")
        << QByteArrayList{Ev3Frames::lightRead(3, 1, false), Ev3Frames::lightRead(4, 2, false),
                          Ev3Frames::lightRead(5, 1, false)}
        << hex("15 00 03 00 00 08 00 99 1D 00 00 00 00 01 60 99 1D 00 01 00 00 01 64")
        << hex("00 00 80 3F 00 00 00 40")
        << QByteArrayList{hex("07 00 03 00 02 00 00 80 3F"), hex("07 00 04 00 02 00 00 00 40"),
                          hex("07 00 05 00 02 00 00 80 3F")};
    QTest::newRow("one port in two modes: two operations")
        << QByteArrayList{Ev3Frames::lightRead(3, 1, false), Ev3Frames::lightRead(4, 1, true)}
        << hex("15 00 03 00 00 08 00 99 1D 00 00 00 00 01 60 99 1D 00 00 00 01 01 64")
        << hex("00 00 80 3F 00 00 00 40")
        << QByteArrayList{hex("07 00 03 00 02 00 00 80 3F"), hex("07 00 04 00 02 00 00 00 40")};
    // The float after the battery's byte goes to the next offset divisible by four.
    QTest::newRow("the battery, then a read: the float aligned")
        << QByteArrayList{Ev3Frames::batteryRead(9), Ev3Frames::lightRead(3, 1, false)}
        << hex("13 00 09 00 00 0C 00 81 01 60 81 12 64 99 1D 00 00 00 00 01 68")
        << hex("33 33 FB 40 55 EE EE EE 00 00 80 3F")
        << QByteArrayList{hex("08 00 09 00 02 33 33 FB 40 55"), hex("07 00 03 00 02 00 00 80 3F")};
    QTest::newRow("the survey, the gyro and a rotation")
        << QByteArrayList{Ev3Frames::portSurvey(), Ev3Frames::gyroRead(6, 4),
                          Ev3Frames::rotationRead(8, 1)}
        << hex("4E 00 00 00 00 20 00") + Ev3Frames::portSurvey().mid(7) +
               hex("99 1D 00 03 00 03 02 70 74 99 1D 00 10 00 00 01 78 99 1D 00 10 00 02 01 7C")
        << hex("10 00 1D 00 1E 00 20 03 7E 00 7E 00 07 00 07 00 "
               "00 00 B4 42 00 00 A0 40 00 00 34 43 00 00 20 41")
        << QByteArrayList{hex("13 00 00 00 02 10 00 1D 00 1E 00 20 03 7E 00 7E 00 07 00 07 00"),
                          hex("0B 00 06 00 02 00 00 B4 42 00 00 A0 40"),
                          hex("0B 00 08 00 02 00 00 34 43 00 00 20 41")};
    // Past global byte 31 a result is GV1, past 127 GV2.
    QTest::newRow("results far in the globals")
        << QByteArrayList{hex("0A 00 05 00 00 78 00 D3 0D 81 78 60"),
                          Ev3Frames::lightRead(3, 1, false), Ev3Frames::lightRead(4, 2, false),
                          hex("0E 00 06 00 00 64 00 99 1D 00 02 00 00 01 E1 60")}
        << hex("26 00 05 00 00 84 00 D3 0D 81 78 60 99 1D 00 00 00 00 01 E1 78 "
               "99 1D 00 01 00 00 01 E1 7C 99 1D 00 02 00 00 01 E2 80 00")
        << QByteArray(120, 'N') + hex("00 00 80 3F 00 00 00 40 00 00 40 40")
        << QByteArrayList{hex("7B 00 05 00 02") + QByteArray(120, 'N'),
                          hex("07 00 03 00 02 00 00 80 3F"), hex("07 00 04 00 02 00 00 00 40"),
                          hex("67 00 06 00 02") + QByteArray(96, '\0') + hex("00 00 40 40")};
}

void tst_Ev3ReadBatch::combine()
{
    QFETCH(QByteArrayList, frames);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, globals);
    QFETCH(QByteArrayList, replies);

    Ev3ReadBatch batch;
    for (const QByteArray &frame : frames) {
        Ev3ReadBatch::Read read;
        QVERIFY(Ev3ReadBatch::parse(frame, &read));
        QVERIFY(batch.add(read));
    }
    QCOMPARE(batch.frame().toHex(' '), command.toHex(' '));
    QCOMPARE(batch.globalBytes(), globals.size());
    QCOMPARE(Ev3ReadBatch::globalBytesOf(command), globals.size());
    QVector<Ev3ReadBatch::Reply> got;
    QVERIFY(batch.split(Ev3ReadBatch::ReplyOk, globals, &got));
    QByteArrayList whole;
    for (const Ev3ReadBatch::Reply &r : qAsConst(got)) {
        QByteArray reply(5, '\0');
        reply[0] = char((3 + r.globals.size()) & 0xFF);
        reply[1] = char((3 + r.globals.size()) >> 8);
        reply[2] = char(r.counter & 0xFF);
        reply[3] = char(r.counter >> 8);
        reply[4] = char(r.type);
        whole << QByteArray(reply + r.globals).toHex(' ');
    }
    QByteArrayList expected;
    for (const QByteArray &r : qAsConst(replies))
        expected << r.toHex(' ');
    QCOMPARE(whole, expected);
}

void tst_Ev3ReadBatch::refusedReplies_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("globals");

    QTest::newRow("an error reply") << 0x04 << QByteArray(8, '\0');
    QTest::newRow("the short error reply") << 0x04 << QByteArray();
    QTest::newRow("a global byte short") << 0x02 << QByteArray(7, '\0');
    QTest::newRow("a global byte more") << 0x02 << QByteArray(9, '\0');
    QTest::newRow("a reply of another kind") << 0x03 << QByteArray(8, '\0');
}

void tst_Ev3ReadBatch::refusedReplies()
{
    // Two reads want a normal reply with all their global bytes; anything else answers neither.
    QFETCH(int, type);
    QFETCH(QByteArray, globals);
    Ev3ReadBatch batch;
    for (int port = 1; port <= 2; ++port) {
        Ev3ReadBatch::Read read;
        QVERIFY(Ev3ReadBatch::parse(Ev3Frames::lightRead(quint16(port), port, false), &read));
        QVERIFY(batch.add(read));
    }
    QVector<Ev3ReadBatch::Reply> got{{}};
    QVERIFY(!batch.split(quint8(type), globals, &got));
    QVERIFY(got.isEmpty());

    // Alone, a read takes whatever came: it is the reply it would have had.
    Ev3ReadBatch alone;
    Ev3ReadBatch::Read read;
    QVERIFY(Ev3ReadBatch::parse(Ev3Frames::lightRead(5, 1, false), &read));
    QVERIFY(alone.add(read));
    QVERIFY(alone.split(quint8(type), globals, &got));
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().counter, quint16(5));
    QCOMPARE(int(got.first().type), type);
    QCOMPARE(got.first().globals, globals);
}

void tst_Ev3ReadBatch::limits()
{
    // Names of 250 bytes: four make 1000 global bytes; a fifth would pass the brick's 1019.
    const QByteArray longName = hex("0B 00 00 00 00 FA 00 D3 0D 82 FA 00 60");
    Ev3ReadBatch byGlobals;
    for (int i = 0; i < 5; ++i) {
        QByteArray frame = longName;
        frame[10] = char(0xFA - i); // each a different length, so none is shared
        frame[5] = frame.at(10);
        Ev3ReadBatch::Read read;
        QVERIFY(Ev3ReadBatch::parse(frame, &read));
        QCOMPARE(byGlobals.add(read), i < 4);
    }
    QCOMPARE(byGlobals.size(), 4);
    QVERIFY(byGlobals.globalBytes() <= Ev3ReadBatch::MaxGlobalBytes);

    // Reads of 4 bytes each: the frame's 1024 bytes run out first.
    Ev3ReadBatch byFrame;
    int added = 0;
    bool full = false;
    for (int mode = 0; mode < 32 && !full; ++mode) {
        for (int port = 1; port <= 4 && !full; ++port) {
            QByteArray frame = Ev3Frames::lightRead(quint16(added + 1), port, false);
            frame[12] = char(mode);
            Ev3ReadBatch::Read read;
            QVERIFY(Ev3ReadBatch::parse(frame, &read));
            full = !byFrame.add(read);
            if (!full)
                ++added;
        }
    }
    QVERIFY(full);
    QCOMPARE(added, 105);
    QVERIFY(byFrame.frame().size() <= Ev3ReadBatch::MaxFrameBytes);
    QCOMPARE(Ev3ReadBatch::globalBytesOf(byFrame.frame()), 4 * added);
}

QTEST_GUILESS_MAIN(tst_Ev3ReadBatch)
#include "tst_ev3readbatch.moc"
