// qzdemo's command line: what it refuses, with which message and status, before it starts
// anything.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_QzDemoOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refused_data();
    void refused();
    void help();
};

void tst_QzDemoOptions::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option")
        << QStringList{"--no-such-option"} << "qzdemo: Unknown option 'no-such-option'.";
    QTest::newRow("option without its value")
        << QStringList{"--port"} << "qzdemo: Missing value after '--port'.";
    QTest::newRow("port not a number")
        << QStringList{"--port", "eighty"} << "qzdemo: --port: \"eighty\" is not a port number";
    QTest::newRow("port too large")
        << QStringList{"--port", "65536"} << "qzdemo: --port: \"65536\" is not a port number";
    QTest::newRow("seconds without --headless")
        << QStringList{"30"} << "qzdemo: only a headless run takes SECONDS; see --help";
    QTest::newRow("seconds not a number")
        << QStringList{"--headless", "soon"} << "qzdemo: SECONDS: \"soon\" is not a number";
    QTest::newRow("too short") << QStringList{"--headless", "4"}
                               << "qzdemo: run at least 5 seconds";
    QTest::newRow("longer than the wait holds")
        << QStringList{"--headless", "3000000"} << "qzdemo: run at most 2147483 seconds";
    QTest::newRow("flow that cannot be read")
        << QStringList{"--flow", "/nonexistent/flow.json"}
        << "qzdemo: cannot read the flow /nonexistent/flow.json";
    QTest::newRow("flow that is not one")
        << QStringList{"--flow", QFINDTESTDATA("tst_qzdemooptions.cpp")}
        << "qzdemo: " + QFINDTESTDATA("tst_qzdemooptions.cpp") + ": ";
}

void tst_QzDemoOptions::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess demo;
    // The work folder first, so that an option left without its value is the last one.
    demo.start(QStringLiteral(QZDEMO_BIN),
               QStringList{QStringLiteral("--work"), work.path()} + args);
    QVERIFY(demo.waitForFinished(20000));
    const QString errors = QString::fromLocal8Bit(demo.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.exitCode(), 1);
    // Nothing was started: a refused flow leaves only its copy in the work folder.
    QVERIFY2(!QFileInfo::exists(work.filePath(QStringLiteral("trace.jsonl"))), qPrintable(errors));
}

void tst_QzDemoOptions::help()
{
    QProcess demo;
    demo.start(QStringLiteral(QZDEMO_BIN), {QStringLiteral("--help")});
    QVERIFY(demo.waitForFinished(20000));
    const QString out = QString::fromLocal8Bit(demo.readAllStandardOutput());
    QCOMPARE(demo.exitCode(), 0);
    for (const char *option : {"--headless", "--flow <FILE>", "--out <DIR>", "--on-display",
                               "--port <N>", "--work <DIR>", "--check <DIR>", "--no-bci"})
        QVERIFY2(out.contains(QLatin1String(option)), option);
}

QTEST_GUILESS_MAIN(tst_QzDemoOptions)
#include "tst_qzdemooptions.moc"
