#include "bcisimulator.h"
#include "modulebaseqel.h"
#include "taliomconnector.h"
#include "taliomconnectorcomponent.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

class tst_TaliomConnectorComponent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void objects_data();
    void objects();
    void outputsAfterCreate();
    void stateTwice();
    void alphaAndBeta();
    void intervalReachesPoller();
    void recreateKeepsStateResetsTrigger();
    void intervalWithoutPoller();

private:
    quint16 create();
    TaliomConnectorComponent *component(quint16 id) const;
    // Aims the instance's poller at the simulator and makes it poll fast.
    void aim(quint16 id);
    template <typename T> static T value(const ComponentBase *c, const char *name)
    {
        return *static_cast<const T *>(c->object(QLatin1String(name))->readPointer);
    }

    std::unique_ptr<BciSimulator> sim;
    std::unique_ptr<ModuleBaseQel> module;
};

void tst_TaliomConnectorComponent::init()
{
    sim.reset(new BciSimulator);
    QVERIFY(sim->listen(0));
    sim->setCanned(bcisim::statePath, 200, R"({"state":"3"})");
    sim->setCanned(bcisim::rhythmPath, 200,
                   R"({"rhythms":[{"name":"alpha","value":55},{"name":"beta","value":20.6}]})");
    module.reset(new ModuleBaseQel(QStringLiteral("qzTaliom")));
    module->declareComponent(new TaliomConnectorComponent(nullptr));
}

void tst_TaliomConnectorComponent::cleanup()
{
    module.reset();
    sim.reset();
}

quint16 tst_TaliomConnectorComponent::create()
{
    return module->createComponent(0x77509821, QStringLiteral("bci"));
}

TaliomConnectorComponent *tst_TaliomConnectorComponent::component(quint16 id) const
{
    return qobject_cast<TaliomConnectorComponent *>(module->component(id));
}

void tst_TaliomConnectorComponent::aim(quint16 id)
{
    TaliomConnector *poller = component(id)->poller();
    QVERIFY(poller);
    poller->setServerPort(sim->port());
    poller->setRequestIntervalMs(20);
}

void tst_TaliomConnectorComponent::objects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("cyclic");
    QTest::newRow("state") << "state" << 0 << int(ObjectInfo::Output) << int(QMetaType::Float)
                           << true;
    QTest::newRow("stateTriggered")
        << "stateTriggered" << 1 << int(ObjectInfo::Output) << int(QMetaType::Float) << true;
    QTest::newRow("alpha") << "alpha" << 2 << int(ObjectInfo::Output) << int(QMetaType::Int)
                           << true;
    QTest::newRow("beta") << "beta" << 3 << int(ObjectInfo::Output) << int(QMetaType::Int) << true;
    QTest::newRow("interval") << "interval" << 4 << int(ObjectInfo::Setting) << int(QMetaType::Int)
                              << false;
}

void tst_TaliomConnectorComponent::objects()
{
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(int, kind);
    QFETCH(int, type);
    QFETCH(bool, cyclic);
    const ComponentBase *prototype = module->prototypes.value(0x77509821);
    QVERIFY(prototype);
    QCOMPARE(prototype->typeName, QStringLiteral("TaliomConnector"));
    QCOMPARE(prototype->description, QString());
    QCOMPARE(prototype->icon, QString());
    QCOMPARE(prototype->boundObjects().size(), 5);
    const ObjectInfo *object = prototype->object(name);
    QVERIFY(object);
    QCOMPARE(int(object->objectId), id);
    QCOMPARE(int(object->kind), kind);
    QCOMPARE(object->valueType(), type);
    QCOMPARE(object->outputCyclic(), cyclic);
    if (cyclic)
        QCOMPARE(object->outputPeriod(), 100);
}

void tst_TaliomConnectorComponent::outputsAfterCreate()
{
    const quint16 id = create();
    TaliomConnectorComponent *c = component(id);
    QVERIFY(c);
    QCOMPARE(value<float>(c, "state"), 0.0f);
    QCOMPARE(value<float>(c, "stateTriggered"), 1.0f);
    QCOMPARE(value<int>(c, "alpha"), 0);
    QCOMPARE(value<int>(c, "beta"), 0);
    QCOMPARE(value<int>(c, "interval"), 500);
    QVERIFY(c->poller());
    QCOMPARE(c->poller()->parent(), c);
    QCOMPARE(c->poller()->requestIntervalMs(), 500);
}

