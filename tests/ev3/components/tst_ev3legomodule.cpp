#include "ev3brickfixture.h"
#include "ev3legocomponent.h"
#include "ev3legomodule.h"
#include "ev3motor.h"
#include "ev3sensorcolor.h"
#include "ev3sensordistance.h"

#include <QPluginLoader>
#include <QtTest>

class tst_Ev3LegoModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kinds();
    void interfaceCast();
    void plugin();
    void noSearchBeforeFirstInstance();
    void secondInstanceStartsNothing();
    void dispatch();
    void unknownCounterDropped();
    void searchAgainAfterRemoteClose();
    void restartTimerDiesWithModule();
    void destroyedModuleStopsMotor();
    void hostEndStopsEveryMotor();
    void silentBrickFoundAgain();
    void beaconsWhileConnectedChangeNothing();
};

namespace {

} // namespace

void tst_Ev3LegoModule::kinds()
{
    Ev3LegoModule module;
    QCOMPARE(module.name(), QString("Ev3LegoModule"));
    QVERIFY(module.icon().isEmpty());
    QCOMPARE(module.serverIp(), QString("127.0.0.1"));
    QCOMPARE(module.serverPort(), QString("8080"));
    // The first seven as they always were, then the later kinds with ids of their own range.
    const QList<quint32> ids{0xBD922121, 0x4ABB9221, 0xAABB9221, 0x4BB1A221, 0x4ACB9521, 0x48BB9131,
                             0x3D912121, 0xE7C01001, 0xE7C01002, 0xE7C01003, 0xE7C01004};
    const QStringList classes{"Ev3Motor",
                              "Ev3SensorDistance",
                              "Ev3SensorColor",
                              "Ev3SensorButton",
                              "Ev3SensorClickCounter",
                              "Ev3SensorRemote",
                              "Ev3Sound",
                              "Ev3GyroSensor",
                              "Ev3LightSensor",
                              "Ev3MotorRotation",
                              "Ev3Battery"};
    const QStringList names{
        "Ev3MotorControl",       "Ev3DistanceSensor", "Ev3ColorSensor", "Ev3ButtonSensor",
        "Ev3ClickCounterSensor", "Ev3RemoteSensor",   "Ev3Sound",       "Ev3GyroSensor",
        "Ev3LightSensor",        "Ev3MotorRotation",  "Ev3Battery"};
    QCOMPARE(module.typeIds, ids);
    // No two kinds share an id (the framework finds a kind by it).
    QSet<quint32> distinct;
    for (quint32 id : ids)
        distinct.insert(id);
    QCOMPARE(distinct.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        auto *prototype = qobject_cast<Ev3LegoComponent *>(module.prototypes.value(ids.at(i)));
        QVERIFY(prototype);
        QCOMPARE(QString::fromLatin1(prototype->metaObject()->className()), classes.at(i));
        QCOMPARE(prototype->typeName, names.at(i));
        QVERIFY(prototype->icon.isEmpty());
        QVERIFY(prototype->description.isEmpty());
        QVERIFY(!prototype->parent());
        QVERIFY(!prototype->ev3);
    }
}

void tst_Ev3LegoModule::interfaceCast()
{
    Ev3LegoModule module;
    QCOMPARE(module.qt_metacast("qz.ModuleBaseLibQel/1.0"),
             static_cast<void *>(static_cast<ModuleBaseAppQel *>(&module)));
    QCOMPARE(module.qt_metacast("Ev3LegoModule"), static_cast<void *>(&module));
    QCOMPARE(qobject_cast<ModuleBaseAppQel *>(&module), &module);
    QVERIFY(!module.qt_metacast("qz.SomethingElse/1.0"));
}

void tst_Ev3LegoModule::plugin()
{
    QPluginLoader loader(QStringLiteral(EV3MODULE_FILE));
    const QJsonObject meta = loader.metaData();
    QCOMPARE(meta.value("IID").toString(), QString("kemro.Qt.qzPlugin"));
    QCOMPARE(meta.value("className").toString(), QString("Ev3LegoModule"));
    QObject *first = loader.instance();
    QVERIFY2(first, qPrintable(loader.errorString()));
    QCOMPARE(loader.instance(), first);
    auto *module = qobject_cast<ModuleBaseAppQel *>(first);
    QVERIFY(module);
    QCOMPARE(module->name(), QString("Ev3LegoModule"));
    QCOMPARE(module->typeIds.size(), 11);
    // The entry makes a new module once the old one is gone.
    delete first;
    QObject *second = loader.instance();
    QVERIFY(second);
    QVERIFY(qobject_cast<ModuleBaseAppQel *>(second));
    delete second;
}

void tst_Ev3LegoModule::noSearchBeforeFirstInstance()
{
    Ev3LegoModule module;
    QSignalSpy changes(module.link(), &Ev3::connectionStateChanged);
    QCOMPARE(module.link()->connectionState(), Ev3::Disconnected);
    QTest::qWait(50);
    QCOMPARE(changes.count(), 0);
    const quint16 id = module.createComponent(Ev3SensorDistance::TypeId);
    QCOMPARE(module.link()->connectionState(), Ev3::Searching);
    auto *sensor = qobject_cast<Ev3LegoComponent *>(module.component(id));
    QCOMPARE(sensor->ev3, module.link());
}

