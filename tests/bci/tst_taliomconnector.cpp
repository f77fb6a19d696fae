#include "bcisimulator.h"
#include "taliomconnector.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <memory>

class tst_TaliomConnector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void urls();
    void bodyText_data();
    void bodyText();
    void readState_data();
    void readState();
    void readRhythms_data();
    void readRhythms();
    void periods_data();
    void periods();
    void requestTimeout_data();
    void requestTimeout();
    void transferCompleted_data();
    void transferCompleted();

    void wholeBodies_data();
    void wholeBodies();
    void stateReplies();
    void rhythmReply();
    void noRequestBeforeFirstTimeout();
    void failureAllowance();
    void serverLines();
    void bodyAndFailure();
    void notInBciRhythmLeavesAllowance();
    void notInBciStateCountsAsGood();
    void splitBodyIsOneBody();
    void cutBodyIsAFailure();
    void hangingServerStaysBounded();
    void requestInterval();
    void degeneratePeriodsLogged();
    void destructionWithPendingReplies();

private:
    // A poller aimed at the simulator, polling fast so that tests stay short.
    std::unique_ptr<TaliomConnector> makePoller(int periodMs = 50);
    // A log of the poller's signals in the order they came.
    void record(TaliomConnector *poller);

    std::unique_ptr<BciSimulator> sim;
    QStringList events;
};

void tst_TaliomConnector::init()
{
    sim.reset(new BciSimulator);
    QVERIFY(sim->listen(0));
    events.clear();
}

void tst_TaliomConnector::cleanup()
{
    sim.reset();
}

std::unique_ptr<TaliomConnector> tst_TaliomConnector::makePoller(int periodMs)
{
    std::unique_ptr<TaliomConnector> poller(new TaliomConnector);
    poller->setServerPort(sim->port());
    poller->setRequestIntervalMs(periodMs);
    record(poller.get());
    return poller;
}

void tst_TaliomConnector::record(TaliomConnector *poller)
{
    connect(poller, &TaliomConnector::taliomActive, this,
            [this](bool a) { events << QStringLiteral("active %1").arg(a); });
    connect(poller, &TaliomConnector::mentalState, this,
            [this](int s) { events << QStringLiteral("state %1").arg(s); });
    connect(poller, &TaliomConnector::mentalStateTriggered, this,
            [this](int s) { events << QStringLiteral("triggered %1").arg(s); });
    connect(poller, &TaliomConnector::newRhythmValue, this, [this](const QString &n, int v) {
        events << QStringLiteral("rhythm %1 %2").arg(n).arg(v);
    });
    connect(poller, &TaliomConnector::newAlphaValue, this,
            [this](int v) { events << QStringLiteral("alpha %1").arg(v); });
    connect(poller, &TaliomConnector::newBetaValue, this,
            [this](int v) { events << QStringLiteral("beta %1").arg(v); });
}

void tst_TaliomConnector::urls()
{
    QCOMPARE(taliom::stateUrl(QStringLiteral("127.0.0.1")).toString(),
             QStringLiteral("http://127.0.0.1:336/getlaststate"));
    QCOMPARE(taliom::rhythmUrl(QStringLiteral("127.0.0.1")).toString(),
             QStringLiteral("http://127.0.0.1:336/getlastrhythm"));
    // A port set for a simulator.
    QCOMPARE(taliom::stateUrl(QStringLiteral("127.0.0.1"), 40123).toString(),
             QStringLiteral("http://127.0.0.1:40123/getlaststate"));
    // An address holding "%2" stays a bad address; the port is not put into it.
    QVERIFY(!taliom::rhythmUrl(QStringLiteral("host%2"), 40123).isValid());
}

void tst_TaliomConnector::bodyText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray("Taliom is not in BCI mode")
                           << QStringLiteral("Taliom is not in BCI mode");
    QTest::newRow("utf-8") << QByteArray("\xd0\xb0\xce\xb2") << QString::fromUtf8("аβ");
    QTest::newRow("cut at NUL") << QByteArray("Taliom is not in BCI mode\0tail", 30)
                                << QStringLiteral("Taliom is not in BCI mode");
    QTest::newRow("NUL first") << QByteArray("\0{}", 3) << QString();
    QTest::newRow("invalid utf-8 replaced")
        << QByteArray("a\xff"
                      "b")
        << QStringLiteral("a") + QChar(QChar::ReplacementCharacter) + "b";
}

