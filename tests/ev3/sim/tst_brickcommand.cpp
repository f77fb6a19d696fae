#include "brickcommand.h"

#include <QtTest>

namespace {

// "c5" a constant, "g0"/"l2" a global or local variable, "s:text" a string.
QString describe(const BrickCommand::Parameter &p)
{
    switch (p.kind) {
    case BrickCommand::Parameter::Constant:
        return QStringLiteral("c%1").arg(p.value);
    case BrickCommand::Parameter::GlobalVariable:
        return QStringLiteral("g%1").arg(p.value);
    case BrickCommand::Parameter::LocalVariable:
        return QStringLiteral("l%1").arg(p.value);
    case BrickCommand::Parameter::String:
        return QStringLiteral("s:") + QString::fromLatin1(p.text);
    }
    return QString();
}

// "a6:c0,c1" or, with a subcommand, "99/29:c0,...".
QStringList describe(const BrickCommand &cmd)
{
    QStringList ops;
    for (const BrickCommand::Operation &op : cmd.operations) {
        QString text = QString::number(op.opcode, 16);
        if (op.subcommand >= 0)
            text += QLatin1Char('/') + QString::number(op.subcommand);
        QStringList params;
        for (const BrickCommand::Parameter &p : op.parameters)
            params << describe(p);
        ops << text + QLatin1Char(':') + params.join(QLatin1Char(','));
    }
    return ops;
}

} // namespace

class tst_BrickCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parameter_data();
    void parameter();
    void decode_data();
    void decode();
    void rejects_data();
    void rejects();
    void replyFrame();
};

void tst_BrickCommand::parameter_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("parameter"); // empty: not decodable
    QTest::addColumn<int>("size");

    QTest::newRow("LC0 0") << QByteArray::fromHex("00") << "c0" << 1;
    QTest::newRow("LC0 31") << QByteArray::fromHex("1F") << "c31" << 1;
    QTest::newRow("LC0 -1") << QByteArray::fromHex("3F") << "c-1" << 1;
    QTest::newRow("LC0 -32") << QByteArray::fromHex("20") << "c-32" << 1;
    QTest::newRow("LC1 -1") << QByteArray::fromHex("81 FF") << "c-1" << 2;
    QTest::newRow("LC1 100") << QByteArray::fromHex("81 64") << "c100" << 2;
    QTest::newRow("LC2 1000") << QByteArray::fromHex("82 E8 03") << "c1000" << 3;
    QTest::newRow("LC2 -2") << QByteArray::fromHex("82 FE FF") << "c-2" << 3;
    QTest::newRow("LC4") << QByteArray::fromHex("83 78 56 34 12") << "c305419896" << 5;
    QTest::newRow("GV0 0") << QByteArray::fromHex("60") << "g0" << 1;
    QTest::newRow("GV0 4") << QByteArray::fromHex("64") << "g4" << 1;
    QTest::newRow("LV0 2") << QByteArray::fromHex("42") << "l2" << 1;
    QTest::newRow("GV1") << QByteArray::fromHex("E1 20") << "g32" << 2;
    QTest::newRow("LV2") << QByteArray::fromHex("C2 00 01") << "l256" << 3;
    QTest::newRow("LCS") << QByteArray::fromHex("84 61 62 00") << "s:ab" << 4;
    QTest::newRow("LC2 cut short") << QByteArray::fromHex("82 E8") << "" << 0;
    QTest::newRow("LC1 alone") << QByteArray::fromHex("81") << "" << 0;
    QTest::newRow("LCS without end") << QByteArray::fromHex("84 61 62") << "" << 0;
    QTest::newRow("no follow bytes") << QByteArray::fromHex("80 00") << "" << 0;
    QTest::newRow("nothing") << QByteArray() << "" << 0;
}

void tst_BrickCommand::parameter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, parameter);
    QFETCH(int, size);
    // Decoded after a leading byte, to see that the position moves by the right amount.
    const QByteArray data = QByteArray::fromHex("A6") + bytes;
    int pos = 1;
    BrickCommand::Parameter p;
    const bool ok = BrickCommand::decodeParameter(data, pos, p);
    QCOMPARE(ok, !parameter.isEmpty());
    QCOMPARE(pos, 1 + size);
    if (ok)
        QCOMPARE(describe(p), parameter);
}