void tst_Ev3LegoModule::secondInstanceStartsNothing()
{
    Ev3BrickFixture f;
    const quint16 first = f.module->createComponent(Ev3SensorColor::TypeId);
    QCOMPARE(f.link()->connectionState(), Ev3::Searching);
    QSignalSpy changes(f.link(), &Ev3::connectionStateChanged);
    const quint16 second = f.module->createComponent(Ev3Motor::TypeId);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(qobject_cast<Ev3LegoComponent *>(f.module->component(second))->ev3, f.link());

    QVERIFY(f.startBrick());
    QVERIFY(f.waitForState(Ev3::Connected));
    changes.clear();
    const quint16 third = f.module->createComponent(Ev3SensorDistance::TypeId);
    QCOMPARE(f.link()->connectionState(), Ev3::Connected);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(qobject_cast<Ev3LegoComponent *>(f.module->component(third))->ev3, f.link());
    QCOMPARE(f.sim()->record().connectionCount, 1);
    QVERIFY(first != second && second != third);
}

void tst_Ev3LegoModule::dispatch()
{
    Ev3LegoModule module;
    const quint16 sensorId = module.createComponent(Ev3SensorDistance::TypeId);
    const quint16 motorId = module.createComponent(Ev3Motor::TypeId);
    const quint16 goneId = module.createComponent(Ev3SensorColor::TypeId);
    auto *sensor = qobject_cast<Ev3LegoComponent *>(module.component(sensorId));
    auto *motor = qobject_cast<Ev3Motor *>(module.component(motorId));
    QSignalSpy toSensor(sensor, &Ev3LegoComponent::readyResponse);
    QSignalSpy toMotor(motor, &Ev3LegoComponent::readyResponse);
    QSignalSpy touched(sensor, &ComponentBase::outputTouched);
    module.destroyComponent(goneId);

    // The link's signal as a reply raises it; the dispatch is synchronous.
    Q_EMIT module.link()->readyRead(sensorId, 12.5f);
    QCOMPARE(toSensor.count(), 1);
    QCOMPARE(toSensor.at(0).at(0).toFloat(), 12.5f);
    QCOMPARE(touched.count(), 1);

    Q_EMIT module.link()->readyRead(motorId, 40.0f);
    QCOMPARE(toMotor.count(), 1);
    QCOMPARE(motor->property("power").toInt(), 0);

    Q_EMIT module.link()->readyRead(goneId, 1.0f);
    Q_EMIT module.link()->readyRead(0x7777, 1.0f);
    Q_EMIT module.link()->readyRead(0, 1.0f);
    QCOMPARE(toSensor.count(), 1);
    QCOMPARE(toMotor.count(), 1);
}

void tst_Ev3LegoModule::unknownCounterDropped()
{
    Ev3BrickFixture f;
    f.sim()->setReplyFault(BrickSettings::UnknownCounter);
    const quint16 id = f.createConnected(Ev3SensorDistance::TypeId);
    QVERIFY(id);
    QVERIFY(f.module->receiveValue(id, "timeout", 10));
    QSignalSpy replies(qobject_cast<Ev3LegoComponent *>(f.module->component(id)),
                       &Ev3LegoComponent::readyResponse);
    QVERIFY(f.brick.waitForFrames(5));
    f.takeFrames(); // every reply to those reads has come back too
    QCOMPARE(replies.count(), 0);
}

void tst_Ev3LegoModule::searchAgainAfterRemoteClose()
{
    // Before the fixture: the link's last state changes, as it goes, still reach the handler.
    QStringList states;
    QElapsedTimer clock;
    qint64 leftConnected = -1;
    qint64 searching = -1;
    Ev3BrickFixture f;
    QVERIFY(f.createConnected(Ev3Motor::TypeId));
    connect(f.link(), &Ev3::connectionStateChanged, this, [&] {
        const Ev3::ConnectionState s = f.link()->connectionState();
        states << QString::fromLatin1(QMetaEnum::fromType<Ev3::ConnectionState>().valueToKey(s));
        if (leftConnected < 0)
            leftConnected = clock.elapsed();
        if (s == Ev3::Searching && searching < 0)
            searching = clock.elapsed();
    });
    clock.start();
    f.brick.closeConnection();
    QVERIFY(QTest::qWaitFor([&] { return searching >= 0; }, 5000));
    QCOMPARE(states.mid(0, 3), QStringList({"Disconnecting", "Disconnected", "Searching"}));
    const qint64 delay = searching - leftConnected;
    QVERIFY2(delay >= 900 && delay < 3000, qPrintable(QString::number(delay)));
    // The brick keeps announcing itself, so the new search finds it.
    QVERIFY(f.waitForState(Ev3::Connected));
    QCOMPARE(f.sim()->record().connectionCount, 2);
}

