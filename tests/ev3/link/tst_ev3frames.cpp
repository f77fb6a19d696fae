#include "ev3command.h"
#include "ev3frames.h"

#include <QtTest>

#include <cmath>
#include <limits>

class tst_Ev3Frames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void truncated_data();
    void truncated();
    void framedBodies_data();
    void framedBodies();
    void sensorRead_data();
    void sensorRead();
    void tone_data();
    void tone();
    void readFrames_data();
    void readFrames();
    void replyValues_data();
    void replyValues();
    void batteryReply_data();
    void batteryReply();
    void brickNameReply_data();
    void brickNameReply();
};

void tst_Ev3Frames::truncated_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("expected");
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("above the power range") << 150.7f << 150;
    QTest::newRow("below the power range") << -250.0f << -250;
    QTest::newRow("fraction toward zero") << 0.9f << 0;
    QTest::newRow("negative fraction toward zero") << -0.9f << 0;
    QTest::newRow("colour 7.9") << 7.9f << 7;
    QTest::newRow("largest float below 2^31") << 2147483520.0f << 2147483520;
    QTest::newRow("2^31 saturates") << 2147483648.0f << std::numeric_limits<int>::max();
    QTest::newRow("-2^31 is exact") << -2147483648.0f << std::numeric_limits<int>::min();
    QTest::newRow("far above") << 3e20f << std::numeric_limits<int>::max();
    QTest::newRow("far below") << -3e20f << std::numeric_limits<int>::min();
    QTest::newRow("+inf") << inf << std::numeric_limits<int>::max();
    QTest::newRow("-inf") << -inf << std::numeric_limits<int>::min();
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 0;
}

void tst_Ev3Frames::truncated()
{
    QFETCH(float, value);
    QFETCH(int, expected);
    QCOMPARE(Ev3Frames::truncated(value), expected);
}

void tst_Ev3Frames::framedBodies_data()
{
    // Whole wire frames as the link frames the bodies (counter 0): the motor's, which want no
    // reply, and the framing's own cases.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("noReply");
    QTest::addColumn<QByteArray>("frame");
    using namespace Ev3Frames;
    QTest::newRow("start A") << motorStartBody(PortA) << true
                             << QByteArray::fromHex("0A 00 00 00 80 00 00 A6 81 00 81 01");
    QTest::newRow("stop A, brake on")
        << motorStopBody(PortA) << true
        << QByteArray::fromHex("0C 00 00 00 80 00 00 A3 81 00 81 01 81 01");
    QTest::newRow("power 40 on A")
        << motorPowerBody(PortA, 40, false, false) << true
        << QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 28");
    QTest::newRow("A and C give mask 05")
        << motorPowerBody(PortA | PortC, 40, false, false) << true
        << QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 05 81 FF A4 81 00 81 05 81 28");
    QTest::newRow("speed control is opOUTPUT_SPEED")
        << motorPowerBody(PortA, 40, false, true) << true
        << QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A5 81 00 81 01 81 28");
    QTest::newRow("revers sends polarity +1")
        << motorPowerBody(PortA, 40, true, false) << true
        << QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 01 81 01 A4 81 00 81 01 81 28");
    QTest::newRow("negative power as signed byte")
        << motorPowerBody(PortD, -100, false, false) << true
        << QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 08 81 FF A4 81 00 81 08 81 9C");
    QTest::newRow("power beyond 100 limited")
        << motorPowerBody(PortB, 1000, false, false) << true
        << QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 02 81 FF A4 81 00 81 02 81 64");
    QTest::newRow("start all four") << motorStartBody(PortA | PortB | PortC | PortD) << true
                                    << QByteArray::fromHex("0A 00 00 00 80 00 00 A6 81 00 81 0F");
    QTest::newRow("reply wanted") << motorStartBody(PortA) << false
                                  << QByteArray::fromHex("0A 00 00 00 00 00 00 A6 81 00 81 01");
    QTest::newRow("empty body") << QByteArray() << true
                                << QByteArray::fromHex("05 00 00 00 80 00 00");
}