void tst_BrickCommand::decode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("counter");
    QTest::addColumn<bool>("wantsReply");
    QTest::addColumn<int>("globals");
    QTest::addColumn<QStringList>("operations");

    QTest::newRow("motor start") << QByteArray::fromHex("0A 00 00 00 80 00 00 A6 81 00 81 01") << 0
                                 << false << 0 << QStringList{"a6:c0,c1"};
    QTest::newRow("motor stop") << QByteArray::fromHex("0C 00 00 00 80 00 00 A3 81 00 81 05 81 01")
                                << 0 << false << 0 << QStringList{"a3:c0,c5,c1"};
    QTest::newRow("polarity and power")
        << QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 28")
        << 0 << false << 0 << QStringList{"a7:c0,c1,c-1", "a4:c0,c1,c40"};
    QTest::newRow("speed") << QByteArray::fromHex(
                                  "13 00 00 00 80 00 00 A7 81 00 81 01 81 01 A5 81 00 81 01 81 9C")
                           << 0 << false << 0 << QStringList{"a7:c0,c1,c1", "a5:c0,c1,c-100"};
    QTest::newRow("colour read") << QByteArray::fromHex(
                                        "0D 00 03 00 00 04 00 99 1D 00 01 00 02 01 60")
                                 << 3 << true << 4 << QStringList{"99/29:c0,c1,c0,c2,c1,g0"};
    QTest::newRow("tone") << QByteArray::fromHex(
                                 "0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00")
                          << 2 << false << 0 << QStringList{"94/1:c50,c440,c30"};
    QTest::newRow("type and mode of port A")
        << QByteArray::fromHex("0B 00 05 00 00 02 00 99 05 00 10 60 61") << 5 << true << 2
        << QStringList{"99/5:c0,c16,g0,g1"};
    QTest::newRow("device list of 32")
        << QByteArray::fromHex("0B 00 06 00 00 21 00 98 81 20 60 E1 20") << 6 << true << 33
        << QStringList{"98:c32,g0,g32"};
    QTest::newRow("no operations")
        << QByteArray::fromHex("05 00 09 01 00 00 00") << 0x109 << true << 0 << QStringList{};
}

void tst_BrickCommand::decode()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, counter);
    QFETCH(bool, wantsReply);
    QFETCH(int, globals);
    QFETCH(QStringList, operations);
    const BrickCommand cmd = BrickCommand::decode(frame);
    QVERIFY2(cmd.valid, qPrintable(cmd.error));
    QCOMPARE(int(cmd.counter), counter);
    QCOMPARE(cmd.wantsReply(), wantsReply);
    QCOMPARE(cmd.globalBytes, globals);
    QCOMPARE(describe(cmd), operations);
}

void tst_BrickCommand::rejects_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("shorter than a header") << QByteArray::fromHex("05 00 00 00 80");
    QTest::newRow("length disagrees") << QByteArray::fromHex("0B 00 00 00 80 00 00 A6 81 00 81 01");
    QTest::newRow("system command type") << QByteArray::fromHex("05 00 00 00 01 00 00");
    QTest::newRow("unknown opcode") << QByteArray::fromHex("06 00 00 00 00 00 00 02");
    QTest::newRow("parameter missing") << QByteArray::fromHex("08 00 00 00 80 00 00 A6 81 00");
    QTest::newRow("READY_SI cut short")
        << QByteArray::fromHex("0B 00 03 00 00 04 00 99 1D 00 01 00");
    QTest::newRow("unknown sound subcommand") << QByteArray::fromHex("08 00 00 00 80 00 00 94 07");
}

void tst_BrickCommand::rejects()
{
    QFETCH(QByteArray, frame);
    const BrickCommand cmd = BrickCommand::decode(frame);
    QVERIFY(!cmd.valid);
    QVERIFY(!cmd.error.isEmpty());
}

void tst_BrickCommand::replyFrame()
{
    QCOMPARE(BrickCommand::replyFrame(7, BrickCommand::ReplyOk, QByteArray::fromHex("00 00 48 41")),
             QByteArray::fromHex("07 00 07 00 02 00 00 48 41"));
    QCOMPARE(BrickCommand::replyFrame(0x010A, BrickCommand::ReplyError, QByteArray()),
             QByteArray::fromHex("03 00 0A 01 04"));
}

QTEST_GUILESS_MAIN(tst_BrickCommand)
#include "tst_brickcommand.moc"