void tst_TaliomConnector::bodyText()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QCOMPARE(taliom::bodyText(body), text);
}

void tst_TaliomConnector::readState_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("state");
    QTest::newRow("string") << QByteArray(R"({"state":"3"})") << 3;
    QTest::newRow("string zero") << QByteArray(R"({"state":"0"})") << 0;
    QTest::newRow("negative string") << QByteArray(R"({"state":"-2"})") << -2;
    QTest::newRow("number") << QByteArray(R"({"state":3})") << 0;
    QTest::newRow("bool") << QByteArray(R"({"state":true})") << 0;
    QTest::newRow("not decimal") << QByteArray(R"({"state":"3a"})") << 0;
    QTest::newRow("hex text") << QByteArray(R"({"state":"0x10"})") << 0;
    QTest::newRow("fraction text") << QByteArray(R"({"state":"2.5"})") << 0;
    QTest::newRow("beyond int") << QByteArray(R"({"state":"99999999999"})") << 0;
    QTest::newRow("missing key") << QByteArray(R"({"mood":"3"})") << 0;
    QTest::newRow("top-level array") << QByteArray(R"([{"state":"3"}])") << 0;
    QTest::newRow("not json") << QByteArray("state=3") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("tail after NUL ignored") << QByteArray("{\"state\":\"4\"}\0junk", 18) << 4;
    QTest::newRow("NUL inside breaks document") << QByteArray("{\"sta\0te\":\"4\"}", 14) << 0;
    QTest::newRow("invalid utf-8 elsewhere")
        << QByteArray("{\"note\":\"\xc3\x28\",\"state\":\"7\"}") << 7;
}

void tst_TaliomConnector::readState()
{
    QFETCH(QByteArray, body);
    QFETCH(int, state);
    QCOMPARE(taliom::readState(taliom::bodyObject(taliom::bodyText(body))), state);
}

void tst_TaliomConnector::readRhythms_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("values");
    QTest::newRow("alpha beta theta")
        << QByteArray(R"({"rhythms":[{"name":"alpha","value":42.9},)"
                      R"({"name":"beta","value":17.2},{"name":"theta","value":5}]})")
        << QStringList{"alpha", "beta", "theta"} << QList<int>{42, 17, 5};
    QTest::newRow("toward zero") << QByteArray(R"({"rhythms":[{"name":"x","value":-3.7}]})")
                                 << QStringList{"x"} << QList<int>{-3};
    QTest::newRow("saturates") << QByteArray(R"({"rhythms":[{"name":"a","value":1e20},)"
                                             R"({"name":"b","value":-1e20}]})")
                               << QStringList{"a", "b"} << QList<int>{INT_MAX, INT_MIN};
    QTest::newRow("value as text") << QByteArray(R"({"rhythms":[{"name":"alpha","value":"42"}]})")
                                   << QStringList{"alpha"} << QList<int>{0};
    QTest::newRow("name not text")
        << QByteArray(R"({"rhythms":[{"name":7,"value":1}]})") << QStringList{""} << QList<int>{1};
    QTest::newRow("element not object") << QByteArray(R"({"rhythms":[3,{"name":"beta"}]})")
                                        << QStringList{"", "beta"} << QList<int>{0, 0};
    QTest::newRow("empty array") << QByteArray(R"({"rhythms":[]})") << QStringList()
                                 << QList<int>();
    QTest::newRow("not an array") << QByteArray(R"({"rhythms":{"name":"alpha","value":1}})")
                                  << QStringList() << QList<int>();
    QTest::newRow("missing key") << QByteArray(R"({"state":"1"})") << QStringList() << QList<int>();
    QTest::newRow("top-level array")
        << QByteArray(R"([{"name":"alpha","value":1}])") << QStringList() << QList<int>();
}

void tst_TaliomConnector::readRhythms()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, values);
    const QVector<taliom::Rhythm> rhythms =
        taliom::readRhythms(taliom::bodyObject(taliom::bodyText(body)));
    QStringList gotNames;
    QList<int> gotValues;
    for (const taliom::Rhythm &r : rhythms) {
        gotNames << r.name;
        gotValues << r.value;
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotValues, values);
}

