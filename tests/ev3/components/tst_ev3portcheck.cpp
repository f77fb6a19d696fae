// What one instance says about its port and whether it publishes, through a run of surveys:
// said once for a run of the same finding, again when it changes.
#include "ev3portcheck.h"

#include <QtTest>

using namespace Ev3Devices;

namespace {

// One survey as the instance sees it: its port ("2", or "B" for an output) and the type there.
struct Step
{
    QString port;
    int type;
};

Ev3PortTypes::Port portOf(const QString &label)
{
    const QChar c = label.at(0);
    return c.isDigit() ? Ev3PortTypes::Port::input(c.digitValue())
                       : Ev3PortTypes::Port::outputPort(c.unicode() - 'A' + 1);
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class tst_Ev3PortCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runs_data();
    void runs();
    void forgetSaysAgain();
};

void tst_Ev3PortCheck::runs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("need");
    QTest::addColumn<bool>("publishes");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("lines");   // per step; "" for none
    QTest::addColumn<QList<bool>>("blocked"); // per step

    const QString colour = QStringLiteral("Ev3ColorSensor");
    const QString wantColour =
        QStringLiteral(" (expected: a colour sensor or an NXT colour sensor); nothing is "
                       "published until that changes");
    QTest::newRow("another device, said once, then the right one")
        << colour << int(ColorSensor) << true
        << QList<Step>{{"2", 32}, {"2", 32}, {"2", 125}, {"2", 32}, {"2", 29}, {"2", 29}}
        << QStringList{"Ev3ColorSensor on port 2, but the brick has a gyro sensor (type 32) there" +
                           wantColour,
                       "",
                       "",
                       "",
                       "Ev3ColorSensor on port 2: the brick now has a colour sensor (type 29) "
                       "there; publishing again",
                       ""}
        << QList<bool>{true, true, false, true, false, false};
    QTest::newRow("right from the start, pulled out, plugged in again")
        << colour << int(ColorSensor) << true
        << QList<Step>{{"3", 29}, {"3", 126}, {"3", 126}, {"3", 4}}
        << QStringList{"", "Ev3ColorSensor on port 3, but port 3 is now empty" + wantColour, "",
                       "Ev3ColorSensor on port 3: the brick now has an NXT colour sensor (type 4) "
                       "there; publishing again"}
        << QList<bool>{false, true, true, false};
    QTest::newRow("empty from the start, then another device")
        << colour << int(ColorSensor) << true << QList<Step>{{"1", 126}, {"1", 16}}
        << QStringList{"Ev3ColorSensor on port 1, but port 1 is empty" + wantColour,
                       "Ev3ColorSensor on port 1, but the brick now has a touch sensor (type 16) "
                       "there" +
                           wantColour}
        << QList<bool>{true, true};
    QTest::newRow("the port setting moves")
        << colour << int(ColorSensor) << true
        << QList<Step>{{"2", 32}, {"3", 126}, {"4", 29}, {"1", 29}}
        << QStringList{"Ev3ColorSensor on port 2, but the brick has a gyro sensor (type 32) there" +
                           wantColour,
                       "Ev3ColorSensor on port 3, but port 3 is empty" + wantColour,
                       "Ev3ColorSensor on port 4: the brick has a colour sensor (type 29) there; "
                       "publishing again",
                       ""}
        << QList<bool>{true, true, false, false};
    QTest::newRow("nothing known says nothing and blocks nothing")
        << colour << int(ColorSensor) << true << QList<Step>{{"2", -1}, {"2", 125}, {"2", 100}}
        << QStringList{"", "", ""} << QList<bool>{false, false, false};
    QTest::newRow("a port error publishes as always")
        << QStringLiteral("Ev3ButtonSensor") << int(TouchSensor) << true
        << QList<Step>{{"1", 127}, {"1", 16}}
        << QStringList{"Ev3ButtonSensor on port 1, but the brick reports a port error (type 127) "
                       "there: a device it cannot identify, or a loose plug; values are "
                       "published as they come",
                       "Ev3ButtonSensor on port 1: the brick now has a touch sensor (type 16) "
                       "there"}
        << QList<bool>{false, false};
    QTest::newRow("one right device for another")
        << QStringLiteral("Ev3ButtonSensor") << int(TouchSensor) << true
        << QList<Step>{{"1", 1}, {"1", 16}}
        << QStringList{"", "Ev3ButtonSensor on port 1: the brick now has a touch sensor (type 16) "
                           "there"}
        << QList<bool>{false, false};
    QTest::newRow("a motor's port, and its commands")
        << QStringLiteral("Ev3MotorControl") << int(Motor) << false
        << QList<Step>{{"B", 126}, {"B", 8}}
        << QStringList{"Ev3MotorControl on port B, but port B is empty (expected: a large motor, "
                       "a medium motor or a tacho motor); its commands are sent all the same",
                       "Ev3MotorControl on port B: the brick now has a medium motor (type 8) "
                       "there"}
        << QList<bool>{true, false};
    QTest::newRow("the rotation of a wheel on a sensor's port")
        << QStringLiteral("Ev3MotorRotation") << int(Motor) << true << QList<Step>{{"A", 16}}
        << QStringList{"Ev3MotorRotation on port A, but the brick has a touch sensor (type 16) "
                       "there (expected: a large motor, a medium motor or a tacho motor); nothing "
                       "is published until that changes"}
        << QList<bool>{true};
}

void tst_Ev3PortCheck::runs()
{
    QFETCH(QString, kind);
    QFETCH(int, need);
    QFETCH(bool, publishes);
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, lines);
    QFETCH(QList<bool>, blocked);
    Ev3PortCheck check(Need(need), publishes);
    QVERIFY(!check.blocks());
    QStringList said;
    QList<bool> blocks;
    for (const Step &step : steps) {
        said << check.update(kind, portOf(step.port), step.type);
        blocks << check.blocks();
    }
    QCOMPARE(said, lines);
    QCOMPARE(blocks, blocked);
}

void tst_Ev3PortCheck::forgetSaysAgain()
{
    // A motor's port leaves its mask and comes back: the finding is said afresh.
    Ev3PortCheck check(Motor, false);
    const auto c = Ev3PortTypes::Port::outputPort(3);
    QVERIFY(!check.update("Ev3MotorControl", c, 126).isEmpty());
    QVERIFY(check.update("Ev3MotorControl", c, 126).isEmpty());
    check.forget();
    QVERIFY(!check.blocks());
    QCOMPARE(check.update("Ev3MotorControl", c, 126),
             QStringLiteral("Ev3MotorControl on port C, but port C is empty (expected: a large "
                            "motor, a medium motor or a tacho motor); its commands are sent all "
                            "the same"));
}

QTEST_GUILESS_MAIN(tst_Ev3PortCheck)
#include "tst_ev3portcheck.moc"
