// The EV3 module end to end against a brick that drops the connection again and again and
// answers with split, coalesced, truncated, failed and misaddressed replies. Four distance
// sensors read four ports at once; port p answers p * PortScale + n for its n-th read, so a
// value shows both where it belongs and whether one before it went missing.
#include "ev3brickfixture.h"
#include "ev3legocomponent.h"
#include "ev3sensordistance.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int Sensors = 4;
constexpr float PortScale = 1000000.0f;
constexpr int ScriptLength = 60000;

// The values that reached one instance, in order.
struct Received
{
    quint16 id = 0;
    int port = 0;
    QVector<float> values;

    // Reads that this port answered and that did not reach the instance, and values that
    // belong to another port.
    int gaps() const
    {
        int missing = 0;
        for (int i = 1; i < values.size(); ++i)
            missing += qMax(0, int(values[i] - values[i - 1]) - 1);
        return missing;
    }
    int foreign() const
    {
        int n = 0;
        for (float v : values)
            n += int(std::floor(v / PortScale)) != port;
        return n;
    }
};

} // namespace

class tst_Ev3Faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void dropsAndReconnects();
    void replyFaults_data();
    void replyFaults();

private:
    // Starts the brick with the port scripts and makes one polling sensor per port.
    bool startSensors();
    int totalValues() const;

    std::unique_ptr<Ev3BrickFixture> f;
    QVector<Received> received;
};

void tst_Ev3Faults::init()
{
    f = std::make_unique<Ev3BrickFixture>();
    received.clear();
}

void tst_Ev3Faults::cleanup()
{
    f.reset();
}

bool tst_Ev3Faults::startSensors()
{
    for (int port = 1; port <= Sensors; ++port) {
        QVector<float> script(ScriptLength);
        for (int n = 0; n < ScriptLength; ++n)
            script[n] = port * PortScale + n;
        f->sim()->setPortValues(port - 1, script);
    }
    if (!f->startBrick())
        return false;
    received.resize(Sensors);
    for (int i = 0; i < Sensors; ++i) {
        Received &r = received[i];
        r.port = i + 1;
        r.id = f->module->createComponent(Ev3SensorDistance::TypeId);
        auto *sensor = qobject_cast<Ev3LegoComponent *>(f->module->component(r.id));
        if (!sensor)
            return false;
        connect(sensor, &Ev3LegoComponent::readyResponse, this,
                [this, i](float v) { received[i].values.append(v); });
        f->module->receiveValue(r.id, QStringLiteral("port"), r.port);
        f->module->receiveValue(r.id, QStringLiteral("timeout"), 10);
    }
    return f->waitForState(Ev3::Connected);
}

int tst_Ev3Faults::totalValues() const
{
    int n = 0;
    for (const Received &r : received)
        n += r.values.size();
    return n;
}

void tst_Ev3Faults::dropsAndReconnects()
{
    // A few in the suite; bench/faults/run_faults.sh asks for 100.
    const int drops = qEnvironmentVariableIsSet("QZ_EV3_DROPS")
                          ? qEnvironmentVariableIntValue("QZ_EV3_DROPS")
                          : 5;
    // The brick closes every connection after this many frames, mid-stream.
    f->sim()->setCloseAfterFrames(60);
    QVERIFY(startSensors());

    QElapsedTimer clock;
    clock.start();
    qint64 droppedAt = -1;
    QVector<qint64> searchDelays;
    int reconnects = 0;
    // Cuts the handler when the test ends: the link still changes state as the module goes.
    QObject scope;
    connect(f->link(), &Ev3::connectionStateChanged, &scope, [&] {
        switch (f->link()->connectionState()) {
        case Ev3::Connected:
            ++reconnects;
            break;
        case Ev3::Searching:
            if (droppedAt >= 0)
                searchDelays.append(clock.elapsed() - droppedAt);
            droppedAt = -1;
            break;
        case Ev3::Connecting:
            // On the way up again, not down: the drop is the next state below Connected.
            break;
        default:
            if (droppedAt < 0)
                droppedAt = clock.elapsed();
            break;
        }
    });

    for (int i = 0; i < drops; ++i) {
        const int valuesBefore = totalValues();
        QVERIFY2(QTest::qWaitFor([&] { return reconnects > i; }, 5000),
                 qPrintable(QStringLiteral("no reconnect after drop %1: link %2, brick %3 "
                                           "connections, client %4, %5 discovery answers")
                                .arg(i + 1)
                                .arg(QMetaEnum::fromType<Ev3::ConnectionState>().valueToKey(
                                    f->link()->connectionState()))
                                .arg(f->sim()->record().connectionCount)
                                .arg(f->sim()->record().clientConnected)
                                .arg(f->sim()->record().discoveryAnswers)));
        // Replies flow again on the new connection.
        QVERIFY(QTest::qWaitFor([&] { return totalValues() > valuesBefore; }, 2000));
    }
    QCOMPARE(searchDelays.size(), drops);
    if (!searchDelays.isEmpty())
        qInfo("%d drops, Searching again %lld to %lld ms after each, %d replies delivered", drops,
              *std::min_element(searchDelays.begin(), searchDelays.end()),
              *std::max_element(searchDelays.begin(), searchDelays.end()), totalValues());
    for (qint64 delay : qAsConst(searchDelays)) {
        QVERIFY2(delay >= Ev3LegoModule::RestartDelayMs - 50 && delay < 2500,
                 qPrintable(QStringLiteral("Searching %1 ms after the drop").arg(delay)));
    }
    for (const Received &r : qAsConst(received)) {
        QVERIFY(!r.values.isEmpty());
        QCOMPARE(r.values.first(), r.port * PortScale);
        QCOMPARE(r.foreign(), 0);
        QCOMPARE(r.gaps(), 0);
    }
    QCOMPARE(f->sim()->record().connectionCount, drops + 1);
}

