// The device type table (what each kind can read, the words for each type) and the reading of
// the port survey's reply.
#include "ev3devices.h"
#include "ev3porttypes.h"

#include <QtTest>

using namespace Ev3Devices;

class tst_Ev3Devices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judge_data();
    void judge();
    void words_data();
    void words();
    void expectedDevices();
    void surveyReply_data();
    void surveyReply();
    void portLabels();
};

void tst_Ev3Devices::judge_data()
{
    QTest::addColumn<int>("need");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("verdict");

    const int right = Right, other = Other, empty = Empty, undecided = Undecided;
    QTest::newRow("distance: ultrasonic") << int(DistanceSensor) << 30 << right;
    QTest::newRow("distance: infrared") << int(DistanceSensor) << 33 << right;
    QTest::newRow("distance: NXT ultrasonic") << int(DistanceSensor) << 5 << right;
    QTest::newRow("distance: gyro") << int(DistanceSensor) << 32 << other;
    QTest::newRow("colour: colour") << int(ColorSensor) << 29 << right;
    QTest::newRow("colour: NXT colour") << int(ColorSensor) << 4 << right;
    QTest::newRow("colour: NXT light reads no colours") << int(ColorSensor) << 2 << other;
    QTest::newRow("colour: gyro") << int(ColorSensor) << 32 << other;
    QTest::newRow("touch: touch") << int(TouchSensor) << 16 << right;
    QTest::newRow("touch: NXT touch") << int(TouchSensor) << 1 << right;
    QTest::newRow("touch: colour") << int(TouchSensor) << 29 << other;
    QTest::newRow("remote: infrared") << int(InfraredSensor) << 33 << right;
    QTest::newRow("remote: ultrasonic") << int(InfraredSensor) << 30 << other;
    QTest::newRow("gyro: gyro") << int(GyroSensor) << 32 << right;
    QTest::newRow("gyro: touch") << int(GyroSensor) << 16 << other;
    QTest::newRow("light: colour") << int(LightSensor) << 29 << right;
    QTest::newRow("light: NXT light") << int(LightSensor) << 2 << right;
    QTest::newRow("light: NXT colour") << int(LightSensor) << 4 << right;
    QTest::newRow("light: infrared") << int(LightSensor) << 33 << other;
    QTest::newRow("motor: large") << int(Motor) << 7 << right;
    QTest::newRow("motor: medium") << int(Motor) << 8 << right;
    QTest::newRow("motor: tacho") << int(Motor) << 9 << right;
    QTest::newRow("motor: a sensor") << int(Motor) << 16 << other;
    QTest::newRow("third-party device") << int(ColorSensor) << 55 << other;
    QTest::newRow("NXT I2C device") << int(DistanceSensor) << 123 << other;
    QTest::newRow("empty") << int(TouchSensor) << 126 << empty;
    QTest::newRow("port error") << int(TouchSensor) << 127 << int(Faulty);
    QTest::newRow("still finding out") << int(ColorSensor) << 125 << undecided;
    QTest::newRow("I2C still finding out") << int(DistanceSensor) << 100 << undecided;
    QTest::newRow("not surveyed") << int(ColorSensor) << -1 << undecided;
    QTest::newRow("type 0 is no device") << int(ColorSensor) << 0 << undecided;
    QTest::newRow("beyond the types") << int(ColorSensor) << 200 << undecided;
    QTest::newRow("a kind without a port") << int(NoDevice) << 126 << undecided;
}

void tst_Ev3Devices::judge()
{
    QFETCH(int, need);
    QFETCH(int, type);
    QFETCH(int, verdict);
    QCOMPARE(int(Ev3Devices::judge(Need(need), type)), verdict);
}

void tst_Ev3Devices::words_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("described");
    QTest::addColumn<QString>("shortName");
    QTest::newRow("gyro") << 32 << "a gyro sensor"
                          << "gyro";
    QTest::newRow("infrared") << 33 << "an infrared sensor"
                              << "infrared";
    QTest::newRow("NXT colour") << 4 << "an NXT colour sensor"
                                << "NXT colour";
    QTest::newRow("large motor") << 7 << "a large motor"
                                 << "large motor";
    QTest::newRow("empty") << 126 << "nothing"
                           << "empty";
    QTest::newRow("unknown") << 125 << "a device not identified yet"
                             << "unknown";
    QTest::newRow("port error") << 127 << "a port error"
                                << "port error";
    QTest::newRow("third party") << 61 << "a third-party device"
                                 << "third-party (type 61)";
    QTest::newRow("unlisted") << 42 << "a device of type 42"
                              << "type 42";
    QTest::newRow("not surveyed") << -1 << "a device of type -1"
                                  << "not read";
}