void tst_Ev3Frames::framedBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, noReply);
    QFETCH(QByteArray, frame);
    QCOMPARE(Ev3Command::frame(body, noReply).toHex(' '), frame.toHex(' '));
}

void tst_Ev3Frames::sensorRead_data()
{
    QTest::addColumn<quint16>("counter");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("frame");
    // Each kind's frame as its instance sends it is in tst_ev3sensor; these are the edges.
    QTest::newRow("counter little-endian, port 4")
        << quint16(0x1234) << 4 << 3
        << QByteArray::fromHex("0D 00 34 12 00 04 00 99 1D 00 03 00 03 01 60");
    QTest::newRow("port 0 clamped to 1")
        << quint16(5) << 0 << 0
        << QByteArray::fromHex("0D 00 05 00 00 04 00 99 1D 00 00 00 00 01 60");
    QTest::newRow("port 9 clamped to 4")
        << quint16(5) << 9 << 0
        << QByteArray::fromHex("0D 00 05 00 00 04 00 99 1D 00 03 00 00 01 60");
    QTest::newRow("negative port clamped to 1")
        << quint16(5) << -7 << 0
        << QByteArray::fromHex("0D 00 05 00 00 04 00 99 1D 00 00 00 00 01 60");
}

void tst_Ev3Frames::sensorRead()
{
    QFETCH(quint16, counter);
    QFETCH(int, port);
    QFETCH(int, mode);
    QFETCH(QByteArray, frame);
    QByteArray read = Ev3Frames::sensorReadTemplate();
    QCOMPARE(read.size(), Ev3Frames::SensorReadSize);
    // Completed twice: the second send must not carry anything of the first.
    Ev3Frames::completeSensorRead(read, 0xFFFF, 3, 3);
    Ev3Frames::completeSensorRead(read, counter, port, mode);
    QCOMPARE(read.toHex(' '), frame.toHex(' '));
}

void tst_Ev3Frames::tone_data()
{
    // Volume and duration are written first (-1: left as prepared), then the frequency with
    // instance id 2 as the counter.
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("440.6 Hz") << -1 << -1 << Ev3Frames::truncated(440.6f)
                              << QByteArray::fromHex(
                                     "0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00");
    QTest::newRow("volume 100, 1000 Hz")
        << 100 << -1 << 1000
        << QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 64 82 E8 03 82 1E 00");
    QTest::newRow("duration 1000")
        << -1 << 1000 << 440
        << QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 E8 03");
    QTest::newRow("volume 200 is its low byte")
        << 200 << -1 << 440
        << QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 C8 82 B8 01 82 1E 00");
    QTest::newRow("70000 Hz is its low 16 bits")
        << -1 << -1 << 70000
        << QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 32 82 70 11 82 1E 00");
    QTest::newRow("saturated duration")
        << -1 << Ev3Frames::truncated(1e12f) << 440
        << QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 FF FF");
}

void tst_Ev3Frames::tone()
{
    QFETCH(int, volume);
    QFETCH(int, duration);
    QFETCH(int, frequency);
    QFETCH(QByteArray, frame);
    QByteArray tone = Ev3Frames::toneTemplate();
    QCOMPARE(tone.size(), Ev3Frames::ToneSize);
    if (volume >= 0)
        Ev3Frames::setToneVolume(tone, volume);
    if (duration >= 0)
        Ev3Frames::setToneDuration(tone, duration);
    Ev3Frames::setToneFrequency(tone, 2, frequency);
    QCOMPARE(tone.toHex(' '), frame.toHex(' '));
}