void tst_Ev3Faults::replyFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("split");
    QTest::addColumn<int>("coalesce");
    QTest::addColumn<bool>("valuesDuringFault");

    QTest::newRow("each reply in two writes") << int(BrickSettings::NoFault) << true << 0 << true;
    QTest::newRow("three replies in one write")
        << int(BrickSettings::NoFault) << false << 3 << true;
    QTest::newRow("split and coalesced") << int(BrickSettings::NoFault) << true << 5 << true;
    QTest::newRow("unknown counter") << int(BrickSettings::UnknownCounter) << false << 0 << false;
    QTest::newRow("error reply") << int(BrickSettings::ErrorReply) << false << 0 << false;
    QTest::newRow("short error reply")
        << int(BrickSettings::ShortErrorReply) << false << 0 << false;
    QTest::newRow("truncated") << int(BrickSettings::TruncatedReply) << false << 0 << false;
    QTest::newRow("truncated, three in one write")
        << int(BrickSettings::TruncatedReply) << false << 3 << false;
}

void tst_Ev3Faults::replyFaults()
{
    QFETCH(int, fault);
    QFETCH(bool, split);
    QFETCH(int, coalesce);
    QFETCH(bool, valuesDuringFault);

    QVERIFY(startSensors());
    QVERIFY(QTest::qWaitFor([&] { return totalValues() >= 20; }, 2000));

    f->sim()->setReplyFault(BrickSettings::ReplyFault(fault));
    f->sim()->setSplitReplies(split);
    f->sim()->setCoalesceReplies(coalesce);
    // Replies to frames that the brick had before the fault go out as they were.
    QTest::qWait(100);
    const int beforeFault = totalValues();
    QTest::qWait(300);
    const int duringFault = totalValues() - beforeFault;
    QVector<int> atFaultEnd;
    for (const Received &r : qAsConst(received))
        atFaultEnd.append(r.values.size());

    f->sim()->setReplyFault(BrickSettings::NoFault);
    f->sim()->setSplitReplies(false);
    f->sim()->setCoalesceReplies(0);
    // Replies written before the fault ended may still be on their way; after that every
    // instance reads its own port again.
    QTest::qWait(200);
    QVector<int> marks;
    for (const Received &r : qAsConst(received))
        marks.append(r.values.size());
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < Sensors; ++i)
                if (received[i].values.size() < marks[i] + 10)
                    return false;
            return true;
        },
        3000));

    QCOMPARE(f->link()->connectionState(), Ev3::Connected);
    QCOMPARE(f->sim()->record().connectionCount, 1);
    // While replies are truncated the stream cannot be framed reliably (the protocol has no
    // marker to resynchronise on): a value read across two replies may reach the instance that
    // asked. For them only the recovery is checked.
    if (valuesDuringFault) {
        QVERIFY(duringFault > 0);
        // Nothing lost and nothing misdelivered, however the replies were cut.
        // (Up to the end of the fault: the brick forgets replies that it holds back for
        // coalescing when coalescing is turned off.)
        for (const Received &r : qAsConst(received)) {
            Received upToEnd = r;
            upToEnd.values.resize(atFaultEnd[r.port - 1]);
            QCOMPARE(upToEnd.foreign(), 0);
            QCOMPARE(upToEnd.gaps(), 0);
        }
    } else if (fault != BrickSettings::TruncatedReply) {
        QCOMPARE(duringFault, 0);
    }
    for (const Received &r : qAsConst(received)) {
        const QVector<float> after = r.values.mid(marks[r.port - 1]);
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(int(std::floor(after[i] / PortScale)), r.port);
            if (i > 0)
                QCOMPARE(after[i], after[i - 1] + 1);
        }
    }
}

QTEST_GUILESS_MAIN(tst_Ev3Faults)
#include "tst_ev3faults.moc"
