// Modules that leave the platform server mid-stream and come back: a source probe sends a
// counter at 1 kHz along a wire to a sink probe while, round after round, one of them loses
// its connection (cut at its end, closed by the server, or the module gone and made anew).
// Every round the flow's instances come back and the stream reaches the sink again, which
// only ever sees values that the source sent, in order.
#include "flowloader.h"
#include "platformserver.h"
#include "probecomponent.h"
#include "probemodule.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

enum class Drop { SourceCut, SinkCut, ServerClosesAll, SinkReplaced, SourceReplaced };

const char *dropName(Drop drop)
{
    switch (drop) {
    case Drop::SourceCut:
        return "source cut";
    case Drop::SinkCut:
        return "sink cut";
    case Drop::ServerClosesAll:
        return "server closes all";
    case Drop::SinkReplaced:
        return "sink replaced";
    case Drop::SourceReplaced:
        return "source replaced";
    }
    return "";
}

} // namespace

class tst_PlatformFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void modulesLeaveMidStreamAndComeBack();
    void oversizedInjectionIsRefused();

private:
    std::unique_ptr<ProbeModule> makeModule(const QString &name);
    ProbeComponent *probe(ProbeModule *module, const char *flowName) const;
    // Cuts the module's connection at its own end, as a failing network would.
    static void cut(ProbeModule *module);

    std::unique_ptr<PlatformServer> server;
    std::unique_ptr<ProbeModule> source;
    std::unique_ptr<ProbeModule> sink;
};

void tst_PlatformFaults::init()
{
    server = std::make_unique<PlatformServer>();
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    Flow flow;
    QList<FlowError> errors;
    QVERIFY(FlowLoader::parse(R"({"instances": [
                  {"name": "src", "module": "Source", "type": "Probe"},
                  {"name": "dst", "module": "Sink", "type": "Probe"}],
                "wires": [{"from": "src.out", "to": "dst.in"}]})",
                              QStringLiteral("faults.json"), QDir::tempPath(), flow, errors));
    server->setFlow(flow);
    source = makeModule(QStringLiteral("Source"));
    sink = makeModule(QStringLiteral("Sink"));
}

void tst_PlatformFaults::cleanup()
{
    source.reset();
    sink.reset();
    server.reset();
}

std::unique_ptr<ProbeModule> tst_PlatformFaults::makeModule(const QString &name)
{
    auto module = std::make_unique<ProbeModule>(name, QStringLiteral("127.0.0.1"),
                                                QString::number(server->serverPort()));
    module->tryConnect();
    return module;
}

ProbeComponent *tst_PlatformFaults::probe(ProbeModule *module, const char *flowName) const
{
    const quint16 id = server->instanceId(QLatin1String(flowName));
    return id ? qobject_cast<ProbeComponent *>(module->component(id)) : nullptr;
}

void tst_PlatformFaults::cut(ProbeModule *module)
{
    if (auto *socket = module->findChild<QTcpSocket *>())
        socket->abort();
}