void tst_TaliomConnector::periods_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("effective");
    QTest::newRow("normal") << 500 << 500;
    QTest::newRow("floor itself") << 10 << 10;
    QTest::newRow("below floor") << 3 << 10;
    QTest::newRow("zero") << 0 << 10;
    QTest::newRow("negative refused") << -1 << -1;
    QTest::newRow("most negative refused") << INT_MIN << -1;
}

void tst_TaliomConnector::periods()
{
    QFETCH(int, requested);
    QFETCH(int, effective);
    QCOMPARE(taliom::effectivePeriod(requested), effective);
}

void tst_TaliomConnector::requestTimeout_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("timeout");
    QTest::newRow("floor period") << 10 << 1000;
    QTest::newRow("start period") << 500 << 2000;
    QTest::newRow("two seconds") << 2000 << 8000;
    QTest::newRow("huge period") << INT_MAX << INT_MAX;
}

void tst_TaliomConnector::requestTimeout()
{
    QFETCH(int, period);
    QFETCH(int, timeout);
    QCOMPARE(taliom::requestTimeoutMs(period), timeout);
}

void tst_TaliomConnector::transferCompleted_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("completed");
    QTest::newRow("no error") << int(QNetworkReply::NoError) << true;
    QTest::newRow("HTTP 404") << int(QNetworkReply::ContentNotFoundError) << true;
    QTest::newRow("HTTP 400") << int(QNetworkReply::ProtocolInvalidOperationError) << true;
    QTest::newRow("HTTP 500") << int(QNetworkReply::InternalServerError) << true;
    QTest::newRow("other HTTP 5xx") << int(QNetworkReply::UnknownServerError) << true;
    QTest::newRow("closed mid-body") << int(QNetworkReply::RemoteHostClosedError) << false;
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << false;
    QTest::newRow("aborted by the time-out") << int(QNetworkReply::OperationCanceledError) << false;
    QTest::newRow("network timeout") << int(QNetworkReply::TimeoutError) << false;
    QTest::newRow("broken response") << int(QNetworkReply::ProtocolFailure) << false;
    QTest::newRow("unknown network error") << int(QNetworkReply::UnknownNetworkError) << false;
    QTest::newRow("proxy refused") << int(QNetworkReply::ProxyConnectionRefusedError) << false;
}

void tst_TaliomConnector::transferCompleted()
{
    QFETCH(int, error);
    QFETCH(bool, completed);
    QCOMPARE(taliom::transferCompleted(QNetworkReply::NetworkError(error)), completed);
}

void tst_TaliomConnector::wholeBodies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("distinctEvents");
    const QString rhythm = QString::fromLatin1(bcisim::rhythmPath);
    const QString state = QString::fromLatin1(bcisim::statePath);
    QTest::newRow("rhythm text") << rhythm << QByteArray("Taliom is not in BCI mode")
                                 << QStringList();
    QTest::newRow("rhythm text, NUL and tail")
        << rhythm << QByteArray("Taliom is not in BCI mode\0{}", 28) << QStringList();
    QTest::newRow("rhythm text with newline") << rhythm << QByteArray("Taliom is not in BCI mode\n")
                                              << QStringList{"active 1", "rhythm  0"};
    QTest::newRow("rhythm text in lower case") << rhythm << QByteArray("taliom is not in bci mode")
                                               << QStringList{"active 1", "rhythm  0"};
    QTest::newRow("state text") << state
                                << QByteArray("getlaststate the taliom is not in BCI state")
                                << QStringList{"active 1"};
    QTest::newRow("state text in part") << state << QByteArray("the taliom is not in BCI state")
                                        << QStringList{"active 1", "state 0"};
    QTest::newRow("state with invalid utf-8")
        << state << QByteArray("{\"state\":\"6\",\"x\":\"\xff\"}")
        << QStringList{"active 1", "triggered 6", "state 6"};
}

