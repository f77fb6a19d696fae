#include "bcisimulator.h"
#include "taliomconnector.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <memory>

class tst_BciSimulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void script_data();
    void script();
    void bodiesReadBack();
    void answers_data();
    void answers();
    void hangNeverAnswers();
    void modeSwitchOverHttp();
    void splitBody();
    void programCannotListen();
    void programHelp();

private:
    struct Answer
    {
        bool finished = false;
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        int reads = 0;
    };
    Answer get(const QString &path, int waitMs = 3000);

    std::unique_ptr<BciSimulator> sim;
    QNetworkAccessManager manager;
};

void tst_BciSimulator::init()
{
    manager.setProxy(QNetworkProxy::NoProxy);
    sim.reset(new BciSimulator);
    QVERIFY(sim->listen(0));
}

void tst_BciSimulator::cleanup()
{
    sim.reset();
}

tst_BciSimulator::Answer tst_BciSimulator::get(const QString &path, int waitMs)
{
    QUrl url(QStringLiteral("http://127.0.0.1") + path);
    url.setPort(sim->port());
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    Answer answer;
    connect(reply, &QNetworkReply::readyRead, reply, [&answer] { ++answer.reads; });
    connect(reply, &QNetworkReply::finished, reply, [&answer] { answer.finished = true; });
    if (QTest::qWaitFor([&answer] { return answer.finished; }, waitMs)) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        answer.body = reply->readAll();
    } else {
        reply->disconnect(); // the abort's own finished is not an answer
        reply->abort();
    }
    delete reply;
    return answer;
}

void tst_BciSimulator::script_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("state");
    QTest::newRow("start") << qint64(0) << 0;
    QTest::newRow("end of first step") << qint64(3999) << 0;
    QTest::newRow("second step") << qint64(4000) << 1;
    QTest::newRow("top") << qint64(12000) << 3;
    QTest::newRow("going down") << qint64(16000) << 2;
    QTest::newRow("last step") << qint64(20000) << 1;
    QTest::newRow("round again") << qint64(24000) << 0;
    QTest::newRow("before start") << qint64(-5) << 0;
}

void tst_BciSimulator::script()
{
    QFETCH(qint64, ms);
    QFETCH(int, state);
    QCOMPARE(bcisim::stateAt(ms), state);
    QVERIFY(bcisim::alphaAt(ms) >= 20.0 && bcisim::alphaAt(ms) <= 80.0);
    QVERIFY(bcisim::betaAt(ms) >= 10.0 && bcisim::betaAt(ms) <= 60.0);
}

void tst_BciSimulator::bodiesReadBack()
{
    // What the simulator sends is what the poller reads.
    QCOMPARE(taliom::readState(taliom::bodyObject(bcisim::stateBody(3))), 3);
    const QVector<taliom::Rhythm> rhythms =
        taliom::readRhythms(taliom::bodyObject(bcisim::rhythmBody(42.9, 17.2)));
    QCOMPARE(rhythms.size(), 2);
    QCOMPARE(rhythms.at(0).name, QStringLiteral("alpha"));
    QCOMPARE(rhythms.at(0).value, 42);
    QCOMPARE(rhythms.at(1).name, QStringLiteral("beta"));
    QCOMPARE(rhythms.at(1).value, 17);
}

