// The kinds that poll the brick for values (gyro, light intensity, motor rotation, battery)
// against the simulated brick: their objects, the frames they send, what they mark.
#include "ev3battery.h"
#include "ev3brickfixture.h"
#include "ev3gyrosensor.h"
#include "ev3lightsensor.h"
#include "ev3motorrotation.h"

#include <QtTest>

#include <limits>

// One object as "name kind type unit min..max default", with "-" for what it lacks.
using ObjectRows = QStringList;

class tst_Ev3Poller : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void objects_data();
    void objects();
    void frames_data();
    void frames();
    void marksOnlyChanges_data();
    void marksOnlyChanges();
    void noValueSaidOnce();
    void resetClearsTheCount();
    void resetWhileDown();
};

namespace {

// The metadata mask's bit of each value that an object may or may not have.
quint16 metaBit(ObjectInfo::MetaValue id)
{
    switch (id) {
    case ObjectInfo::MetaMinimum:
        return 0x01;
    case ObjectInfo::MetaMaximum:
        return 0x02;
    case ObjectInfo::MetaDefault:
        return 0x04;
    case ObjectInfo::MetaDescription:
        return 0x20;
    case ObjectInfo::MetaUnit:
        return 0x40;
    default:
        return 0;
    }
}

QString meta(const ObjectInfo *o, ObjectInfo::MetaValue id)
{
    QByteArray bytes;
    if (!(o->metaMask & metaBit(id)) || !o->readMeta(bytes, id))
        return QStringLiteral("-");
    if (id == ObjectInfo::MetaUnit || id == ObjectInfo::MetaDescription)
        return QString::fromUtf8(bytes);
    switch (o->valueType()) {
    case QMetaType::Float:
        return QString::number(double(*reinterpret_cast<const float *>(bytes.constData())));
    case QMetaType::Int:
        return QString::number(*reinterpret_cast<const int *>(bytes.constData()));
    case QMetaType::Bool:
        return bytes.at(0) ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString::fromUtf8(bytes);
    }
}

QString describe(const ObjectInfo *o)
{
    const char *kind = o->kind == ObjectInfo::Output    ? "output"
                       : o->kind == ObjectInfo::Setting ? "setting"
                                                        : "input";
    return QStringLiteral("%1 %2 %3 %4 %5..%6 %7")
        .arg(o->name, QLatin1String(kind), qz::typeName(o->valueType()),
             meta(o, ObjectInfo::MetaUnit), meta(o, ObjectInfo::MetaMinimum),
             meta(o, ObjectInfo::MetaMaximum), meta(o, ObjectInfo::MetaDefault));
}

// Makes an instance that only polls when told, then starts the brick.
quint16 quietInstance(Ev3BrickFixture &f, quint32 type, const QVariantMap &settings = {})
{
    const quint16 id = f.module->createComponent(type);
    if (!f.module->receiveValue(id, "timeout", 600000))
        return 0;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (!f.module->receiveValue(id, it.key(), it.value()))
            return 0;
    if (!f.startBrick() || !f.waitForState(Ev3::Connected) || !f.waitForPorts())
        return 0;
    f.takeFrames();
    return id;
}

Ev3Poller *poller(Ev3BrickFixture &f, quint16 id)
{
    return qobject_cast<Ev3Poller *>(f.module->component(id));
}

} // namespace