void tst_TaliomConnector::wholeBodies()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, distinctEvents);
    // The other request gets the answer that changes nothing.
    sim->setCanned(bcisim::rhythmPath, 200, "Taliom is not in BCI mode");
    sim->setCanned(bcisim::statePath, 500, QByteArray());
    sim->setCanned(path, 200, body);
    auto poller = makePoller(30);
    QTRY_VERIFY(sim->requestCount(path) >= 2);
    poller->setRequestIntervalMs(100000);
    QTRY_COMPARE(poller->pendingReplyCount(), 0);
    events.removeDuplicates();
    QCOMPARE(events, distinctEvents);
}

void tst_TaliomConnector::stateReplies()
{
    sim->setCanned(bcisim::rhythmPath, 200, "Taliom is not in BCI mode");
    sim->setCanned(bcisim::statePath, 200, R"({"state":"0"})");
    auto poller = makePoller();
    QTRY_VERIFY(events.count(QStringLiteral("state 0")) >= 1);
    QCOMPARE(events.mid(0, 2), (QStringList{"active 1", "state 0"}));

    poller->setRequestIntervalMs(10000); // no poll of its own while the test drives
    QTRY_COMPARE(poller->pendingReplyCount(), 0);
    sim->setCanned(bcisim::statePath, 200, R"({"state":"3"})");
    events.clear();
    poller->setRequestIntervalMs(10);
    QTRY_VERIFY(events.count(QStringLiteral("state 3")) >= 2);
    poller->setRequestIntervalMs(10000);
    QCOMPARE(events.count(QStringLiteral("triggered 3")), 1);
    QCOMPARE(events.indexOf(QStringLiteral("triggered 3")) + 1,
             events.indexOf(QStringLiteral("state 3")));
    QVERIFY(!events.join(',').contains(QStringLiteral("rhythm")));
}

void tst_TaliomConnector::rhythmReply()
{
    sim->setCanned(bcisim::statePath, 200, "getlaststate the taliom is not in BCI state");
    sim->setCanned(bcisim::rhythmPath, 200,
                   R"({"rhythms":[{"name":"alpha","value":42.9},{"name":"beta","value":17.2},)"
                   R"({"name":"Alpha","value":9},{"name":"theta","value":5}]})");
    auto poller = makePoller();
    QTRY_VERIFY(events.contains(QStringLiteral("rhythm theta 5")));
    poller->setRequestIntervalMs(10000);
    const int first = events.indexOf(QStringLiteral("alpha 42"));
    QVERIFY(first >= 0);
    QCOMPARE(events.mid(first, 3), (QStringList{"alpha 42", "beta 17", "rhythm theta 5"}));
    QCOMPARE(events.count(QStringLiteral("alpha 9")), 0);

    events.clear();
    sim->setCanned(bcisim::rhythmPath, 200, R"({"rhythms":[]})");
    poller->setRequestIntervalMs(10);
    QTRY_VERIFY(events.contains(QStringLiteral("rhythm  0")));
}

