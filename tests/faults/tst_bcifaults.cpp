// The qzTaliom module end to end against a BCI server that hangs, fails, closes its
// connections and sends huge or broken bodies, each time followed by a return to normal
// answers: the component's outputs hold or take what the bodies say, the poller's activity
// follows the server, and it recovers.
#include "bcisimulator.h"
#include "qztaliom.h"
#include "taliomconnector.h"
#include "taliomconnectorcomponent.h"

#include <QtTest>

#include <memory>

namespace {

constexpr int PollMs = 50;

enum class Expect {
    Inactive,   // every request fails: the poller goes inactive and the values stay
    StateZero,  // bodies that read as empty documents: still active, the state reads 0
    AlphaBeta99 // a body that says alpha and beta are 99
};

} // namespace

Q_DECLARE_METATYPE(Expect)

class tst_BciFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void faultAndRecovery_data();
    void faultAndRecovery();

private:
    template <typename T> T output(const char *name) const
    {
        const ObjectInfo *info = component->object(QLatin1String(name));
        return *static_cast<const T *>(info->readPointer);
    }

    std::unique_ptr<BciSimulator> sim;
    std::unique_ptr<qzTaliom> module;
    TaliomConnectorComponent *component = nullptr; // owned by module
};

void tst_BciFaults::init()
{
    sim = std::make_unique<BciSimulator>();
    QVERIFY(sim->listen(0));
    // A point of the script where the state is 2 and alpha and beta are well above 0.
    sim->setScriptOffsetMs(9000);
    module = std::make_unique<qzTaliom>();
    const quint16 id = module->createComponent(0x77509821);
    component = qobject_cast<TaliomConnectorComponent *>(module->component(id));
    QVERIFY(component);
    component->poller()->setServerPort(sim->port());
    QVERIFY(module->receiveValue(id, QStringLiteral("interval"), PollMs));
}

void tst_BciFaults::cleanup()
{
    module.reset();
    sim.reset();
}

void tst_BciFaults::faultAndRecovery_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("body"); // canned for both paths when not empty
    QTest::addColumn<Expect>("expect");

    QTest::newRow("server hangs") << "hang" << QByteArray() << Expect::Inactive;
    QTest::newRow("HTTP 500") << "error" << QByteArray() << Expect::Inactive;
    QTest::newRow("connection closed") << "close" << QByteArray() << Expect::Inactive;
    QTest::newRow("body cut in the middle") << "cut" << QByteArray() << Expect::Inactive;
    QTest::newRow("not JSON") << "script" << QByteArray("<html>busy</html>") << Expect::StateZero;
    QTest::newRow("JSON cut short")
        << "script" << QByteArray("{\"state\":\"1\",\"rhythms\":[{\"name\":\"al")
        << Expect::StateZero;
    QTest::newRow("binary with zero bytes")
        << "script" << QByteArray("\x00\xff\xfe{\"state\":\"3\"}", 16) << Expect::StateZero;
    QTest::newRow("wrong types") << "script"
                                 << QByteArray("{\"state\":3,\"rhythms\":{\"name\":\"alpha\"}}")
                                 << Expect::StateZero;
    // Rhythm lists of every size up to a body of `bytes`, ending in alpha and beta at 99.
    auto longBody = [](int bytes) -> QByteArray {
        QByteArray body = "{\"state\":\"1\",\"rhythms\":[";
        // Each += below reserves exactly what it needs: without room made here first, every
        // one would copy the whole body.
        body.reserve(bytes + 64);
        const QByteArray end =
            "{\"name\":\"alpha\",\"value\":99},{\"name\":\"beta\",\"value\":99}]}";
        for (int i = 0; body.size() + end.size() + 32 < bytes; ++i)
            body += "{\"name\":\"r" + QByteArray::number(i) + "\",\"value\":1},";
        return body + end;
    };
    QTest::newRow("body just under the limit")
        << "script" << longBody(int(taliom::maxBodyBytes)) << Expect::AlphaBeta99;
    QTest::newRow("16 MB body") << "script" << longBody(16 * 1024 * 1024) << Expect::Inactive;
}

void tst_BciFaults::faultAndRecovery()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, body);
    QFETCH(Expect, expect);

    TaliomConnector *poller = component->poller();
    QTRY_VERIFY_WITH_TIMEOUT(poller->isTaliomActive() && output<int>("alpha") > 0, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(output<float>("state"), 2.0f, 3000);
    const int alpha = output<int>("alpha");
    const int beta = output<int>("beta");
    // The script's values move slowly; freeze them so that "unchanged" can be checked.
    sim->setCanned(QLatin1String(bcisim::rhythmPath), 200, bcisim::rhythmBody(alpha, beta));

    BciSimulator::Mode faultMode;
    QVERIFY(BciSimulator::modeFromName(mode, faultMode));
    sim->setMode(faultMode);
    if (!body.isEmpty()) {
        sim->setCanned(QLatin1String(bcisim::statePath), 200, body);
        sim->setCanned(QLatin1String(bcisim::rhythmPath), 200, body);
    } else {
        sim->clearCanned();
    }
    const quint64 requestsAtFault = sim->totalRequests();

    switch (expect) {
    case Expect::Inactive:
        QTRY_VERIFY_WITH_TIMEOUT(!poller->isTaliomActive(), 5000);
        QCOMPARE(output<int>("alpha"), alpha);
        QCOMPARE(output<int>("beta"), beta);
        QCOMPARE(output<float>("state"), 2.0f);
        break;
    case Expect::StateZero:
        QTRY_COMPARE_WITH_TIMEOUT(output<float>("state"), 0.0f, 3000);
        QVERIFY(poller->isTaliomActive());
        QCOMPARE(output<int>("alpha"), alpha);
        QCOMPARE(output<int>("beta"), beta);
        break;
    case Expect::AlphaBeta99:
        QTRY_COMPARE_WITH_TIMEOUT(output<int>("alpha"), 99, 3000);
        QCOMPARE(output<int>("beta"), 99);
        QTRY_COMPARE_WITH_TIMEOUT(output<float>("state"), 1.0f, 3000);
        break;
    }
    QVERIFY(sim->totalRequests() > requestsAtFault);
    // However long the fault, what is in flight stays bounded by the request timeout.
    QVERIFY(poller->pendingReplyCount() <= 2 * (taliom::requestTimeoutMs(PollMs) / PollMs + 1));

    sim->setMode(BciSimulator::Mode::Script);
    sim->setCanned(QLatin1String(bcisim::statePath), 200, bcisim::stateBody(3));
    sim->setCanned(QLatin1String(bcisim::rhythmPath), 200, bcisim::rhythmBody(alpha + 1, beta + 1));
    QTRY_VERIFY_WITH_TIMEOUT(poller->isTaliomActive(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(output<float>("state"), 3.0f, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(output<int>("alpha"), alpha + 1, 5000);
    QCOMPARE(output<int>("beta"), beta + 1);
}

QTEST_GUILESS_MAIN(tst_BciFaults)
#include "tst_bcifaults.moc"
