// A headless demo told to stop through its one process (as a service manager, a CI runner or
// a parent script does it) stops every part and its X server, leaves no process behind and
// exits with 128 + the signal's number.
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

struct Proc
{
    QByteArray name;
    QByteArray startTime; // tells a pid's process from a later one with the same pid
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime" (field 22); comm may hold spaces.
bool readStat(const QString &pid, Proc &proc, QString *parent)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readAll();
    const int open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    if (rest.size() < 20 || rest.at(0) == "Z")
        return false; // gone, or a zombie waiting to be reaped
    proc.name = line.mid(open + 1, close - open - 1);
    proc.startTime = rest.at(19);
    if (parent)
        *parent = QString::fromLatin1(rest.at(1));
    return true;
}

// Every live process below `root`.
QHash<QString, Proc> descendants(qint64 root)
{
    QHash<QString, QString> parentOf;
    QHash<QString, Proc> all;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool number = false;
        pid.toLongLong(&number);
        Proc proc;
        QString parent;
        if (number && readStat(pid, proc, &parent)) {
            all.insert(pid, proc);
            parentOf.insert(pid, parent);
        }
    }
    QHash<QString, Proc> below;
    const QString top = QString::number(root);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        QString p = parentOf.value(it.key());
        for (int depth = 0; depth < 64 && !p.isEmpty() && p != top; ++depth)
            p = parentOf.value(p);
        if (p == top)
            below.insert(it.key(), it.value());
    }
    return below;
}

QStringList stillRunning(const QHash<QString, Proc> &procs)
{
    QStringList left;
    for (auto it = procs.cbegin(); it != procs.cend(); ++it) {
        Proc now;
        if (readStat(it.key(), now, nullptr) && now.startTime == it.value().startTime)
            left << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(it.value().name), it.key());
    }
    return left;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    QTest::newRow("SIGTERM (a service manager)") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP);
}

void tst_DemoSignals::signalStopsEverything()
{
    QFETCH(int, signal);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess demo;
    // A failed check leaves the demo to stop its parts itself, so that the next row has the
    // ports.
    const auto stopDemo = qScopeGuard([&demo] {
        if (demo.state() != QProcess::NotRunning) {
            ::kill(pid_t(demo.processId()), SIGTERM);
            demo.waitForFinished(30000);
        }
    });
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(QZDEMO_BIN),
               {QStringLiteral("--headless"), QStringLiteral("600"), QStringLiteral("--port"),
                QStringLiteral("0"), QStringLiteral("--work"), work.path()});
    QVERIFY2(demo.waitForStarted(), qPrintable(demo.errorString()));

    // Every part is up once visuals has its image window: the last part the demo starts.
    const QString trace = work.filePath(QStringLiteral("trace.jsonl"));
    QTRY_VERIFY2_WITH_TIMEOUT(readFile(trace).contains("\"instance\":\"camera\""),
                              qPrintable(demo.readAll()), 60000);
    const QHash<QString, Proc> parts = descendants(demo.processId());
    QSet<QByteArray> names;
    for (const Proc &p : parts)
        names.insert(p.name);
    // bcisim needs port 336, which a normal user cannot bind; the others always run.
    for (const char *name : {"Xvfb", "ev3sim", "qzplatform", "visuals"})
        QVERIFY2(names.contains(name), name);

    QCOMPARE(::kill(pid_t(demo.processId()), signal), 0);
    QVERIFY2(demo.waitForFinished(30000), "the demo did not end");
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.exitCode(), 128 + signal);
    QTRY_COMPARE_WITH_TIMEOUT(stillRunning(parts), QStringList(), 5000);
}

QTEST_GUILESS_MAIN(tst_DemoSignals)
#include "tst_demosignals.moc"
