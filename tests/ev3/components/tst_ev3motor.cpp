#include "ev3brickfixture.h"
#include "ev3motor.h"
#include "fixedports.h"

#include <QtTest>

#include <cmath>

// One step: "inValue=40", "portC=true", "destroy".
using Steps = QStringList;

class tst_Ev3Motor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only a connection that the brick drops and the module makes again needs Wi-Fi, and its
    // fixed ports; the frames are the same on USB.
    void init()
    {
        QZ_FIXED_PORTS_ENTRY(QTest::currentTestFunction() ==
                             QByteArray("powerGivenWhileReconnecting"));
    }
    void objects();
    void frames_data();
    void frames();
    void noPortsStoresNothing();
    void powerGivenWhileSearching_data();
    void powerGivenWhileSearching();
    void powerGivenWhileReconnecting();
    void powerProperty();
};

namespace {

QByteArrayList hexRows(const QList<const char *> &rows)
{
    QByteArrayList out;
    for (const char *row : rows)
        out << QByteArray::fromHex(row).toHex(' ');
    return out;
}

void apply(Ev3BrickFixture &f, quint16 id, const QString &step)
{
    if (step == QLatin1String("destroy")) {
        f.module->destroyComponent(id);
        return;
    }
    const QString name = step.section(QLatin1Char('='), 0, 0);
    const QString text = step.section(QLatin1Char('='), 1);
    QVariant value = text == QLatin1String("true");
    if (name == QLatin1String("inValue"))
        value = text == QLatin1String("nan") ? std::nanf("") : text.toFloat();
    QVERIFY2(f.module->receiveValue(id, name, value), qPrintable(step));
}

const char *const start1 = "0A 00 00 00 80 00 00 A6 81 00 81 01";
const char *const stop1 = "0C 00 00 00 80 00 00 A3 81 00 81 01 81 01";
const char *const power40 = "13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 28";
const char *const power60 = "13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 3C";
const char *const power0 = "13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 00";

} // namespace

void tst_Ev3Motor::objects()
{
    Ev3Motor motor(nullptr);
    QCOMPARE(motor.typeName, QString("Ev3MotorControl"));
    QCOMPARE(motor.typeId, Ev3Motor::TypeId);
    QVERIFY(*motor.notifyEveryValue);
    const QStringList names{"inValue", "portA", "portB", "portC", "portD", "enable_speed_control",
                            "revers"};
    const QList<ObjectInfo *> &bound = motor.boundObjects();
    QCOMPARE(bound.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(bound.at(i)->name, names.at(i));
        QCOMPARE(bound.at(i)->kind, i == 0 ? ObjectInfo::Input : ObjectInfo::Setting);
        QCOMPARE(bound.at(i)->valueType(), int(i == 0 ? QMetaType::Float : QMetaType::Bool));
        QCOMPARE(bound.at(i)->metaMask, quint16(0x0100));
        if (i > 0)
            QCOMPARE(*static_cast<bool *>(bound.at(i)->readPointer), i == 1);
    }
}

void tst_Ev3Motor::frames_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::newRow("power 40 on A starts") << Steps{"inValue=40"} << hexRows({power40, start1});
    QTest::newRow("back to 0 stops")
        << Steps{"inValue=40", "inValue=0"} << hexRows({power40, start1, power0, stop1});
    QTest::newRow("between non-zero values no start")
        << Steps{"inValue=40", "inValue=60"} << hexRows({power40, start1, power60});
    QTest::newRow("150.7 gives 100")
        << Steps{"inValue=150.7"}
        << hexRows({"13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 64", start1});
    QTest::newRow("-250 gives -100")
        << Steps{"inValue=-250"}
        << hexRows({"13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 9C", start1});
    QTest::newRow("0.9 gives 0, nothing sent") << Steps{"inValue=0.9"} << QByteArrayList{};
    QTest::newRow("-0.9 gives 0, nothing sent") << Steps{"inValue=-0.9"} << QByteArrayList{};
    QTest::newRow("nan gives 0") << Steps{"inValue=40", "inValue=nan"}
                                 << hexRows({power40, start1, power0, stop1});
    QTest::newRow("the same value twice sends once")
        << Steps{"inValue=40", "inValue=40", "inValue=40.5"} << hexRows({power40, start1});
    QTest::newRow("ports A and C give mask 05")
        << Steps{"portC=true", "inValue=40", "inValue=0"}
        << hexRows({"13 00 00 00 80 00 00 A7 81 00 81 05 81 FF A4 81 00 81 05 81 28",
                    "0A 00 00 00 80 00 00 A6 81 00 81 05",
                    "13 00 00 00 80 00 00 A7 81 00 81 05 81 FF A4 81 00 81 05 81 00",
                    "0C 00 00 00 80 00 00 A3 81 00 81 05 81 01"});
    QTest::newRow("speed control and revers alone send nothing, then apply")
        << Steps{"enable_speed_control=true", "revers=true", "inValue=40"}
        << hexRows({"13 00 00 00 80 00 00 A7 81 00 81 01 81 01 A5 81 00 81 01 81 28", start1});
    QTest::newRow("a port leaving the mask sends nothing")
        << Steps{"inValue=40", "portA=false", "portD=true", "inValue=60"}
        << hexRows(
               {power40, start1, "13 00 00 00 80 00 00 A7 81 00 81 08 81 FF A4 81 00 81 08 81 3C"});
    QTest::newRow("destroyed at power 0 sends nothing") << Steps{"destroy"} << QByteArrayList{};
    QTest::newRow("destroyed at power 40 stops")
        << Steps{"inValue=40", "destroy"} << hexRows({power40, start1, power0, stop1});
}

