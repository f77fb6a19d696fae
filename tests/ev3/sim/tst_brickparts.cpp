// The brick simulator's pieces without sockets: framing, unlock, reply faults, the executor.
#include "brickdeviceoption.h"
#include "brickexecutor.h"
#include "brickframereader.h"
#include "brickreplywriter.h"
#include "brickunlock.h"

#include <QtTest>

namespace {

// READY_SI on port 0, mode 0, one value into global byte 0; counter 7.
const QByteArray readPort0 = QByteArray::fromHex("0D 00 07 00 00 04 00 99 1D 00 00 00 00 01 60");
// GET_TYPEMODE of input ports 0..3 and output ports 16..19, type and mode of each into the
// next two of 16 global bytes: what the module asks the brick.
const QByteArray typesOfEveryPort = QByteArray::fromHex(
    "35 00 00 00 00 10 00 99 05 00 00 60 61 99 05 00 01 62 63 99 05 00 02 64 65 99 05 00 03 66 "
    "67 99 05 00 10 68 69 99 05 00 11 6A 6B 99 05 00 12 6C 6D 99 05 00 13 6E 6F");

QByteArray run(BrickExecutor &executor, const QByteArray &frame, bool *ok = nullptr)
{
    const BrickCommand cmd = BrickCommand::decode(frame);
    bool done = false;
    const QByteArray globals = cmd.valid ? executor.execute(cmd, &done) : QByteArray();
    if (ok)
        *ok = cmd.valid && done;
    return globals.toHex(' ');
}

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
    void executorDeviceTypes_data();
    void executorDeviceTypes();
    void executorDeviceList();
    void executorFindsOutWhatWasPlugged();
    void executorRefusesResultsOutsideGlobals_data();
    void executorRefusesResultsOutsideGlobals();
    void deviceOption_data();
    void deviceOption();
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

void tst_BrickParts::executorDeviceTypes_data()
{
    QTest::addColumn<QStringList>("ports"); // "port=type", or "port:values" for a script
    QTest::addColumn<QByteArray>("before"); // a frame run first, or empty
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("globals"); // hex

    QTest::newRow("nothing given: every port empty")
        << QStringList{} << QByteArray() << typesOfEveryPort
        << QByteArray("7e 00 7e 00 7e 00 7e 00 7e 00 7e 00 7e 00 7e 00");
    QTest::newRow("values but no type: not determined")
        << QStringList{"0:values"} << QByteArray() << typesOfEveryPort
        << QByteArray("7d 00 7e 00 7e 00 7e 00 7e 00 7e 00 7e 00 7e 00");
    QTest::newRow("touch, colour, ultrasonic, infrared; large and medium motor")
        << QStringList{"0=16", "1=29", "2=30", "3=33", "16=7", "19=8", "1:values"} << QByteArray()
        << typesOfEveryPort << QByteArray("10 00 1d 00 1e 00 21 00 07 00 7e 00 7e 00 08 00");
    QTest::newRow("the mode of the last read")
        << QStringList{"1=29"}
        << QByteArray::fromHex("0D 00 03 00 00 04 00 99 1D 00 01 00 02 01 60") << typesOfEveryPort
        << QByteArray("7e 00 1d 02 7e 00 7e 00 7e 00 7e 00 7e 00 7e 00");
    QTest::newRow("another layer of the chain is empty")
        << QStringList{"0=16"} << QByteArray()
        << QByteArray::fromHex("0B 00 05 00 00 02 00 99 05 01 00 60 61") << QByteArray("7e 00");
    QTest::newRow("a port the brick lacks")
        << QStringList{"0=16"} << QByteArray()
        << QByteArray::fromHex("0B 00 05 00 00 02 00 99 05 00 05 60 61") << QByteArray("7e 00");
}

void tst_BrickParts::executorDeviceTypes()
{
    QFETCH(QStringList, ports);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, globals);
    BrickExecutor executor([](const QVariantMap &) {});
    for (const QString &port : ports) {
        if (port.contains(QLatin1Char(':')))
            executor.setPortValues(port.section(QLatin1Char(':'), 0, 0).toInt(), {1.0f});
        else
            executor.setDeviceType(port.section(QLatin1Char('='), 0, 0).toInt(),
                                   port.section(QLatin1Char('='), 1).toInt());
    }
    if (!before.isEmpty())
        run(executor, before);
    bool ok = false;
    QCOMPARE(run(executor, frame, &ok), globals);
    QVERIFY(ok);
}

void tst_BrickParts::executorDeviceList()
{
    // opINPUT_DEVICE_LIST of all 32 entries into global bytes 0..31, changed into byte 32:
    // layer 0's inputs at 0..3, its outputs at 16..19, the other layers empty.
    const QByteArray list = QByteArray::fromHex("0B 00 06 00 00 21 00 98 81 20 60 E1 20");
    BrickExecutor executor([](const QVariantMap &) {});
    executor.setDeviceType(0, 16);
    executor.setDeviceType(17, 8);
    const QByteArray none = QByteArray(12, '\x7e').toHex(' ');
    const QByteArray listed = "10 7e 7e 7e " + none + " 7e 08 7e 7e " + none;
    QCOMPARE(run(executor, list), listed + " 01"); // found at the start
    QCOMPARE(run(executor, list), listed + " 00");
    executor.setDeviceType(0, 126);
    QCOMPARE(run(executor, list), "7e" + listed.mid(2) + " 01");
    // Fewer entries than there are: the first ones.
    QCOMPARE(run(executor, QByteArray::fromHex("09 00 06 00 00 03 00 98 02 60 62")),
             QByteArray("7e 7e 00"));
}