void tst_Ev3Poller::objects_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<ObjectRows>("rows");
    QTest::newRow("gyro") << Ev3GyroSensor::TypeId << "Ev3GyroSensor"
                          << ObjectRows{"angle output float deg -..- -",
                                        "rate output float deg/s -440..440 -",
                                        "timeout setting int ms 10..- 100",
                                        "port setting int - 1..4 1"};
    QTest::newRow("light") << Ev3LightSensor::TypeId << "Ev3LightSensor"
                           << ObjectRows{"intensity output float % 0..100 -",
                                         "timeout setting int ms 10..- 100",
                                         "port setting int - 1..4 1",
                                         "ambient setting bool - -..- false"};
    QTest::newRow("rotation") << Ev3MotorRotation::TypeId << "Ev3MotorRotation"
                              << ObjectRows{"degrees output float deg -..- -",
                                            "speed output float % -100..100 -",
                                            "timeout setting int ms 10..- 100",
                                            "port setting int - 1..4 1",
                                            "reset setting bool - -..- false"};
    QTest::newRow("battery") << Ev3Battery::TypeId << "Ev3Battery"
                             << ObjectRows{"voltage output float V -..- -",
                                           "percent output float % 0..100 -",
                                           "timeout setting int ms 10..- 5000"};
}

void tst_Ev3Poller::objects()
{
    QFETCH(quint32, type);
    QFETCH(QString, typeName);
    QFETCH(ObjectRows, rows);
    Ev3LegoModule module;
    const ComponentBase *prototype = module.prototypes.value(type);
    QVERIFY(prototype);
    QCOMPARE(prototype->typeName, typeName);
    QStringList got;
    for (const ObjectInfo *o : prototype->boundObjects()) {
        got << describe(o);
        QVERIFY2(meta(o, ObjectInfo::MetaDescription) != QLatin1String("-"), qPrintable(o->name));
    }
    QCOMPARE(got, rows);
}

void tst_Ev3Poller::frames_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("port");         // where the brick has the kind's device
    QTest::addColumn<int>("device");       // its type
    QTest::addColumn<QByteArray>("frame"); // with the counter bytes as XX XX
    QTest::newRow("gyro on port 3")
        << Ev3GyroSensor::TypeId << QVariantMap{{"port", 3}} << 2 << 32
        << QByteArray("0e 00 XX XX 00 08 00 99 1d 00 02 00 03 02 60 64");
    QTest::newRow("reflected light on port 2")
        << Ev3LightSensor::TypeId << QVariantMap{{"port", 2}} << 1 << 29
        << QByteArray("0d 00 XX XX 00 04 00 99 1d 00 01 00 00 01 60");
    QTest::newRow("ambient light on port 1")
        << Ev3LightSensor::TypeId << QVariantMap{{"ambient", true}} << 0 << 2
        << QByteArray("0d 00 XX XX 00 04 00 99 1d 00 00 00 01 01 60");
    QTest::newRow("rotation of port B")
        << Ev3MotorRotation::TypeId << QVariantMap{{"port", 2}} << 17 << 7
        << QByteArray("15 00 XX XX 00 08 00 99 1d 00 11 00 00 01 60 99 1d 00 11 00 02 01 64");
    QTest::newRow("battery") << Ev3Battery::TypeId << QVariantMap{} << -1 << 0
                             << QByteArray("0b 00 XX XX 00 05 00 81 01 60 81 12 64");
}

void tst_Ev3Poller::frames()
{
    QFETCH(quint32, type);
    QFETCH(QVariantMap, settings);
    QFETCH(int, port);
    QFETCH(int, device);
    QFETCH(QByteArray, frame);
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setDeviceType(port, device);
    const quint16 id = quietInstance(f, type, settings);
    QVERIFY(id);
    poller(f, id)->poll();
    const QByteArray counter =
        QByteArray(1, char(id & 0xFF)).toHex() + ' ' + QByteArray(1, char(id >> 8)).toHex();
    QCOMPARE(f.takeFrames(), QByteArrayList{frame.replace("XX XX", counter)});
}

void tst_Ev3Poller::marksOnlyChanges_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QStringList>("marks"); // per poll, "name=value" in order
    // Scripts: gyro on port 1 (angle, rate) 10,2 10,2 20,2; light on port 1: 40, 40, 55.
    QTest::newRow("gyro") << Ev3GyroSensor::TypeId
                          << QStringList{"angle=10 rate=2", "", "angle=20"};
    QTest::newRow("light") << Ev3LightSensor::TypeId
                           << QStringList{"intensity=40", "", "intensity=55"};
    QTest::newRow("battery") << Ev3Battery::TypeId
                             << QStringList{"voltage=8 percent=90", "", "percent=89"};
}

