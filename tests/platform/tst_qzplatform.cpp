#include "tracereader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// The qzplatform program end to end: its trace on standard output is what the test watches.
class tst_QzPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsAFlowWithAModuleProcessThatComesBack();
    void runsTheSelfWiredTestFlow();
    void startErrors_data();
    void startErrors();
    void listsThePluginsKinds();
    void listsEveryPluginOfTheSearchDirs();
};

namespace {

using Match = std::function<bool(const QJsonObject &)>;

// A qzplatform process and the trace events it has written so far.
struct Platform
{
    QProcess process;
    QList<QJsonObject> events;
    TraceReader reader;
    int seen = 0; // events before this index are consumed by waitFor

    void start(const QStringList &args)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { events += reader.feed(process.readAllStandardOutput()); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QZPLATFORM_BIN), args);
    }

    // The next event after the ones already found that matches; an empty object on timeout.
    QJsonObject waitFor(const Match &match, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (int i = seen; i < events.size(); ++i)
                if (match(events[i])) {
                    seen = i + 1;
                    return events[i];
                }
            if (clock.elapsed() > ms || process.state() == QProcess::NotRunning)
                return {};
            QTest::qWait(10);
        }
    }

    ~Platform()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

Match traceEvent(const char *name, const char *key = nullptr, const QString &value = QString())
{
    return [=](const QJsonObject &o) {
        return o.value(QLatin1String("event")).toString() == QLatin1String(name) &&
               (!key || o.value(QLatin1String(key)).toString() == value);
    };
}

Match output(const QString &from, const QStringList &to)
{
    return [=](const QJsonObject &o) {
        return o.value(QLatin1String("event")).toString() == QLatin1String("output") &&
               o.value(QLatin1String("from")).toString() == from &&
               o.value(QLatin1String("to")).toVariant().toStringList() == to;
    };
}

Match logLine(const QString &instance, const QString &line)
{
    return [=](const QJsonObject &o) {
        return o.value(QLatin1String("event")).toString() == QLatin1String("log") &&
               o.value(QLatin1String("instance")).toString() == instance &&
               o.value(QLatin1String("line")).toString() == line;
    };
}

std::unique_ptr<QProcess> startRemote(quint16 port)
{
    auto remote = std::make_unique<QProcess>();
    remote->setProcessChannelMode(QProcess::ForwardedChannels);
    remote->start(QStringLiteral(QZ_PROBE_REMOTE),
                  {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(port),
                   QStringLiteral("--name"), QStringLiteral("ProbeRemote")});
    return remote;
}

} // namespace