void tst_BciSimulator::answers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("body");
    const int ok = QNetworkReply::NoError;
    QTest::newRow("script state, at 12 s") << "script"
                                           << "/getlaststate" << 200 << ok << bcisim::stateBody(3);
    QTest::newRow("script rhythm, at 12 s")
        << "script"
        << "/getlastrhythm" << 200 << ok
        << bcisim::rhythmBody(bcisim::alphaAt(12000), bcisim::betaAt(12000));
    QTest::newRow("not in BCI, state") << "notbci"
                                       << "/getlaststate" << 200 << ok
                                       << QByteArray("getlaststate the taliom is not in BCI state");
    QTest::newRow("not in BCI, rhythm")
        << "notbci"
        << "/getlastrhythm" << 200 << ok << QByteArray("Taliom is not in BCI mode");
    QTest::newRow("http error") << "error"
                                << "/getlaststate" << 500 << int(QNetworkReply::InternalServerError)
                                << QByteArray();
    QTest::newRow("closed") << "close"
                            << "/getlastrhythm" << 0 << int(QNetworkReply::RemoteHostClosedError)
                            << QByteArray();
    QTest::newRow("body cut in the middle")
        << "cut"
        << "/getlaststate" << 200 << int(QNetworkReply::RemoteHostClosedError)
        << bcisim::stateBody(3).left(bcisim::stateBody(3).size() / 2);
    QTest::newRow("unknown path") << "script"
                                  << "/other" << 404 << int(QNetworkReply::ContentNotFoundError)
                                  << QByteArray("not found");
}

void tst_BciSimulator::answers()
{
    QFETCH(QString, mode);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(QByteArray, body);
    BciSimulator::Mode m;
    QVERIFY(BciSimulator::modeFromName(mode, m));
    sim->setMode(m);
    // Pins the script's clock at 12 s, whatever the time the request takes to arrive.
    sim->setScriptOffsetMs(12000);
    const Answer answer = get(path);
    QVERIFY(answer.finished);
    QCOMPARE(answer.status, status);
    QCOMPARE(int(answer.error), error);
    if (path == QLatin1String("/getlastrhythm") && mode == QLatin1String("script")) {
        // The wave moves while the request travels: compare what the poller would read.
        const QVector<taliom::Rhythm> got = taliom::readRhythms(taliom::bodyObject(answer.body));
        QCOMPARE(got.size(), 2);
        QVERIFY(qAbs(got.at(0).value - int(bcisim::alphaAt(12000))) <= 1);
    } else {
        QCOMPARE(answer.body, body);
    }
}

void tst_BciSimulator::hangNeverAnswers()
{
    sim->setMode(BciSimulator::Mode::Hang);
    const Answer answer = get(QStringLiteral("/getlaststate"), 500);
    QVERIFY(!answer.finished);
    QCOMPARE(sim->requestCount(QStringLiteral("/getlaststate")), quint64(1));
}

void tst_BciSimulator::modeSwitchOverHttp()
{
    QCOMPARE(get(QStringLiteral("/mode/notbci")).body, QByteArray("notbci"));
    QCOMPARE(sim->mode(), BciSimulator::Mode::NotInBci);
    QCOMPARE(get(QStringLiteral("/getlastrhythm")).body, QByteArray("Taliom is not in BCI mode"));
    QCOMPARE(get(QStringLiteral("/mode/sideways")).status, 404);
    QCOMPARE(sim->mode(), BciSimulator::Mode::NotInBci);
}

void tst_BciSimulator::splitBody()
{
    sim->setSplitDelayMs(100);
    sim->setCanned(QStringLiteral("/getlaststate"), 200, R"({"state":"2"})");
    const Answer answer = get(QStringLiteral("/getlaststate"));
    QVERIFY(answer.finished);
    QCOMPARE(answer.body, QByteArray(R"({"state":"2"})"));
    QCOMPARE(answer.reads, 2);
}

void tst_BciSimulator::programCannotListen()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    QProcess program;
    program.start(QStringLiteral(BCISIM_FILE),
                  {QStringLiteral("--port"), QString::number(taken.serverPort())});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 1);
    const QList<QByteArray> lines = program.readAllStandardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith(QByteArray("bcisim: cannot listen on 127.0.0.1:" +
                                               QByteArray::number(taken.serverPort()))),
             lines.at(0).constData());
}

void tst_BciSimulator::programHelp()
{
    QProcess program;
    program.start(QStringLiteral(BCISIM_FILE), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    const QByteArray help = program.readAllStandardOutput();
    QVERIFY(help.contains("--port"));
    QVERIFY(help.contains("--mode"));
}

QTEST_GUILESS_MAIN(tst_BciSimulator)
#include "tst_bcisimulator.moc"