void tst_Ev3Poller::marksOnlyChanges()
{
    QFETCH(quint32, type);
    QFETCH(QStringList, marks);
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setModeValues(0, 3, {10, 2, 10, 2, 20, 2});
    f.sim()->setModeValues(0, 0, {40, 40, 55});
    f.sim()->setBatteryValues({8, 8, 8}, {90, 90, 89});
    const quint16 id = quietInstance(f, type);
    QVERIFY(id);
    Ev3Poller *p = poller(f, id);
    QStringList got;
    QStringList current;
    connect(p, &ComponentBase::outputTouched, this, [&](const QString &name) {
        current << name + QLatin1Char('=') + QString::number(double(f.value<float>(id, name)));
    });
    for (int i = 0; i < marks.size(); ++i) {
        current.clear();
        p->poll();
        f.takeFrames(); // the reply has come back once the marker has been read
        QTest::qWait(20);
        got << current.join(QLatin1Char(' '));
    }
    QCOMPARE(got, marks);
}

void tst_Ev3Poller::noValueSaidOnce()
{
    // NaN (what a device answers that is not ready) and an error reply hold no value:
    // nothing marked, one log line.
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setPortValue(0, std::numeric_limits<float>::quiet_NaN());
    const quint16 id = quietInstance(f, Ev3LightSensor::TypeId);
    QVERIFY(id);
    Ev3Poller *p = poller(f, id);
    QSignalSpy touched(p, &ComponentBase::outputTouched);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Ev3LightSensor \\d+: the brick's reply "
                                                       "holds no value \\(type 0x02, 4 global"));
    for (int i = 0; i < 3; ++i) {
        p->poll();
        f.takeFrames();
    }
    f.sim()->setReplyFault(BrickSettings::ShortErrorReply);
    p->poll();
    f.takeFrames();
    QTest::qWait(20);
    QCOMPARE(touched.count(), 0);
    // A value again, then no value again: said once more.
    f.sim()->setReplyFault(BrickSettings::NoFault);
    f.sim()->setPortValue(0, 12.0f);
    p->poll();
    f.takeFrames();
    QTRY_COMPARE(touched.count(), 1);
    f.sim()->setReplyFault(BrickSettings::ErrorReply);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("holds no value \\(type 0x04"));
    p->poll();
    f.takeFrames();
    QTest::qWait(20);
}

void tst_Ev3Poller::resetClearsTheCount()
{
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    const quint16 id = quietInstance(f, Ev3MotorRotation::TypeId, {{"port", 3}});
    QVERIFY(id);
    QVERIFY(f.module->receiveValue(id, "reset", true));
    QCOMPARE(f.takeFrames(), QByteArrayList{"0a 00 00 00 80 00 00 b2 81 00 81 04"});
    // Only a change to true resets.
    QVERIFY(f.module->receiveValue(id, "reset", true));
    QVERIFY(f.module->receiveValue(id, "reset", false));
    QCOMPARE(f.takeFrames(), QByteArrayList{});
}

void tst_Ev3Poller::resetWhileDown()
{
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    const quint16 id = f.module->createComponent(Ev3MotorRotation::TypeId);
    QVERIFY(f.module->receiveValue(id, "timeout", 600000));
    QVERIFY(f.module->receiveValue(id, "reset", true));
    QVERIFY(f.startBrick());
    QVERIFY(f.waitForState(Ev3::Connected));
    QCOMPARE(f.takeFrames(), QByteArrayList{"0a 00 00 00 80 00 00 b2 81 00 81 01"});
}

QTEST_GUILESS_MAIN(tst_Ev3Poller)
#include "tst_ev3poller.moc"