void tst_QzPlatform::runsAFlowWithAModuleProcessThatComesBack()
{
    Platform platform;
    platform.start({QStringLiteral("--plugin"), QStringLiteral(QZ_PROBE_PLUGIN),
                    QStringLiteral("--plugin-dir"), QStringLiteral(QZ_TEST_PLUGIN_DIR),
                    QStringLiteral("--flow"), QStringLiteral(QZ_FLOWS_DIR "/test-remote.json"),
                    QStringLiteral("--trace"), QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0")});
    const QJsonObject listening = platform.waitFor(traceEvent("listening"));
    QCOMPARE(listening.value("address").toString(), QStringLiteral("127.0.0.1"));
    const quint16 port = quint16(listening.value("port").toInt());
    QVERIFY(port != 0);
    // Named twice (command line and flow), loaded once.
    QVERIFY(!platform.waitFor(traceEvent("pluginLoaded", "module", QStringLiteral("ProbePlugin")))
                 .isEmpty());
    QVERIFY(!platform.waitFor(traceEvent("instanceCreated", "instance", QStringLiteral("probe")))
                 .isEmpty());

    auto remote = startRemote(port);
    QVERIFY(
        !platform.waitFor(traceEvent("moduleConnected", "module", QStringLiteral("ProbeRemote")))
             .isEmpty());
    QVERIFY(!platform.waitFor(traceEvent("instanceCreated", "instance", QStringLiteral("remote")))
                 .isEmpty());
    const QJsonObject gain =
        platform.waitFor(traceEvent("setting", "to", QStringLiteral("remote.gain")));
    QCOMPARE(gain.value("value").toDouble(), 10.0);

    // probe.in (injected) -> probe.out -> remote.in, in the other process, which answers on
    // remote.out -> probe.count.
    const QJsonObject out =
        platform.waitFor(output(QStringLiteral("probe.out"), {QStringLiteral("remote.in")}));
    QVERIFY(!out.isEmpty());
    const double v = out.value("value").toDouble();
    QVERIFY(v == 2.0 || v == 4.0);
    QVERIFY(!platform.waitFor(logLine(QStringLiteral("remote"), QStringLiteral("in = %1").arg(v)))
                 .isEmpty());
    const QJsonObject back =
        platform.waitFor(output(QStringLiteral("remote.out"), {QStringLiteral("probe.count")}));
    QCOMPARE(back.value("value").toDouble(), v * 10);
    QCOMPARE(back.value("type").toString(), QStringLiteral("float"));
    QVERIFY(
        !platform
             .waitFor(logLine(QStringLiteral("probe"), QStringLiteral("count = %1").arg(v * 10)))
             .isEmpty());

    // The picture file's bytes, injected, echoed by sendObject, and passed on.
    QFile picture(QStringLiteral(QZ_FLOWS_DIR "/test-picture.pgm"));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    const QByteArray bytes = picture.readAll();
    const QJsonObject blob =
        platform.waitFor(output(QStringLiteral("probe.blobEcho"), {QStringLiteral("remote.blob")}));
    QCOMPARE(blob.value("type").toString(), QStringLiteral("bytes"));
    QCOMPARE(blob.value("value").toObject().value("length").toInt(), bytes.size());
    QCOMPARE(
        blob.value("value").toObject().value("sha256").toString(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    QVERIFY(!platform
                 .waitFor(logLine(QStringLiteral("remote"),
                                  QStringLiteral("blob = %1 bytes").arg(bytes.size())))
                 .isEmpty());

    // The module process dies and comes back: its instance is made again with its settings.
    remote->kill();
    QVERIFY(remote->waitForFinished(5000));
    QVERIFY(!platform.waitFor(traceEvent("instanceDestroyed", "instance", QStringLiteral("remote")))
                 .isEmpty());
    QVERIFY(!platform.waitFor(traceEvent("moduleGone", "module", QStringLiteral("ProbeRemote")))
                 .isEmpty());
    remote = startRemote(port);
    QVERIFY(!platform.waitFor(traceEvent("instanceCreated", "instance", QStringLiteral("remote")))
                 .isEmpty());
    QVERIFY(
        !platform.waitFor(traceEvent("setting", "to", QStringLiteral("remote.gain"))).isEmpty());
    QVERIFY(!platform.waitFor(output(QStringLiteral("remote.out"), {QStringLiteral("probe.count")}))
                 .isEmpty());

    // SIGTERM: a clean end, with the trace complete, and the module process let go.
    platform.process.terminate();
    QVERIFY(platform.process.waitForFinished(10000));
    QCOMPARE(platform.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(platform.process.exitCode(), 0);
    QVERIFY(!platform.waitFor(traceEvent("moduleGone", "module", QStringLiteral("ProbePlugin")), 0)
                 .isEmpty());
    QCOMPARE(platform.events.last().value("event").toString(), QStringLiteral("stopped"));
    QVERIFY(remote->waitForFinished(5000));
}

void tst_QzPlatform::runsTheSelfWiredTestFlow()
{
    // As docs/flows.md runs it: the plug-in found by its bare name in the test plug-ins' folder.
    Platform platform;
    platform.start({QStringLiteral("--plugin-dir"), QStringLiteral(QZ_TEST_PLUGIN_DIR),
                    QStringLiteral("--flow"), QStringLiteral(QZ_FLOWS_DIR "/test-probe.json"),
                    QStringLiteral("--trace"), QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0")});
    // touchOutput: probe.out, converted to int and bool on the way back in.
    const QJsonObject out =
        platform.waitFor(output(QStringLiteral("probe.out"),
                                {QStringLiteral("probe.count"), QStringLiteral("probe.flag")}));
    QCOMPARE(out.value("value").toDouble(), 2.0);
    QVERIFY(
        !platform.waitFor(logLine(QStringLiteral("probe"), QStringLiteral("count = 2"))).isEmpty());
    QVERIFY(!platform.waitFor(logLine(QStringLiteral("probe"), QStringLiteral("flag = true")))
                 .isEmpty());
    // sendObject: probe.echo, right after the text arrived.
    platform.seen = 0;
    const QJsonObject echo =
        platform.waitFor(output(QStringLiteral("probe.echo"), {QStringLiteral("probe.label")}));
    QCOMPARE(echo.value("value").toString(), QStringLiteral("hello"));
    // The last injected value, 0, comes back as false.
    QVERIFY(!platform.waitFor(logLine(QStringLiteral("probe"), QStringLiteral("flag = false")))
                 .isEmpty());
    platform.process.terminate();
    QVERIFY(platform.process.waitForFinished(10000));
    QCOMPARE(platform.process.exitCode(), 0);
    for (const QJsonObject &e : qAsConst(platform.events))
        QVERIFY2(e.value("event").toString() != QLatin1String("error"),
                 qPrintable(QJsonDocument(e).toJson()));
}

void tst_QzPlatform::startErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("flow");
    QTest::addColumn<QString>("expected");

    const QString probe = QStringLiteral(QZ_PROBE_PLUGIN);
    QTest::newRow("plug-in of another host")
        << QStringList{QStringLiteral("--plugin"), QStringLiteral(QZ_BADIID_PLUGIN)} << QByteArray()
        << QStringLiteral(QZ_BADIID_PLUGIN ": interface id \"org.example.OtherPlugin\" is not "
                                           "\"kemro.Qt.qzPlugin\"; refused");
    QTest::newRow("flow naming a kind the plug-in lacks")
        << QStringList() << R"({"plugins": [")" + probe.toUtf8() + R"("],
              "instances": [{"name": "p", "module": "ProbePlugin", "type": "Sensor"}]})"
        << QStringLiteral("%flow: instances[0]: type: module \"ProbePlugin\" has no kind "
                          "\"Sensor\" (it has: Probe)");
    QTest::newRow("flow wiring into an output")
        << QStringList{QStringLiteral("--plugin"), probe}
        << QByteArray(R"({"instances": [{"name": "p", "module": "ProbePlugin", "type": "Probe"}],
                         "wires": [{"from": "p.out", "to": "p.echo"}]})")
        << QStringLiteral("%flow: wires[0]: to: p.echo is an output, not an input or setting");
    QTest::newRow("malformed flow") << QStringList() << QByteArray("{\"instances\": [}")
                                    << QStringLiteral("%flow: not valid JSON at offset 16: "
                                                      "object is missing after a comma");
    QTest::newRow("bad listen address")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("nowhere")} << QByteArray()
        << QStringLiteral("--listen: \"nowhere\" is not HOST:PORT");
}

void tst_QzPlatform::startErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, flow);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString flowFile = dir.filePath(QStringLiteral("flow.json"));
    if (!flow.isEmpty()) {
        QFile f(flowFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(flow);
        f.close();
        args << QStringLiteral("--flow") << flowFile;
    }
    if (!args.contains(QStringLiteral("--listen")))
        args << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
    QProcess process;
    process.start(QStringLiteral(QZPLATFORM_BIN), args << QStringLiteral("--trace"));
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    const QString text = expected.replace(QStringLiteral("%flow"), flowFile);
    const QString stderrText = QString::fromUtf8(process.readAllStandardError());
    // Under the sanitizers their exit status is 1 as well; only their report tells.
    QVERIFY2(!stderrText.contains(QLatin1String("Sanitizer")), qPrintable(stderrText));
    const QStringList errorLines =
        stderrText.split(QLatin1Char('\n')).filter(QStringLiteral("qzplatform: "));
    QCOMPARE(errorLines, QStringList(QStringLiteral("qzplatform: ") + text));
    // Errors reach the trace too.
    bool traced = false;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        traced = traced || (o.value("event").toString() == QLatin1String("error") &&
                            o.value("text").toString() == text);
    }
    QVERIFY(traced);
}