void tst_Ev3Frames::readFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // READY_SI layer 0, port, keep the type, mode 3 (angle and rate), two values into global
    // bytes 0 and 4.
    QTest::newRow("gyro, id 3, port 2")
        << Ev3Frames::gyroRead(3, 2)
        << QByteArray::fromHex("0E 00 03 00 00 08 00 99 1D 00 01 00 03 02 60 64");
    QTest::newRow("gyro, id 0x1234, port 4")
        << Ev3Frames::gyroRead(0x1234, 4)
        << QByteArray::fromHex("0E 00 34 12 00 08 00 99 1D 00 03 00 03 02 60 64");
    QTest::newRow("light reflected, port 3")
        << Ev3Frames::lightRead(5, 3, false)
        << QByteArray::fromHex("0D 00 05 00 00 04 00 99 1D 00 02 00 00 01 60");
    QTest::newRow("light ambient, port 1")
        << Ev3Frames::lightRead(5, 1, true)
        << QByteArray::fromHex("0D 00 05 00 00 04 00 99 1D 00 00 00 01 01 60");
    // Output port A is input port 16: degrees (mode 0) into byte 0, speed (mode 2) into 4.
    QTest::newRow("rotation, port A")
        << Ev3Frames::rotationRead(9, 1)
        << QByteArray::fromHex(
               "15 00 09 00 00 08 00 99 1D 00 10 00 00 01 60 99 1D 00 10 00 02 01 64");
    QTest::newRow("rotation, port D")
        << Ev3Frames::rotationRead(9, 4)
        << QByteArray::fromHex(
               "15 00 09 00 00 08 00 99 1D 00 13 00 00 01 60 99 1D 00 13 00 02 01 64");
    QTest::newRow("rotation, port out of range is D")
        << Ev3Frames::rotationRead(9, 7)
        << QByteArray::fromHex(
               "15 00 09 00 00 08 00 99 1D 00 13 00 00 01 60 99 1D 00 13 00 02 01 64");
    // opUI_READ GET_VBATT into global byte 0, GET_LBATT into global byte 4; 5 global bytes.
    QTest::newRow("battery, id 2") << Ev3Frames::batteryRead(2)
                                   << QByteArray::fromHex("0B 00 02 00 00 05 00 81 01 60 81 12 64");
    // opINPUT_DEVICE GET_TYPEMODE, layer 0, of input ports 0..3 and output ports 16..19, type
    // and mode of each into the next two of 16 global bytes; counter 0, which no instance has.
    QTest::newRow("port survey") << Ev3Frames::portSurvey()
                                 << QByteArray::fromHex("35 00 00 00 00 10 00"
                                                        " 99 05 00 00 60 61  99 05 00 01 62 63"
                                                        " 99 05 00 02 64 65  99 05 00 03 66 67"
                                                        " 99 05 00 10 68 69  99 05 00 11 6A 6B"
                                                        " 99 05 00 12 6C 6D  99 05 00 13 6E 6F");
    // opCOM_GET GET_BRICKNAME, at most 32 bytes (LC1) into global byte 0 of 32; counter FFFE.
    QTest::newRow("brick name") << Ev3Frames::brickNameRead()
                                << QByteArray::fromHex("0A 00 FE FF 00 20 00 D3 0D 81 20 60");
    // opOUTPUT_CLR_COUNT layer 0, port mask: framed by the link, no reply.
    QTest::newRow("clear count, port C")
        << Ev3Command::frame(Ev3Frames::clearCountBody(Ev3Frames::outputMask(3)), true)
        << QByteArray::fromHex("0A 00 00 00 80 00 00 B2 81 00 81 04");
}