void tst_Ev3LegoModule::restartTimerDiesWithModule()
{
    Ev3BrickFixture f;
    QVERIFY(f.createConnected(Ev3Motor::TypeId));
    f.brick.closeConnection();
    QVERIFY(f.waitForState(Ev3::Disconnected));
    // Restart timers are pending; they must not reach a module or a link that is gone.
    f.module.reset();
    QTest::qWait(1300);
}

void tst_Ev3LegoModule::destroyedModuleStopsMotor()
{
    Ev3BrickFixture f;
    const quint16 id = f.createConnected(Ev3Motor::TypeId);
    QVERIFY(id);
    QVERIFY(f.module->receiveValue(id, "inValue", 40.0f));
    QTRY_VERIFY(f.brickFrames().size() >= 2);
    f.module.reset();
    QTRY_VERIFY(f.brickFrames().size() >= 4);
    const QList<QByteArray> frames = f.brickFrames();
    QCOMPARE(frames.at(2).toHex(' '),
             QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 00")
                 .toHex(' '));
    QCOMPARE(frames.at(3).toHex(' '),
             QByteArray::fromHex("0C 00 00 00 80 00 00 A3 81 00 81 01 81 01").toHex(' '));
}

void tst_Ev3LegoModule::hostEndStopsEveryMotor()
{
    // The host unloads the plug-in after its event loop has returned: nothing runs the
    // sockets any more, yet every running motor must get power 0 and stop.
    Ev3BrickFixture f;
    const quint16 a = f.createConnected(Ev3Motor::TypeId);
    QVERIFY(a);
    const quint16 bc = f.module->createComponent(Ev3Motor::TypeId);
    const quint16 idle = f.module->createComponent(Ev3Motor::TypeId);
    QVERIFY(f.module->receiveValue(bc, "portA", false));
    QVERIFY(f.module->receiveValue(bc, "portB", true));
    QVERIFY(f.module->receiveValue(bc, "portC", true));
    QVERIFY(f.module->receiveValue(idle, "portD", true));
    QVERIFY(f.module->receiveValue(a, "inValue", 40.0f));
    QVERIFY(f.module->receiveValue(bc, "inValue", -30.0f));
    QCOMPARE(f.takeFrames().size(), 4);

    f.module.reset();
    // Waits without an event loop of this thread; the brick runs in its own.
    QDeadlineTimer deadline(3000);
    while (f.sim()->record().frameCount < 4 && !deadline.hasExpired())
        QThread::msleep(5);
    QCOMPARE(Ev3BrickFixture::hex(f.sim()->record().frames),
             QByteArrayList({"13 00 00 00 80 00 00 a7 81 00 81 01 81 ff a4 81 00 81 01 81 00",
                             "0c 00 00 00 80 00 00 a3 81 00 81 01 81 01",
                             "13 00 00 00 80 00 00 a7 81 00 81 06 81 ff a4 81 00 81 06 81 00",
                             "0c 00 00 00 80 00 00 a3 81 00 81 06 81 01"}));
}

void tst_Ev3LegoModule::silentBrickFoundAgain()
{
    // A brick that stops answering (out of Wi-Fi range) is given up and found again.
    Ev3BrickFixture f;
    f.sim()->setReplyFault(BrickSettings::HoldReplies);
    QStringList errors;
    connect(f.link(), &Ev3::errorChanged, this, [&] { errors << f.link()->error(); });
    QVERIFY(f.createConnected(Ev3SensorDistance::TypeId));
    QVERIFY(QTest::qWaitFor([&] { return f.sim()->record().connectionCount == 2; },
                            Ev3::ReplyTimeoutMs + Ev3LegoModule::RestartDelayMs + 3000));
    QVERIFY(errors.contains(QStringLiteral("Ev3 stopped answering.")));
    // It answers again: the new connection stays, the error goes.
    f.sim()->setReplyFault(BrickSettings::NoFault);
    QVERIFY(f.waitForState(Ev3::Connected));
    QTRY_VERIFY(f.link()->error().isEmpty());
}

void tst_Ev3LegoModule::beaconsWhileConnectedChangeNothing()
{
    // Firmware 1.04 keeps announcing itself while connected.
    Ev3BrickFixture f;
    f.sim()->setBeaconWhileConnected(true);
    f.sim()->setPortValue(0, 7.0f);
    const quint16 id = f.createConnected(Ev3SensorDistance::TypeId);
    QVERIFY(id);
    QTest::qWait(1000);
    QCOMPARE(f.link()->connectionState(), Ev3::Connected);
    QCOMPARE(f.sim()->record().connectionCount, 1);
    QVERIFY(f.link()->error().isEmpty());
    QCOMPARE(f.value<float>(id, "distance"), 7.0f);
}

QTEST_GUILESS_MAIN(tst_Ev3LegoModule)
#include "tst_ev3legomodule.moc"