void tst_QzPlatform::listsThePluginsKinds()
{
    QProcess process;
    process.start(QStringLiteral(QZPLATFORM_BIN),
                  {QStringLiteral("--plugin"), QStringLiteral(QZ_PROBE_PLUGIN),
                   QStringLiteral("--list"), QStringLiteral("--listen"),
                   QStringLiteral("127.0.0.1:0")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("module ProbePlugin (plug-in " QZ_PROBE_PLUGIN ")"));
    QCOMPARE(lines.value(1), QStringLiteral("  kind Probe  id 0x7e570001"));
    QVERIFY(lines.contains(QStringLiteral("    0   gain      setting  float  min=0 max=10 "
                                          "default=1 description=\"Factor for out\" "
                                          "outputBlock=0ms,once")));
}

// A copy of qzplatform in a tree of its own: what it finds there is what its folders hold. A
// listing takes a free port: the platform's usual one is held meanwhile.
void tst_QzPlatform::listsEveryPluginOfTheSearchDirs()
{
    QTcpServer usualPort;
    usualPort.listen(QHostAddress::LocalHost, 8080);
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString bin = tree.filePath(QStringLiteral("bin"));
    const QString installed = QDir::cleanPath(bin + QStringLiteral("/" QZ_PLUGIN_DIR_FROM_BIN));
    const QString lib = tree.filePath(QStringLiteral("lib"));
    const QString program = bin + QStringLiteral("/qzplatform");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(installed) && QDir().mkpath(lib));
    QVERIFY(QFile::copy(QStringLiteral(QZPLATFORM_BIN), program));
    const auto list = [&](const QStringList &more, int status) {
        QProcess process;
        process.start(program, QStringList{QStringLiteral("--list")} + more);
        if (!process.waitForFinished(10000) || process.exitCode() != status)
            qWarning().noquote() << "qzplatform" << more << "exit" << process.exitCode()
                                 << process.readAllStandardError();
        return QPair<QString, QString>(QString::fromUtf8(process.readAllStandardOutput()),
                                       QString::fromUtf8(process.readAllStandardError()));
    };
    const QString dirs = QStringList{installed, lib, bin}.join(QStringLiteral(", "));

    // Nothing there: said, and a failure.
    QPair<QString, QString> out = list({}, 1);
    QCOMPARE(out.first, QString());
    QVERIFY2(out.second.contains(QStringLiteral("qzplatform: --list: no plug-in found in ") + dirs),
             qPrintable(out.second));

    // The installed folder first: the same file name in lib/ is not loaded again. A Qt plug-in
    // of another interface and a library that is no plug-in are not the platform's.
    const QString probe = installed + QStringLiteral("/libqzprobeplugin.so");
    QVERIFY(QFile::copy(QStringLiteral(QZ_PROBE_PLUGIN), probe));
    QVERIFY(
        QFile::copy(QStringLiteral(QZ_PROBE_PLUGIN), lib + QStringLiteral("/libqzprobeplugin.so")));
    QVERIFY(QFile::copy(QStringLiteral(QZ_BADIID_PLUGIN), lib + QStringLiteral("/libother.so")));
    QVERIFY(QFile::copy(QStringLiteral(QZPLATFORM_BIN), lib + QStringLiteral("/libnotaplugin.so")));
    out = list({}, 0);
    QCOMPARE(out.first.split(QLatin1Char('\n')).filter(QStringLiteral("module ")),
             QStringList(QStringLiteral("module ProbePlugin (plug-in %1)").arg(probe)));
    QVERIFY(!out.second.contains(QStringLiteral("qzplatform: ")));

    // A folder of --plugin-dir comes before the default ones.
    QTemporaryDir extra;
    QVERIFY(QFile::copy(QStringLiteral(QZ_PROBE_PLUGIN), extra.filePath("libqzprobeplugin.so")));
    out = list({QStringLiteral("--plugin-dir"), extra.path()}, 0);
    QVERIFY2(out.first.startsWith(QStringLiteral("module ProbePlugin (plug-in %1)")
                                      .arg(extra.filePath("libqzprobeplugin.so"))),
             qPrintable(out.first));

    // One found that cannot be loaded fails the listing, which says which and why; the rest is
    // still listed.
    const QString broken = lib + QStringLiteral("/libbroken.so");
    QVERIFY(QFile::copy(QStringLiteral(QZ_NOTMODULE_PLUGIN), broken));
    out = list({}, 1);
    QCOMPARE(out.first.split(QLatin1Char('\n')).filter(QStringLiteral("module ")),
             QStringList(QStringLiteral("module ProbePlugin (plug-in %1)").arg(probe)));
    QVERIFY2(
        out.second.contains(QStringLiteral("qzplatform: --list: %1: its object (").arg(broken)),
        qPrintable(out.second));
    QVERIFY2(out.second.contains(QStringLiteral(
                 "qzplatform: --list: 1 of the 2 plug-ins found could not be loaded")),
             qPrintable(out.second));
    QVERIFY(QFile::remove(broken));

    // A flow's plug-ins are all that is listed, and one that is not there fails the run.
    QFile flow(tree.filePath(QStringLiteral("flow.json")));
    QVERIFY(flow.open(QIODevice::WriteOnly));
    flow.write(R"({"plugins": ["nosuchplugin"]})");
    flow.close();
    out = list({QStringLiteral("--flow"), flow.fileName()}, 1);
    QCOMPARE(out.first, QString());
    QVERIFY2(out.second.contains(QStringLiteral("qzplatform: %1: plugins[0]: no plug-in "
                                                "\"nosuchplugin\" in %2")
                                     .arg(flow.fileName(), dirs)),
             qPrintable(out.second));
}

QTEST_GUILESS_MAIN(tst_QzPlatform)
#include "tst_qzplatform.moc"