void tst_Ev3Frames::readFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void tst_Ev3Frames::replyValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("globals");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<float>>("values");
    QTest::newRow("one float") << 0x02 << QByteArray::fromHex("00 00 48 41") << 1 << true
                               << QList<float>{12.5f};
    QTest::newRow("angle and rate") << 0x02 << QByteArray::fromHex("00 00 B4 C2 00 00 20 41") << 2
                                    << true << QList<float>{-90.0f, 10.0f};
    QTest::newRow("error reply") << 0x04 << QByteArray::fromHex("00 00 48 41") << 1 << false
                                 << QList<float>{};
    QTest::newRow("short error reply") << 0x04 << QByteArray() << 1 << false << QList<float>{};
    QTest::newRow("too few bytes for two")
        << 0x02 << QByteArray::fromHex("00 00 48 41 00 00") << 2 << false << QList<float>{};
    // The brick's answer for a port without a device.
    QTest::newRow("empty port") << 0x02 << QByteArray::fromHex("00 00 C0 7F") << 1 << false
                                << QList<float>{};
    QTest::newRow("second value empty")
        << 0x02 << QByteArray::fromHex("00 00 48 41 00 00 C0 7F") << 2 << false << QList<float>{};
}

void tst_Ev3Frames::replyValues()
{
    QFETCH(int, type);
    QFETCH(QByteArray, globals);
    QFETCH(int, count);
    QFETCH(bool, ok);
    QFETCH(QList<float>, values);
    float out[2] = {0, 0};
    QCOMPARE(Ev3Frames::floatsFromReply(quint8(type), globals, count, out), ok);
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(out[i], values.at(i));
}

void tst_Ev3Frames::batteryReply_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("globals");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<float>("volts");
    QTest::addColumn<float>("percent");
    QTest::newRow("7.5 V, 80 %") << 0x02 << QByteArray::fromHex("00 00 F0 40 50") << true << 7.5f
                                 << 80.0f;
    QTest::newRow("level byte missing")
        << 0x02 << QByteArray::fromHex("00 00 F0 40") << false << 0.0f << 0.0f;
    QTest::newRow("error reply") << 0x04 << QByteArray::fromHex("00 00 00 00 00") << false << 0.0f
                                 << 0.0f;
}

void tst_Ev3Frames::batteryReply()
{
    QFETCH(int, type);
    QFETCH(QByteArray, globals);
    QFETCH(bool, ok);
    QFETCH(float, volts);
    QFETCH(float, percent);
    float v = 0, p = 0;
    QCOMPARE(Ev3Frames::batteryFromReply(quint8(type), globals, &v, &p), ok);
    if (ok) {
        QCOMPARE(v, volts);
        QCOMPARE(p, percent);
    }
}

void tst_Ev3Frames::brickNameReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("name");
    const QByteArray rover = QByteArray("Rover").leftJustified(32, '\0');
    QTest::newRow("a name") << QByteArray::fromHex("23 00 FE FF 02") + rover << true << "Rover";
    QTest::newRow("UTF-8") << QByteArray::fromHex("08 00 FE FF 02 C3 A9 76 61 00") << true
                           << QString::fromUtf8("\xC3\xA9va");
    QTest::newRow("no zero: all of it")
        << QByteArray::fromHex("06 00 FE FF 02 41 42 43") << true << "ABC";
    QTest::newRow("error reply: no name")
        << QByteArray::fromHex("23 00 FE FF 04") + QByteArray(32, '\0') << true << "";
    QTest::newRow("short error reply") << QByteArray::fromHex("03 00 FE FF 04") << true << "";
    QTest::newRow("another counter")
        << QByteArray::fromHex("23 00 05 00 02") + rover << false << "";
    QTest::newRow("shorter than its length")
        << QByteArray::fromHex("23 00 FE FF 02 41 42") << false << "";
    QTest::newRow("too short for a header") << QByteArray::fromHex("03 00 FE") << false << "";
}

void tst_Ev3Frames::brickNameReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, answers);
    QFETCH(QString, name);
    QString out = QStringLiteral("unset");
    QCOMPARE(Ev3Frames::brickNameFromReply(reply, &out), answers);
    if (answers)
        QCOMPARE(out, name);
}

QTEST_GUILESS_MAIN(tst_Ev3Frames)
#include "tst_ev3frames.moc"
