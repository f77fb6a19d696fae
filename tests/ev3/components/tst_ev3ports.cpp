// What is plugged in where, end to end against the simulated brick: every kind against the
// right device, another device and an empty port, a device plugged in while the module runs
// and one pulled out; the lines each instance logs, and whether it reads and publishes. And
// the module's line of the brick's ports, once per connection.
#include "categorylog.h"
#include "ev3brickfixture.h"
#include "ev3frames.h"
#include "ev3gyrosensor.h"
#include "ev3lightsensor.h"
#include "ev3motor.h"
#include "ev3motorrotation.h"
#include "ev3sensorbutton.h"
#include "ev3sensorclickcounter.h"
#include "ev3sensorcolor.h"
#include "ev3sensordistance.h"
#include "ev3sensorremote.h"
#include "fixedports.h"

#include <QtTest>

namespace {

// What one instance logged, and how many times it marked an output.
struct Watch
{
    quint16 id = 0;
    QStringList lines;
    int published = 0;
};

} // namespace

class tst_Ev3Ports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The brick's kinds of device are on USB as on Wi-Fi: only the connection lines need Wi-Fi's
    // drop and retry, and its fixed ports.
    void init() { QZ_FIXED_PORTS_ENTRY(QTest::currentTestFunction() != QByteArray("everyKind")); }
    void everyKind_data();
    void everyKind();
    void portsLinePerConnection();
    void refusedSurveySaidOncePerConnection();
    void refusedSurveyAfterTypes();
};

void tst_Ev3Ports::everyKind_data()
{
    QTest::addColumn<quint32>("typeId");
    QTest::addColumn<bool>("output");        // the kind's port is an output port
    QTest::addColumn<int>("right");          // a device it reads
    QTest::addColumn<int>("other");          // one it does not
    QTest::addColumn<QString>("otherWords"); // as the lines say it
    QTest::addColumn<QString>("rightWords");
    QTest::addColumn<QString>("expected");      // what the lines say it expects
    QTest::addColumn<QVector<float>>("script"); // values that change at every read

    const QString distance = "an ultrasonic sensor, an infrared sensor or an NXT ultrasonic sensor";
    const QString touch = "a touch sensor or an NXT touch sensor";
    const QString motor = "a large motor, a medium motor or a tacho motor";
    QTest::newRow("distance") << Ev3SensorDistance::TypeId << false << 30 << 32
                              << "a gyro sensor (type 32)"
                              << "an ultrasonic sensor (type 30)" << distance
                              << QVector<float>{10, 20};
    QTest::newRow("colour") << Ev3SensorColor::TypeId << false << 29 << 32
                            << "a gyro sensor (type 32)"
                            << "a colour sensor (type 29)"
                            << "a colour sensor or an NXT colour sensor" << QVector<float>{5, 3};
    QTest::newRow("button, on an NXT touch sensor")
        << Ev3SensorButton::TypeId << false << 1 << 29 << "a colour sensor (type 29)"
        << "an NXT touch sensor (type 1)" << touch << QVector<float>{0, 1};
    QTest::newRow("click counter")
        << Ev3SensorClickCounter::TypeId << false << 16 << 30 << "an ultrasonic sensor (type 30)"
        << "a touch sensor (type 16)" << touch << QVector<float>{1, 2};
    QTest::newRow("remote") << Ev3SensorRemote::TypeId << false << 33 << 30
                            << "an ultrasonic sensor (type 30)"
                            << "an infrared sensor (type 33)"
                            << "an infrared sensor" << QVector<float>{287, 270};
    QTest::newRow("gyro") << Ev3GyroSensor::TypeId << false << 32 << 16
                          << "a touch sensor (type 16)"
                          << "a gyro sensor (type 32)"
                          << "a gyro sensor" << QVector<float>{1, 2, 3, 4, 5, 6};
    QTest::newRow("light, on an NXT light sensor")
        << Ev3LightSensor::TypeId << false << 2 << 33 << "an infrared sensor (type 33)"
        << "an NXT light sensor (type 2)"
        << "a colour sensor, an NXT light sensor or an NXT colour sensor" << QVector<float>{40, 45};
    // On the output ports only motors can be; another device there is the brick's error.
    QTest::newRow("rotation") << Ev3MotorRotation::TypeId << true << 7 << 127
                              << "a port error (type 127)"
                              << "a large motor (type 7)" << motor << QVector<float>{};
    QTest::newRow("rotation, against a sensor on its port")
        << Ev3MotorRotation::TypeId << true << 7 << 16 << "a touch sensor (type 16)"
        << "a large motor (type 7)" << motor << QVector<float>{};
    QTest::newRow("motor") << Ev3Motor::TypeId << true << 8 << 16 << "a touch sensor (type 16)"
                           << "a medium motor (type 8)" << motor << QVector<float>{};
}