void tst_TaliomConnectorComponent::stateTwice()
{
    const quint16 id = create();
    aim(id);
    TaliomConnectorComponent *c = component(id);
    QTRY_COMPARE(value<float>(c, "state"), 3.0f);
    QCOMPARE(value<float>(c, "stateTriggered"), 3.0f);
    // The next reply, with the same state, writes both again.
    *static_cast<float *>(c->object(QStringLiteral("state"))->readPointer) = -1.0f;
    *static_cast<float *>(c->object(QStringLiteral("stateTriggered"))->readPointer) = -1.0f;
    QTRY_COMPARE(value<float>(c, "state"), 3.0f);
    QTRY_COMPARE(value<float>(c, "stateTriggered"), 3.0f);
}

void tst_TaliomConnectorComponent::alphaAndBeta()
{
    const quint16 id = create();
    QSignalSpy logged(component(id), &ComponentBase::logWritten);
    aim(id);
    TaliomConnectorComponent *c = component(id);
    QTRY_COMPARE(value<int>(c, "alpha"), 55);
    QCOMPARE(value<int>(c, "beta"), 20);
    // The poller's line that the server answers is the instance's, in the module's log.
    QCOMPARE(logged.count(), 1);
    QCOMPARE(logged.at(0).at(0).toString(),
             QStringLiteral("The BCI server at 127.0.0.1:%1 answers").arg(sim->port()));
}

void tst_TaliomConnectorComponent::intervalReachesPoller()
{
    quint16 id = create();
    QSignalSpy changed(component(id), &ComponentBase::objectChanged);
    QVERIFY(module->receiveValue(id, QStringLiteral("interval"), QVariant(2000)));
    QCOMPARE(component(id)->poller()->requestIntervalMs(), 2000);
    QCOMPARE(changed.count(), 0);

    module->destroyComponent(id);
    id = create();
    QCOMPARE(component(id)->poller()->requestIntervalMs(), 500);
    QTest::ignoreMessage(QtWarningMsg, "poll period 0 ms raised to 10 ms");
    QVERIFY(module->receiveValue(id, QStringLiteral("interval"), QVariant(0)));
    QTest::ignoreMessage(QtWarningMsg, "poll period -3 ms refused; keeping 10 ms");
    QVERIFY(module->receiveValue(id, QStringLiteral("interval"), QVariant(-3)));
    QCOMPARE(component(id)->poller()->requestIntervalMs(), 10);
}

void tst_TaliomConnectorComponent::recreateKeepsStateResetsTrigger()
{
    TaliomConnectorComponent c;
    c.onCreate();
    c.poller()->setServerPort(sim->port());
    c.poller()->setRequestIntervalMs(20);
    QTRY_COMPARE(value<float>(&c, "stateTriggered"), 3.0f);
    c.onDestroy();
    QVERIFY(!c.poller());
    QVERIFY(c.findChildren<TaliomConnector *>().isEmpty());
    c.onCreate();
    QCOMPARE(value<float>(&c, "state"), 3.0f);
    QCOMPARE(value<float>(&c, "stateTriggered"), 1.0f);
    QVERIFY(!c.poller()->isTaliomActive());
    c.onDestroy();
}

void tst_TaliomConnectorComponent::intervalWithoutPoller()
{
    TaliomConnectorComponent c;
    *static_cast<int *>(c.object(QStringLiteral("interval"))->writePointer) = 1500;
    c.objectChangeEvent(QStringLiteral("interval")); // no poller yet: kept only
    c.onCreate();
    QCOMPARE(c.poller()->requestIntervalMs(), 500);
    c.onDestroy();
    c.objectChangeEvent(QStringLiteral("interval")); // the poller is gone
    QVERIFY(!c.poller());
}

QTEST_GUILESS_MAIN(tst_TaliomConnectorComponent)
#include "tst_taliomconnectorcomponent.moc"
