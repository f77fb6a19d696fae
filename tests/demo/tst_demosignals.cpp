// A headless demo told to stop through its one process (as a service manager, a CI runner or
// a parent script does it) stops every part and its X server, leaves no process behind and
// exits with 128 + the first signal's number, whenever the signals come. Killed outright, it
// still leaves nothing behind.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>

namespace {

// Every live process that carries `mark` in its environment, as "name (pid)": the demo passes
// its environment on to every part, the X server too, so this finds them however they were
// started and whoever their parent is now.
QStringList marked(const QByteArray &mark)
{
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark) ||
            !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ..."; a zombie is gone but for its parent's wait.
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0 || line.mid(close + 2, 1) == "Z")
            continue;
        const int open = line.indexOf('(');
        found << QStringLiteral("%1 (%2)").arg(
            QString::fromLatin1(line.mid(open + 1, close - open - 1)), pid);
    }
    return found;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The event of the trace's last line.
QString lastEvent(const QString &trace)
{
    const QList<QByteArray> lines = readFile(trace).trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object().value(QLatin1String("event")).toString();
}

} // namespace

class tst_DemoSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalStopsEverything_data();
    void signalStopsEverything();
};

void tst_DemoSignals::signalStopsEverything_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("second");  // sent right after the first; 0: none
    QTest::addColumn<bool>("whenUp"); // once every part runs, or while the demo starts
    QTest::newRow("SIGTERM (a service manager)") << int(SIGTERM) << 0 << true;
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << 0 << true;
    QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP) << 0 << true;
    QTest::newRow("SIGTERM while the demo starts") << int(SIGTERM) << 0 << false;
    QTest::newRow("SIGTERM, then SIGINT while the parts stop")
        << int(SIGTERM) << int(SIGINT) << true;
    QTest::newRow("SIGKILL (the parts end without the runner)") << int(SIGKILL) << 0 << true;
}

void tst_DemoSignals::signalStopsEverything()
{
    QFETCH(int, signal);
    QFETCH(int, second);
    QFETCH(bool, whenUp);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QByteArray mark =
        "QZ_DEMO_SIGNAL_TEST=" + QByteArray::number(QRandomGenerator::global()->generate64());
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(mark.left(mark.indexOf('='))),
               QString::fromLatin1(mark.mid(mark.indexOf('=') + 1)));
    demo.setProcessEnvironment(env);
    // A failed check leaves the demo to stop its parts itself, and then ends what is left, so
    // that the next row has the ports.
    const auto stopDemo = qScopeGuard([&demo, &mark] {
        if (demo.state() != QProcess::NotRunning) {
            ::kill(pid_t(demo.processId()), SIGTERM);
            demo.waitForFinished(30000);
        }
        for (const QString &left : marked(mark))
            ::kill(pid_t(left.section(QLatin1Char('('), -1).chopped(1).toInt()), SIGKILL);
    });
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(QZDEMO_BIN),
               {QStringLiteral("--headless"), QStringLiteral("600"), QStringLiteral("--port"),
                QStringLiteral("0"), QStringLiteral("--work"), work.path()});
    QVERIFY2(demo.waitForStarted(), qPrintable(demo.errorString()));

    const QString trace = work.filePath(QStringLiteral("trace.jsonl"));
    if (whenUp) {
        // Every part is up once visuals has its image window: the last part the demo starts.
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(trace).contains("\"instance\":\"camera\""),
                                  qPrintable(demo.readAll()), 60000);
        const QString running = marked(mark).join(QLatin1Char(' '));
        // bcisim needs port 336, which a normal user cannot bind; the others always run.
        for (const char *name : {"qzdemo", "Xvfb", "ev3sim", "qzplatform", "visuals"})
            QVERIFY2(running.contains(QLatin1String(name) + QLatin1String(" (")),
                     qPrintable(running));
    } else {
        QTest::qWait(300);
    }

    QCOMPARE(::kill(pid_t(demo.processId()), signal), 0);
    // The second signal again and again, so that some come while the parts stop.
    QElapsedTimer sending;
    sending.start();
    while (second && !demo.waitForFinished(20) && sending.elapsed() < 30000)
        ::kill(pid_t(demo.processId()), second);
    QVERIFY2(demo.state() == QProcess::NotRunning || demo.waitForFinished(30000),
             "the demo did not end");
    if (signal == SIGKILL) {
        QCOMPARE(demo.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), 128 + signal);
        // The platform was given its time to end, and ended its trace.
        if (whenUp)
            QCOMPARE(lastEvent(trace), QStringLiteral("stopped"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(marked(mark), QStringList(), 5000);
}

QTEST_GUILESS_MAIN(tst_DemoSignals)
#include "tst_demosignals.moc"
