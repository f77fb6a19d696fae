#include "ev3command.h"

#include <QtTest>

class tst_Ev3Command : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opCode_data();
    void opCode();
    void parameter_data();
    void parameter();
    void motorBodies();
};

void tst_Ev3Command::opCode_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("stop") << int(Ev3Command::opOUTPUT_STOP) << QByteArray::fromHex("A3");
    QTest::newRow("power") << int(Ev3Command::opOUTPUT_POWER) << QByteArray::fromHex("A4");
    QTest::newRow("speed") << int(Ev3Command::opOUTPUT_SPEED) << QByteArray::fromHex("A5");
    QTest::newRow("start") << int(Ev3Command::opOUTPUT_START) << QByteArray::fromHex("A6");
    QTest::newRow("polarity") << int(Ev3Command::opOUTPUT_POLARITY) << QByteArray::fromHex("A7");
    QTest::newRow("input device") << int(Ev3Command::opINPUT_DEVICE) << QByteArray::fromHex("99");
    QTest::newRow("sound") << int(Ev3Command::opSOUND) << QByteArray::fromHex("94");
}

void tst_Ev3Command::opCode()
{
    QFETCH(int, op);
    QFETCH(QByteArray, body);
    Ev3Command cmd;
    QVERIFY(cmd.body.isEmpty());
    cmd.addOpCode(Ev3Command::OP(op));
    QCOMPARE(cmd.body, body);
}

void tst_Ev3Command::parameter_data()
{
    // The overload is chosen by the argument's static type, so the row names the type.
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("char -1") << "char" << -1 << QByteArray::fromHex("81 FF");
    QTest::newRow("char 100") << "char" << 100 << QByteArray::fromHex("81 64");
    QTest::newRow("char 0") << "char" << 0 << QByteArray::fromHex("81 00");
    QTest::newRow("char -128") << "char" << -128 << QByteArray::fromHex("81 80");
    QTest::newRow("short 1000") << "short" << 1000 << QByteArray::fromHex("82 E8 03");
    QTest::newRow("short -2") << "short" << -2 << QByteArray::fromHex("82 FE FF");
    QTest::newRow("short 440") << "short" << 440 << QByteArray::fromHex("82 B8 01");
    QTest::newRow("int 1") << "int" << 1 << QByteArray::fromHex("83 01 00 00 00");
    QTest::newRow("int -1") << "int" << -1 << QByteArray::fromHex("83 FF FF FF FF");
    QTest::newRow("int byte order") << "int" << 0x12345678 << QByteArray::fromHex("83 78 56 34 12");
}

void tst_Ev3Command::parameter()
{
    QFETCH(QString, type);
    QFETCH(int, value);
    QFETCH(QByteArray, bytes);
    Ev3Command cmd;
    cmd.addOpCode(Ev3Command::opSOUND);
    if (type == QLatin1String("char"))
        cmd.addParameter(static_cast<signed char>(value));
    else if (type == QLatin1String("short"))
        cmd.addParameter(static_cast<short>(value));
    else
        cmd.addParameter(value);
    QCOMPARE(cmd.body, QByteArray::fromHex("94") + bytes);
}

void tst_Ev3Command::motorBodies()
{
    const signed char mask = 0x05;
    Ev3Command start;
    start.addOpCode(Ev3Command::opOUTPUT_START);
    start.addParameter(static_cast<signed char>(0));
    start.addParameter(mask);
    QCOMPARE(start.body, QByteArray::fromHex("A6 81 00 81 05"));

    Ev3Command power;
    power.addOpCode(Ev3Command::opOUTPUT_POLARITY);
    power.addParameter(static_cast<signed char>(0));
    power.addParameter(mask);
    power.addParameter(static_cast<signed char>(-1));
    power.addOpCode(Ev3Command::opOUTPUT_SPEED);
    power.addParameter(static_cast<signed char>(0));
    power.addParameter(mask);
    power.addParameter(static_cast<signed char>(-100));
    QCOMPARE(power.body, QByteArray::fromHex("A7 81 00 81 05 81 FF A5 81 00 81 05 81 9C"));
}

QTEST_GUILESS_MAIN(tst_Ev3Command)
#include "tst_ev3command.moc"