void tst_TaliomConnector::noRequestBeforeFirstTimeout()
{
    TaliomConnector poller;
    poller.setServerPort(sim->port());
    QCOMPARE(poller.requestIntervalMs(), 500);
    QTest::qWait(300);
    QCOMPARE(sim->totalRequests(), quint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(sim->totalRequests() >= 2, 1000);
}

void tst_TaliomConnector::failureAllowance()
{
    auto poller = makePoller(20);
    int failuresAtInactive = INT_MAX;
    connect(poller.get(), &TaliomConnector::taliomActive, this, [&](bool a) {
        if (!a)
            failuresAtInactive = poller->remainingFailures();
    });
    QTRY_VERIFY(poller->isTaliomActive());

    sim->setMode(BciSimulator::Mode::HttpError);
    QTRY_VERIFY(!poller->isTaliomActive());
    QCOMPARE(failuresAtInactive, 0);
    QTRY_VERIFY(poller->remainingFailures() < -10);
    QCOMPARE(events.count(QStringLiteral("active 0")), 1);

    sim->setMode(BciSimulator::Mode::Script);
    QTRY_VERIFY(poller->isTaliomActive());
    QCOMPARE(poller->remainingFailures(), 10);
    QCOMPARE(events.count(QStringLiteral("active 1")), 2);
}

void tst_TaliomConnector::serverLines()
{
    // One line for a server that never answers, once the allowance is spent; one when it
    // answers, when it stops, and when it answers again; none for each failure.
    sim->setMode(BciSimulator::Mode::HttpError);
    auto poller = makePoller(20);
    QStringList lines;
    connect(poller.get(), &TaliomConnector::logLine, this,
            [&](const QString &line) { lines << line; });
    const QString server = QStringLiteral("127.0.0.1:%1").arg(sim->port());
    const QString never = "The BCI server at " + server +
                          " has not answered: 10 requests failed; is Taliom running there?";
    const QString answers = "The BCI server at " + server + " answers";
    const QString stopped = "The BCI server at " + server +
                            " stopped answering: 10 requests failed since its last answer; its "
                            "values stay as they were until it answers again";
    const QString again = "The BCI server at " + server + " answers again";
    QTRY_VERIFY(poller->remainingFailures() < -10);
    QCOMPARE(lines, QStringList{never});

    sim->setMode(BciSimulator::Mode::Script);
    QTRY_VERIFY(poller->isTaliomActive());
    sim->setMode(BciSimulator::Mode::HttpError);
    QTRY_VERIFY(!poller->isTaliomActive());
    QTRY_VERIFY(poller->remainingFailures() < -10);
    sim->setMode(BciSimulator::Mode::Script);
    QTRY_VERIFY(poller->isTaliomActive());
    QTest::qWait(100);
    QCOMPARE(lines, QStringList({never, answers, stopped, again}));
}

void tst_TaliomConnector::bodyAndFailure()
{
    // A 500 that still brings a body: the body is read, and the failure is counted.
    sim->setCanned(bcisim::rhythmPath, 200, "Taliom is not in BCI mode");
    sim->setCanned(bcisim::statePath, 500, R"({"state":"4"})");
    auto poller = makePoller();
    QTRY_VERIFY(events.contains(QStringLiteral("state 4")));
    poller->setRequestIntervalMs(10000);
    QTRY_COMPARE(poller->pendingReplyCount(), 0);
    QCOMPARE(poller->remainingFailures(), 9);
    QVERIFY(poller->isTaliomActive());
}

void tst_TaliomConnector::notInBciRhythmLeavesAllowance()
{
    sim->setCanned(bcisim::rhythmPath, 200, "Taliom is not in BCI mode");
    sim->setCanned(bcisim::statePath, 500, QByteArray());
    auto poller = makePoller(20);
    QTRY_VERIFY(poller->remainingFailures() <= 5);
    QVERIFY(!poller->isTaliomActive());
    QVERIFY(events.isEmpty());
}

void tst_TaliomConnector::notInBciStateCountsAsGood()
{
    sim->setMode(BciSimulator::Mode::NotInBci);
    auto poller = makePoller(20);
    QTRY_VERIFY(sim->requestCount(bcisim::statePath) >= 5);
    poller->setRequestIntervalMs(10000);
    QTRY_COMPARE(poller->pendingReplyCount(), 0);
    QCOMPARE(events, QStringList{"active 1"});
    QCOMPARE(poller->remainingFailures(), 10);
}

void tst_TaliomConnector::splitBodyIsOneBody()
{
    sim->setSplitDelayMs(100);
    sim->setCanned(bcisim::statePath, 200, R"({"state":"5"})");
    sim->setCanned(bcisim::rhythmPath, 200, R"({"rhythms":[{"name":"alpha","value":61}]})");
    auto poller = makePoller(1000);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("state 5")) &&
                                 events.contains(QStringLiteral("rhythm alpha 61")),
                             3000);
    poller->setRequestIntervalMs(10000);
    // The two replies may finish in either order; each gives its signals once, in order.
    QCOMPARE(events.value(0), QStringLiteral("active 1"));
    QStringList state, rhythm;
    for (const QString &e : events.mid(1))
        (e.startsWith(QLatin1String("state")) || e.startsWith(QLatin1String("triggered")) ? state
                                                                                          : rhythm)
            << e;
    QCOMPARE(state, (QStringList{"triggered 5", "state 5"}));
    QCOMPARE(rhythm, (QStringList{"alpha 61", "rhythm alpha 61"}));
}

