// The brick simulator's pieces without sockets: framing, unlock, reply faults, the executor.
#include "brickexecutor.h"
#include "brickframereader.h"
#include "brickreplywriter.h"
#include "brickunlock.h"

#include <QtTest>

namespace {

// READY_SI on port 0, mode 0, one value into global byte 0; counter 7.
const QByteArray readPort0 = QByteArray::fromHex("0D 00 07 00 00 04 00 99 1D 00 00 00 00 01 60");

} // namespace

class tst_BrickParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameReader_data();
    void frameReader();
    void unlockRequest_data();
    void unlockRequest();
    void faultyReply_data();
    void faultyReply();
    void executorScripts();
    void executorRefusesUnknownOpcode();
};

void tst_BrickParts::frameReader_data()
{
    QTest::addColumn<QByteArrayList>("pieces"); // hex, appended one after another
    QTest::addColumn<QByteArrayList>("frames"); // hex, all frames cut out, in order
    QTest::addColumn<bool>("badLength");
    QTest::addColumn<int>("left"); // bytes still buffered at the end

    QTest::newRow("one frame") << QByteArrayList{"05 00 01 00 80 00 00"}
                               << QByteArrayList{"05 00 01 00 80 00 00"} << false << 0;
    QTest::newRow("two in one piece")
        << QByteArrayList{"05 00 01 00 80 00 00 05 00 02 00 80 00 00"}
        << QByteArrayList{"05 00 01 00 80 00 00", "05 00 02 00 80 00 00"} << false << 0;
    QTest::newRow("split in the length field")
        << QByteArrayList{"05", "00 01 00 80", "00 00 06"} << QByteArrayList{"05 00 01 00 80 00 00"}
        << false << 1;
    QTest::newRow("short length drops everything")
        << QByteArrayList{"05 00 01 00 80 00 00 04 00 01 00 80 00"}
        << QByteArrayList{"05 00 01 00 80 00 00"} << true << 0;
    QTest::newRow("not yet whole")
        << QByteArrayList{"05 00 01 00"} << QByteArrayList{} << false << 4;
}

void tst_BrickParts::frameReader()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArrayList, frames);
    QFETCH(bool, badLength);
    QFETCH(int, left);

    BrickFrameReader reader;
    QByteArrayList got;
    bool sawBadLength = false;
    for (const QByteArray &piece : pieces) {
        reader.append(QByteArray::fromHex(piece));
        QByteArray frame;
        BrickFrameReader::Result result;
        while ((result = reader.next(&frame)) == BrickFrameReader::Frame)
            got << frame.toHex(' ');
        sawBadLength = sawBadLength || result == BrickFrameReader::BadLength;
    }
    QCOMPARE(got, frames);
    QCOMPARE(sawBadLength, badLength);
    QCOMPARE(reader.buffered().size(), left);
}

void tst_BrickParts::unlockRequest_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("exact");

    QTest::newRow("the link's request")
        << QByteArray("GET /target?sn=0016533F0C1E VMTP1.0\nProtocol: EV3") << true << true;
    QTest::newRow("CR LF and another serial")
        << QByteArray("GET /target?sn=123 VMTP1.0\r\nProtocol: EV3\r\n") << true << false;
    QTest::newRow("after other bytes")
        << QByteArray("xx\nGET /target?sn=0016533F0C1E VMTP1.0\nProtocol: EV3") << true << false;
    QTest::newRow("without the first letter") << QByteArray("ET /target?sn=") << true << false;
    QTest::newRow("cut before the serial") << QByteArray("GET /target?sn") << false << false;
    QTest::newRow("a frame") << readPort0 << false << false;
}

void tst_BrickParts::unlockRequest()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, holds);
    QFETCH(bool, exact);
    QCOMPARE(BrickUnlock::holdsRequest(bytes), holds);
    QCOMPARE(BrickUnlock::isExactRequest(bytes, QStringLiteral("0016533F0C1E")), exact);
}

void tst_BrickParts::faultyReply_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("reply"); // hex

    const QByteArray ok = "07 00 07 00 02 00 00 48 41";
    QTest::newRow("none") << int(BrickSettings::NoFault) << ok;
    QTest::newRow("error") << int(BrickSettings::ErrorReply)
                           << QByteArray("07 00 07 00 04 00 00 00 00");
    QTest::newRow("short error") << int(BrickSettings::ShortErrorReply)
                                 << QByteArray("03 00 07 00 04");
    QTest::newRow("unknown counter")
        << int(BrickSettings::UnknownCounter) << QByteArray("07 00 ff ff 02 00 00 48 41");
    QTest::newRow("truncated") << int(BrickSettings::TruncatedReply)
                               << QByteArray("07 00 07 00 02 00");
    QTest::newRow("held") << int(BrickSettings::HoldReplies) << QByteArray();
}

void tst_BrickParts::faultyReply()
{
    QFETCH(int, fault);
    QFETCH(QByteArray, reply);
    const QByteArray ok = QByteArray::fromHex("07 00 07 00 02 00 00 48 41");
    QCOMPARE(::faultyReply(ok, BrickSettings::ReplyFault(fault)).toHex(' '), reply);
}

void tst_BrickParts::executorScripts()
{
    QList<QVariantMap> logged;
    BrickExecutor executor([&](const QVariantMap &entry) { logged << entry; });
    executor.setPortValues(0, {1.0f, 2.0f});
    const BrickCommand cmd = BrickCommand::decode(readPort0);
    QVERIFY(cmd.valid);
    QVector<float> values;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const QByteArray globals = executor.execute(cmd, &ok);
        QVERIFY(ok);
        QCOMPARE(globals.size(), 4);
        values << qFromLittleEndian<float>(globals.constData());
    }
    QCOMPARE(values, (QVector<float>{1.0f, 2.0f, 2.0f})); // the last value repeats
    QCOMPARE(logged.size(), 3);
    QCOMPARE(logged.last().value("event").toString(), QStringLiteral("read"));
}

void tst_BrickParts::executorRefusesUnknownOpcode()
{
    QList<QVariantMap> logged;
    BrickExecutor executor([&](const QVariantMap &entry) { logged << entry; });
    // opINFO (0x7C) is decoded but not run: the brick answers it with an error reply.
    BrickCommand cmd;
    cmd.valid = true;
    cmd.counter = 9;
    cmd.globalBytes = 2;
    cmd.operations.append(BrickCommand::Operation{0x7C, -1, {}});
    bool ok = true;
    const QByteArray globals = executor.execute(cmd, &ok);
    QVERIFY(!ok);
    QCOMPARE(globals.size(), 2);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().value("event").toString(), QStringLiteral("error"));
    QCOMPARE(logged.first().value("text").toString(), QStringLiteral("opcode 0x7c not run"));
}

QTEST_GUILESS_MAIN(tst_BrickParts)
#include "tst_brickparts.moc"