void tst_BrickParts::executorFindsOutWhatWasPlugged()
{
    const QByteArray typeOfPort1 = QByteArray::fromHex("0B 00 05 00 00 02 00 99 05 00 00 60 61");
    const QByteArray readPort1 =
        QByteArray::fromHex("0D 00 07 00 00 04 00 99 1D 00 00 00 02 01 60");
    BrickExecutor executor([](const QVariantMap &) {});
    executor.setDetectionTime(40);
    executor.setPortValues(0, {5.0f});
    executor.plugDevice(0, 29);
    QCOMPARE(run(executor, typeOfPort1), QByteArray("7d 00"));
    QTRY_COMPARE(run(executor, typeOfPort1), QByteArray("1d 00"));
    executor.setDeviceType(0, 126);
    QCOMPARE(run(executor, typeOfPort1), QByteArray("7e 00"));
    // An empty port reads NaN, whatever it was given.
    QCOMPARE(run(executor, readPort1), QByteArray("00 00 c0 7f"));
}

void tst_BrickParts::executorRefusesResultsOutsideGlobals_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("error");

    // Variable indexes in the long form are signed, constants up to 32 bits.
    QTest::newRow("device list into global byte -1")
        << QByteArray::fromHex("0A 00 06 00 00 04 00 98 02 E1 FF 60")
        << "opINPUT_DEVICE_LIST of 2 into global bytes -1 and 0 of 4";
    QTest::newRow("device list's changed flag into global byte -5")
        << QByteArray::fromHex("0A 00 06 00 00 04 00 98 02 60 E1 FB")
        << "opINPUT_DEVICE_LIST of 2 into global bytes 0 and -5 of 4";
    QTest::newRow("a name of 2^31 - 1 bytes")
        << QByteArray::fromHex("0D 00 06 00 00 00 00 D3 0D 83 FF FF FF 7F 61")
        << "GET_BRICKNAME of 2147483647 bytes to global byte 1 of 0";
}

void tst_BrickParts::executorRefusesResultsOutsideGlobals()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, error);
    QList<QVariantMap> logged;
    BrickExecutor executor([&](const QVariantMap &entry) { logged << entry; });
    executor.setBrickName(QStringLiteral("EV3"));
    const BrickCommand cmd = BrickCommand::decode(frame);
    QVERIFY2(cmd.valid, qPrintable(cmd.error));
    bool ok = true;
    const QByteArray globals = executor.execute(cmd, &ok);
    QVERIFY(!ok);
    QCOMPARE(globals, QByteArray(cmd.globalBytes, '\0'));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().value("text").toString(), error);
}

void tst_BrickParts::deviceOption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("port"); // -1: refused
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("at");

    const int device = BrickDeviceOption::Device, plug = BrickDeviceOption::Plug,
              unplug = BrickDeviceOption::Unplug;
    QTest::newRow("colour on 3") << "3=colour" << device << 2 << 29 << 0;
    QTest::newRow("names in any case") << "1=Color" << device << 0 << 29 << 0;
    QTest::newRow("a large motor on A") << "A=large-motor" << device << 16 << 7 << 0;
    QTest::newRow("port letters in any case") << "d=medium-motor" << device << 19 << 8 << 0;
    QTest::newRow("a type by number") << "2=55" << device << 1 << 55 << 0;
    QTest::newRow("plugged in later") << "2=touch@1500" << plug << 1 << 16 << 1500;
    QTest::newRow("pulled out later") << "B@4000" << unplug << 17 << -1 << 4000;
    QTest::newRow("port 5") << "5=touch" << device << -1 << 0 << 0;
    QTest::newRow("port E") << "E=large-motor" << device << -1 << 0 << 0;
    QTest::newRow("no such type") << "1=laser" << device << -1 << 0 << 0;
    QTest::newRow("type beyond 127") << "1=128" << device << -1 << 0 << 0;
    QTest::newRow("no type") << "1" << device << -1 << 0 << 0;
    QTest::newRow("plug without a time") << "1=touch" << plug << -1 << 0 << 0;
    QTest::newRow("negative time") << "1@-5" << unplug << -1 << 0 << 0;
}

void tst_BrickParts::deviceOption()
{
    QFETCH(QString, text);
    QFETCH(int, form);
    QFETCH(int, port);
    QFETCH(int, type);
    QFETCH(int, at);
    BrickDeviceOption option;
    QString why;
    const bool ok = BrickDeviceOption::parse(text, BrickDeviceOption::Form(form), &option, &why);
    QCOMPARE(ok, port >= 0);
    QCOMPARE(why.isEmpty(), ok);
    if (!ok)
        return;
    QCOMPARE(option.port, port);
    QCOMPARE(option.type, type);
    QCOMPARE(option.atMs, at);
}

QTEST_GUILESS_MAIN(tst_BrickParts)
#include "tst_brickparts.moc"