void tst_Ev3Ports::everyKind()
{
    QFETCH(quint32, typeId);
    QFETCH(bool, output);
    QFETCH(int, right);
    QFETCH(int, other);
    QFETCH(QString, otherWords);
    QFETCH(QString, rightWords);
    QFETCH(QString, expected);
    QFETCH(QVector<float>, script);

    // Ports 1, 2, 3 or A, B, C: another device on the first, nothing on the second, the right
    // device on the third.
    const int first = output ? 16 : 0;
    const QStringList labels = output ? QStringList{"A", "B", "C"} : QStringList{"1", "2", "3"};
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.module->setPortSurveyInterval(100);
    f.sim()->setDetectionTime(50);
    f.sim()->setLoopValues(true);
    for (int i = 0; i < 3 && !output; ++i)
        f.sim()->setPortValues(i, script);
    f.sim()->setDeviceType(first, other);
    f.sim()->setDeviceType(first + 1, 126);
    f.sim()->setDeviceType(first + 2, right);
    QVERIFY(f.startBrick());

    const bool motor = typeId == Ev3Motor::TypeId;
    Watch watches[3];
    for (int i = 0; i < 3; ++i) {
        Watch &w = watches[i];
        w.id = f.module->createComponent(typeId, QStringLiteral("n%1").arg(i));
        ComponentBase *c = f.module->component(w.id);
        connect(c, &ComponentBase::logWritten, this, [&w](const QString &l) { w.lines << l; });
        connect(c, &ComponentBase::outputTouched, this, [&w] { ++w.published; });
        if (motor) {
            QVERIFY(f.module->receiveValue(w.id, "portA", i == 0));
            QVERIFY(f.module->receiveValue(w.id, "port" + labels[i], true));
        } else {
            QVERIFY(f.module->receiveValue(w.id, "port", i + 1));
            QVERIFY(f.module->receiveValue(w.id, "timeout", 20));
        }
    }
    QVERIFY(f.waitForState(Ev3::Connected));
    QVERIFY(f.waitForPorts());
    if (output) { // the wheels turn, so that every read of a tacho is a new value
        f.link()->sendCommand(Ev3Frames::motorPowerBody(0x07, 50, false, false), true);
        f.link()->sendCommand(Ev3Frames::motorStartBody(0x07), true);
    }
    const auto reads = [&](const Watch &w) {
        int n = 0;
        for (const QByteArray &frame : f.brickFrames())
            n += Ev3SendQueue::counterOf(frame) == w.id;
        return n;
    };

    const QString kind = f.module->component(watches[0].id)->typeName;
    const QString tail = QStringLiteral(" (expected: ") + expected +
                         (motor ? QStringLiteral("); its commands are sent all the same")
                                : QStringLiteral("); nothing is published until that changes"));
    const QString otherLine =
        other == 127
            ? kind +
                  QStringLiteral(
                      " on port A, but the brick reports a port error (type 127) there: a device "
                      "it cannot identify, or a loose plug; values are published as they come")
            : QString(kind + " on port " + labels[0] + ", but the brick has " + otherWords +
                      " there" + tail);
    const QString emptyLine =
        kind + " on port " + labels[1] + ", but port " + labels[1] + " is empty" + tail;
    QTRY_COMPARE(watches[0].lines, QStringList{otherLine});
    QTRY_COMPARE(watches[1].lines, QStringList{emptyLine});
    // Reads asked for before the survey's answer came may still go out; none after.
    QTest::qWait(50);
    const int readsOther = reads(watches[0]);
    const int readsEmpty = reads(watches[1]);
    QTest::qWait(120);
    QCOMPARE(watches[2].lines, QStringList{}); // all right: nothing to say
    if (!motor) {
        QVERIFY(watches[2].published >= 3);
        // A port error is no device that plainly reads otherwise: values go out as they come.
        QCOMPARE(reads(watches[0]) > readsOther, other == 127);
        QCOMPARE(watches[0].published > 0, other == 127);
        QCOMPARE(reads(watches[1]), readsEmpty);
        QCOMPARE(watches[1].published, 0);
    }

    // The right device plugged into the first port while the module runs.
    f.sim()->plugDevice(first, right);
    const QString nowRight =
        kind + " on port " + labels[0] + ": the brick now has " + rightWords + " there" +
        (motor || other == 127 ? QString() : QStringLiteral("; publishing again"));
    QTRY_COMPARE(watches[0].lines, QStringList({otherLine, nowRight}));
    const int before = watches[0].published;
    if (!motor)
        QTRY_VERIFY(watches[0].published >= before + 2);

    // The right device pulled out of the third.
    f.sim()->unplugDevice(first + 2);
    QTRY_COMPARE(watches[2].lines, QStringList{kind + " on port " + labels[2] + ", but port " +
                                               labels[2] + " is now empty" + tail});
    QTest::qWait(50); // a read that was on its way when the survey came
    const int readsThen = reads(watches[2]);
    const int publishedThen = watches[2].published;
    QTest::qWait(120);
    QCOMPARE(reads(watches[2]), readsThen);
    QCOMPARE(watches[2].published, publishedThen);
    // Surveys every 100 ms all along, and the same findings were said once.
    QCOMPARE(watches[1].lines.size(), 1);
    QCOMPARE(watches[0].lines.size(), 2);
}