void tst_PlatformFaults::modulesLeaveMidStreamAndComeBack()
{
    const int rounds = qEnvironmentVariableIsSet("QZ_PLATFORM_DROPS")
                           ? qEnvironmentVariableIntValue("QZ_PLATFORM_DROPS")
                           : 25;
    // The stream: the source's input gets the next number every millisecond; its output goes
    // along the wire to the sink's input.
    int sent = 0;
    QTimer feed;
    feed.setInterval(1);
    connect(&feed, &QTimer::timeout, this, [&] {
        if (ProbeComponent *src = probe(source.get(), "src"))
            source->receiveValue(src->instanceId, QStringLiteral("in"), float(++sent));
    });
    feed.start();

    // What reaches the sink, from each of its instances in turn.
    QVector<float> seen;
    QPointer<ProbeComponent> watched;
    QString disorder;
    QObject scope; // cuts the handlers below before the values they write go
    auto watchSink = [&] {
        ProbeComponent *dst = probe(sink.get(), "dst");
        if (!dst || dst == watched)
            return;
        watched = dst;
        connect(dst, &ComponentBase::objectChanged, &scope, [&, dst](const QString &name) {
            if (name != QLatin1String("in"))
                return;
            if (dst->in > float(sent) || dst->in != std::floor(dst->in) ||
                (!seen.isEmpty() && dst->in <= seen.last()))
                disorder = QStringLiteral("%1 after %2, %3 sent")
                               .arg(double(dst->in))
                               .arg(seen.isEmpty() ? 0.0 : double(seen.last()))
                               .arg(sent);
            seen.append(dst->in);
        });
    };

    QString what = QStringLiteral("at the start");
    for (int round = 0; round <= rounds; ++round) {
        // The stream flows end to end. The modules are asked to connect as a user would press
        // "Connect" until they are back (tryConnect is safe in any state).
        const int seenBefore = seen.size();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         source->tryConnect();
                         sink->tryConnect();
                         watchSink();
                         return seen.size() >= seenBefore + 20;
                     },
                     5000),
                 qPrintable(what + QStringLiteral(": no values reach the sink")));
        QVERIFY2(disorder.isEmpty(), qPrintable(what + QStringLiteral(": ") + disorder));

        if (round == rounds)
            break;
        const Drop drop = Drop(round % 5);
        what = QStringLiteral("after drop %1 (%2)").arg(round + 1).arg(dropName(drop));
        switch (drop) {
        case Drop::SourceCut:
            cut(source.get());
            break;
        case Drop::SinkCut:
            cut(sink.get());
            break;
        case Drop::ServerClosesAll:
            server->closeAll(QStringLiteral("fault run"));
            break;
        case Drop::SinkReplaced:
            sink = makeModule(QStringLiteral("Sink"));
            break;
        case Drop::SourceReplaced:
            source = makeModule(QStringLiteral("Source"));
            break;
        }
        // Back after a moment that varies from round to round.
        QTest::qWait(round % 7 * 5);
    }
    feed.stop();
    QVERIFY(disorder.isEmpty());
    QVERIFY(seen.size() >= rounds * 20);
}

void tst_PlatformFaults::oversizedInjectionIsRefused()
{
    // A file too large for one message: sent, it would make the module drop its connection,
    // and the injection would start over each time the module came back.
    QTemporaryDir dir;
    QFile small(dir.filePath(QStringLiteral("small.bin")));
    QVERIFY(small.open(QIODevice::WriteOnly));
    small.write("0123456789");
    small.close();
    QFile big(dir.filePath(QStringLiteral("big.bin")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(QelPacket::MaxSize));
    big.close();

    auto fresh = std::make_unique<PlatformServer>();
    QVERIFY(fresh->listen(QHostAddress::LocalHost, 0));
    Flow flow;
    QList<FlowError> errors;
    QVERIFY(FlowLoader::parse(R"({"instances": [{"name": "p", "module": "Sink", "type": "Probe"}],
                "injections": [{"to": "p.blob", "files": ["small.bin", "big.bin"],
                                "everyMs": 20}]})",
                              QStringLiteral("big.json"), dir.path(), flow, errors));
    fresh->setFlow(flow);
    QStringList reported;
    connect(fresh.get(), &PlatformServer::errorReported, this,
            [&](const QString &text) { reported << text; });
    QSignalSpy gone(fresh.get(), &PlatformServer::moduleGone);
    ProbeModule module(QStringLiteral("Sink"), QStringLiteral("127.0.0.1"),
                       QString::number(fresh->serverPort()));
    module.tryConnect();

    QTRY_VERIFY(!reported.isEmpty());
    QVERIFY2(reported.first().contains(QLatin1String("injections[0]: files[1]")),
             qPrintable(reported.first()));
    QTest::qWait(200);
    QCOMPARE(gone.count(), 0);
    QVERIFY(module.isConnected());
    auto *p = qobject_cast<ProbeComponent *>(module.component(fresh->instanceId("p")));
    QVERIFY(p);
    QCOMPARE(p->blob, QByteArray("0123456789"));
}

QTEST_GUILESS_MAIN(tst_PlatformFaults)
#include "tst_platformfaults.moc"