void tst_Ev3Devices::words()
{
    QFETCH(int, type);
    QFETCH(QString, described);
    QFETCH(QString, shortName);
    QCOMPARE(Ev3Devices::described(type), described);
    QCOMPARE(Ev3Devices::shortName(type), shortName);
}

void tst_Ev3Devices::expectedDevices()
{
    QCOMPARE(expected(ColorSensor), QStringLiteral("a colour sensor or an NXT colour sensor"));
    QCOMPARE(
        expected(DistanceSensor),
        QStringLiteral("an ultrasonic sensor, an infrared sensor or an NXT ultrasonic sensor"));
    QCOMPARE(expected(GyroSensor), QStringLiteral("a gyro sensor"));
    QCOMPARE(expected(Motor), QStringLiteral("a large motor, a medium motor or a tacho motor"));
    QCOMPARE(expected(NoDevice), QString());
}

void tst_Ev3Devices::surveyReply_data()
{
    QTest::addColumn<int>("replyType");
    QTest::addColumn<QByteArray>("globals"); // hex: type and mode of 1..4, then A..D
    QTest::addColumn<QString>("ports");      // empty: the reply is refused

    QTest::newRow("a sensor on each input, motors on A and D")
        << 0x02 << QByteArray("10 00 7e 00 1d 02 21 00 07 00 7e 00 7e 00 08 00")
        << "1 touch, 2 empty, 3 colour, 4 infrared; A large motor, B empty, C empty, D medium "
           "motor";
    QTest::newRow("still finding out, a port error")
        << 0x02 << QByteArray("7d 00 7f 00 05 00 02 01 09 00 7d 00 7e 00 7e 00")
        << "1 unknown, 2 port error, 3 NXT ultrasonic, 4 NXT light; A tacho motor, B unknown, C "
           "empty, D empty";
    QTest::newRow("modes are not looked at")
        << 0x02 << QByteArray("10 ff 10 80 10 07 10 01 7e 00 7e 00 7e 00 7e 00")
        << "1 touch, 2 touch, 3 touch, 4 touch; A empty, B empty, C empty, D empty";
    QTest::newRow("error reply") << 0x04 << QByteArray(32, '0') << "";
    QTest::newRow("short error reply") << 0x04 << QByteArray() << "";
    QTest::newRow("one byte short")
        << 0x02 << QByteArray("10 00 7e 00 1d 02 21 00 07 00 7e 00 7e 00 08") << "";
    QTest::newRow("one byte too many")
        << 0x02 << QByteArray("10 00 7e 00 1d 02 21 00 07 00 7e 00 7e 00 08 00 00") << "";
    QTest::newRow("a negative type")
        << 0x02 << QByteArray("10 00 7e 00 9d 02 21 00 07 00 7e 00 7e 00 08 00") << "";
    QTest::newRow("another reply's four bytes") << 0x02 << QByteArray("00 00 48 41") << "";
}

void tst_Ev3Devices::surveyReply()
{
    QFETCH(int, replyType);
    QFETCH(QByteArray, globals);
    QFETCH(QString, ports);
    Ev3PortTypes types;
    const bool read = types.readSurveyReply(quint8(replyType), QByteArray::fromHex(globals));
    QCOMPARE(read, !ports.isEmpty());
    QCOMPARE(types.isSurveyed(), read);
    QCOMPARE(types.describe(), read ? ports
                                    : QStringLiteral("1 not read, 2 not read, 3 not read, 4 not "
                                                     "read; A not read, B not read, C not read, "
                                                     "D not read"));
}

void tst_Ev3Devices::portLabels()
{
    using Port = Ev3PortTypes::Port;
    QCOMPARE(Port::input(2).label(), QStringLiteral("2"));
    QCOMPARE(Port::outputPort(2).label(), QStringLiteral("B"));
    QCOMPARE(Port::input(4).index(), 3);
    QCOMPARE(Port::outputPort(1).index(), 4);
    // A port setting outside 1..4 is read on the nearest port, as the read frames do.
    QCOMPARE(Port::input(9).label(), QStringLiteral("4"));
    QCOMPARE(Port::outputPort(0).label(), QStringLiteral("A"));
}

QTEST_GUILESS_MAIN(tst_Ev3Devices)
#include "tst_ev3devices.moc"