void tst_Ev3Ports::portsLinePerConnection()
{
    // The module's own lines, those without an instance.
    CategoryLog moduleLog("framework.module");
    const auto lines = [&] {
        return moduleLog.lines.filter(QRegularExpression("^Ev3LegoModule: EV3 ports: "));
    };
    Ev3BrickFixture f;
    f.module->setPortSurveyInterval(100);
    f.sim()->setDeviceType(0, 16);
    f.sim()->setDeviceType(2, 29);
    f.sim()->setDeviceType(3, 33);
    f.sim()->setDeviceType(16, 7);
    f.sim()->setDeviceType(19, 8);
    const QString ports =
        "Ev3LegoModule: EV3 ports: 1 touch, 2 empty, 3 colour, 4 infrared; A large motor, B "
        "empty, C empty, D medium motor";
    QVERIFY(f.createConnected(Ev3Motor::TypeId));
    QTRY_COMPARE(lines(), QStringList{ports});
    QTest::qWait(350); // three more surveys, the same ports
    QCOMPARE(lines(), QStringList{ports});

    // The next connection says it again, with what the brick has then.
    f.sim()->unplugDevice(19);
    f.brick.closeConnection();
    QVERIFY(f.waitForState(Ev3::Disconnected));
    QVERIFY(!f.module->ports().isSurveyed());
    QVERIFY(f.waitForState(Ev3::Connected));
    QTRY_COMPARE(lines().size(), 2);
    QCOMPARE(lines().last(), QString(ports).replace("D medium motor", "D empty"));
}

void tst_Ev3Ports::refusedSurveySaidOncePerConnection()
{
    CategoryLog log("ev3.module");
    const auto refusals = [&] { return log.lines.filter("port survey holds no types").size(); };
    Ev3BrickFixture f;
    f.module->setPortSurveyInterval(100);
    f.sim()->setReplyFault(BrickSettings::ErrorReply);
    QVERIFY(f.createConnected(Ev3Motor::TypeId));
    QTRY_COMPARE(refusals(), 1);
    QTest::qWait(350); // three more surveys, refused alike
    QCOMPARE(refusals(), 1);
    QCOMPARE(log.lines.filter("port survey holds no types").first(),
             QStringLiteral("The brick's answer to the port survey holds no types (reply type "
                            "0x04, 16 global bytes): what is on its ports is not checked on this "
                            "connection, and values are published as they come"));

    f.brick.closeConnection();
    QVERIFY(f.waitForState(Ev3::Disconnected));
    QVERIFY(f.waitForState(Ev3::Connected));
    QTRY_COMPARE(refusals(), 2);
}

void tst_Ev3Ports::refusedSurveyAfterTypes()
{
    // A survey answered with types and a later one answered with an error: the old verdicts
    // go with the types, and the instance publishes as the warning says.
    CategoryLog log("ev3.module");
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setDeviceType(0, 32); // a gyro sensor where the distance sensor reads
    f.sim()->setPortValue(0, 5.0f);
    QVERIFY(f.startBrick());
    const quint16 id = f.module->createComponent(Ev3SensorDistance::TypeId);
    QVERIFY(f.module->receiveValue(id, "timeout", 20));
    int published = 0;
    connect(f.module->component(id), &ComponentBase::outputTouched, this, [&] { ++published; });
    QVERIFY(f.waitForState(Ev3::Connected));
    QVERIFY(f.waitForPorts());
    QTest::qWait(100);
    QCOMPARE(published, 0);

    // The brick's error reply to the next survey, as the link hands it to the module.
    Q_EMIT f.link()->replyReceived(Ev3Counters::PortSurvey, 0x04, QByteArray(16, '\0'));
    QTRY_VERIFY(published > 0);
    QCOMPARE(f.value<float>(id, "distance"), 5.0f);
    QVERIFY(!f.module->ports().isSurveyed());
    QCOMPARE(log.lines.filter("port survey holds no types").size(), 1);
}

QTEST_GUILESS_MAIN(tst_Ev3Ports)
#include "tst_ev3ports.moc"