void tst_Ev3Motor::frames()
{
    QFETCH(Steps, steps);
    QFETCH(QByteArrayList, expected);
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    const quint16 id = f.createConnected(Ev3Motor::TypeId);
    QVERIFY(id);
    f.sim()->clearRecords();
    for (const QString &step : steps)
        apply(f, id, step);
    QCOMPARE(f.takeFrames(), expected);
}

void tst_Ev3Motor::noPortsStoresNothing()
{
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    const quint16 id = f.createConnected(Ev3Motor::TypeId);
    QVERIFY(id);
    auto *motor = qobject_cast<Ev3Motor *>(f.module->component(id));
    QSignalSpy changed(motor, &Ev3Motor::powerChanged);
    apply(f, id, "portA=false");
    apply(f, id, "inValue=40");
    QCOMPARE(motor->property("power").toInt(), 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(f.takeFrames(), QByteArrayList{});
}

void tst_Ev3Motor::powerGivenWhileSearching_data()
{
    QTest::addColumn<Steps>("whileSearching");
    QTest::addColumn<QByteArrayList>("atConnect");
    QTest::addColumn<Steps>("connected");
    QTest::addColumn<QByteArrayList>("after");

    // The first power of a flow often comes before the brick is found.
    QTest::newRow("power first") << Steps{"inValue=40"} << hexRows({power40, start1})
                                 << Steps{"inValue=60", "inValue=0"}
                                 << hexRows({power60, power0, stop1});
    QTest::newRow("brick first") << Steps{} << QByteArrayList{} << Steps{"inValue=40", "inValue=60"}
                                 << hexRows({power40, start1, power60});
    QTest::newRow("back to 0 before the brick")
        << Steps{"inValue=40", "inValue=0"} << hexRows({power0, stop1}) << Steps{"inValue=40"}
        << hexRows({power40, start1});
    QTest::newRow("no ports") << Steps{"portA=false", "inValue=40"} << QByteArrayList{} << Steps{}
                              << QByteArrayList{};
}

void tst_Ev3Motor::powerGivenWhileSearching()
{
    QFETCH(Steps, whileSearching);
    QFETCH(QByteArrayList, atConnect);
    QFETCH(Steps, connected);
    QFETCH(QByteArrayList, after);
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    const quint16 id = f.module->createComponent(Ev3Motor::TypeId);
    QCOMPARE(f.link()->connectionState(), Ev3::Searching);
    for (const QString &step : whileSearching)
        apply(f, id, step);
    QVERIFY(f.startBrick());
    QVERIFY(f.waitForState(Ev3::Connected));
    QCOMPARE(f.takeFrames(), atConnect);
    for (const QString &step : connected)
        apply(f, id, step);
    QCOMPARE(f.takeFrames(), after);
}

void tst_Ev3Motor::powerGivenWhileReconnecting()
{
    Ev3BrickFixture f;
    const quint16 id = f.createConnected(Ev3Motor::TypeId);
    QVERIFY(id);
    apply(f, id, "inValue=40");
    QCOMPARE(f.takeFrames(), hexRows({power40, start1}));
    f.brick.closeConnection();
    QVERIFY(f.waitForState(Ev3::Disconnected));
    // Lost with the connection; the brick gets the power the motor holds once it is back.
    apply(f, id, "inValue=60");
    QVERIFY(f.waitForState(Ev3::Connected));
    QCOMPARE(f.takeFrames(), hexRows({power60, start1}));
}

void tst_Ev3Motor::powerProperty()
{
    // Without a link: everything but the sending.
    Ev3Motor motor(nullptr);
    QSignalSpy changed(&motor, &Ev3Motor::powerChanged);
    QVERIFY(motor.setProperty("power", 250));
    QCOMPARE(motor.property("power").toInt(), 100);
    motor.setPower(100);
    motor.setPower(-100);
    QCOMPARE(motor.property("power").toInt(), -100);
    QCOMPARE(changed.count(), 2);
}

QTEST_GUILESS_MAIN(tst_Ev3Motor)
#include "tst_ev3motor.moc"