void tst_TaliomConnector::cutBodyIsAFailure()
{
    sim->setCanned(bcisim::statePath, 200, R"({"state":"3"})");
    sim->setCanned(bcisim::rhythmPath, 200, R"({"rhythms":[{"name":"alpha","value":61}]})");
    auto poller = makePoller(20);
    QTRY_VERIFY(events.contains(QStringLiteral("state 3")) &&
                events.contains(QStringLiteral("rhythm alpha 61")));
    poller->setRequestIntervalMs(100000);
    QTRY_COMPARE(poller->pendingReplyCount(), 0);
    events.clear();

    // Half of each body arrives, then the connection closes: no state, no rhythm, only failures.
    sim->setMode(BciSimulator::Mode::Cut);
    const quint64 before = sim->totalRequests();
    poller->setRequestIntervalMs(20);
    QTRY_VERIFY(!poller->isTaliomActive());
    poller->setRequestIntervalMs(100000);
    QTRY_COMPARE(poller->pendingReplyCount(), 0);
    QVERIFY(sim->totalRequests() - before >= 10);
    QCOMPARE(events, QStringList{"active 0"});
    QVERIFY(poller->remainingFailures() <= 0);
}

void tst_TaliomConnector::hangingServerStaysBounded()
{
    sim->setMode(BciSimulator::Mode::Hang);
    auto poller = makePoller(50);
    // Two requests per poll, each aborted after a second: at most 2 * (1000 / 50 + 1) in flight.
    const int bound = 2 * (taliom::requestTimeoutMs(50) / 50 + 1);
    int most = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 2500) {
        QTest::qWait(20);
        most = qMax(most, poller->pendingReplyCount());
    }
    poller->setRequestIntervalMs(100000);
    QVERIFY2(most <= bound, qPrintable(QStringLiteral("%1 in flight").arg(most)));
    QVERIFY(most > 6); // queued requests inside the manager count too
    const int sent = int(2 * poller->pollCount());
    QTRY_COMPARE_WITH_TIMEOUT(poller->pendingReplyCount(), 0, 3000);
    QCOMPARE(poller->remainingFailures(), 10 - sent);
    QVERIFY(events.isEmpty()); // never active, so nothing to report
}

void tst_TaliomConnector::requestInterval()
{
    auto poller = makePoller(100000);
    QTest::qWait(50);
    QElapsedTimer since;
    poller->setRequestIntervalMs(400);
    since.start();
    QTRY_VERIFY_WITH_TIMEOUT(sim->requestCount(bcisim::statePath) >= 3, 3000);
    const qint64 done = since.elapsed();
    const QVector<qint64> times = sim->arrivals(bcisim::statePath);
    QVERIFY2(done >= 3 * 400 - 100, qPrintable(QString::number(done)));
    for (int i = 1; i < times.size(); ++i) {
        const qint64 gap = times.at(i) - times.at(i - 1);
        QVERIFY2(gap >= 250 && gap <= 700, qPrintable(QString::number(gap)));
    }
}

void tst_TaliomConnector::degeneratePeriodsLogged()
{
    TaliomConnector poller;
    poller.setServerPort(sim->port());
    QTest::ignoreMessage(QtWarningMsg, "poll period 0 ms raised to 10 ms");
    poller.setRequestIntervalMs(0);
    QCOMPARE(poller.requestIntervalMs(), 10);
    poller.setRequestIntervalMs(700);
    QTest::ignoreMessage(QtWarningMsg, "poll period -5 ms refused; keeping 700 ms");
    poller.setRequestIntervalMs(-5);
    QCOMPARE(poller.requestIntervalMs(), 700);
}

void tst_TaliomConnector::destructionWithPendingReplies()
{
    sim->setMode(BciSimulator::Mode::Hang);
    auto poller = makePoller(20);
    QTRY_VERIFY(poller->pendingReplyCount() >= 4);
    poller.reset();
    // The server now answers and drops the connections the dead poller left behind.
    sim->setMode(BciSimulator::Mode::Script);
    sim->closeAll();
    QTest::qWait(200);
    QVERIFY(events.isEmpty());
}

QTEST_GUILESS_MAIN(tst_TaliomConnector)
#include "tst_taliomconnector.moc"
