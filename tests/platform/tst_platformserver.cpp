#include "flowloader.h"
#include "platformserver.h"
#include "probecomponent.h"
#include "probemodule.h"
#include "tracereader.h"
#include "tracewriter.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace PlatformProtocol;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// A module spoken by hand, for what the framework would never send.
struct RawModule
{
    QTcpSocket socket;
    QelPacket::Decoder decoder;
    QList<CreateInstance> asks;

    void connectTo(quint16 port, const QString &name, const QList<KindDesc> &kinds)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            decoder.feed(socket.readAll());
            while (auto p = decoder.next()) {
                CreateInstance ask;
                if (CreateInstance::decode(*p, ask))
                    asks << ask;
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(2000));
        socket.write(Hello{Version, name, QString()}.encode().frame());
        for (const KindDesc &k : kinds)
            socket.write(k.encode().frame());
        socket.write(DeclareDone{quint16(kinds.size())}.encode().frame());
    }
};

KindDesc probeKind(const QList<ObjectDesc> &objects)
{
    KindDesc kind;
    kind.typeId = ProbeComponent::TypeId;
    kind.typeName = QStringLiteral("Probe");
    kind.objects = objects;
    return kind;
}

} // namespace

// Server and modules on one event loop, on a free loopback port; the trace goes to a buffer.
class tst_PlatformServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void routesBetweenModulesAndConverts();
    void mismatchIsReportedOncePerWire();
    void unknownTypeIsReportedAndNotCreated();
    void reconnectingModuleGetsItsInstancesBack();
    void instanceMovesToTheOtherModuleOfThatName();
    void modulesComeBackAfterTheServerClosedThem();
    void objectsAddedLaterGetSettingsAndWires();
    void lateCheckReportsMissingObjects();
    void moduleThatNeverConnectsIsNamed();
    void badClientLosesOnlyItsConnection_data();
    void badClientLosesOnlyItsConnection();
    void createFailedIsReported();
    void malformedValueIsNotForwarded();
    void moduleThatDoesNotReadIsDropped();
    void valuesOfUnknownInstancesAreDroppedQuietly();

private:
    void start(const QByteArray &flowJson);
    std::unique_ptr<ProbeModule> connectModule(const QString &name);
    ProbeComponent *probe(ProbeModule &module, const QString &flowName);
    QList<QJsonObject> events(const QString &event) const;

    std::unique_ptr<PlatformServer> server;
    std::unique_ptr<QBuffer> traceBuffer;
    std::unique_ptr<TraceWriter> trace;
    QStringList errors;
};

void tst_PlatformServer::init()
{
    traceBuffer = std::make_unique<QBuffer>();
    traceBuffer->open(QIODevice::ReadWrite);
    trace = std::make_unique<TraceWriter>(traceBuffer.get());
    server = std::make_unique<PlatformServer>();
    server->setTrace(trace.get());
    server->setCheckAfterMs(100);
    errors.clear();
    connect(server.get(), &PlatformServer::errorReported, this,
            [this](const QString &text) { errors << text; });
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
}

void tst_PlatformServer::cleanup()
{
    server.reset();
    trace.reset();
    traceBuffer.reset();
}

void tst_PlatformServer::start(const QByteArray &flowJson)
{
    Flow flow;
    QList<FlowError> flowErrors;
    QVERIFY(FlowLoader::parse(flowJson, QStringLiteral("test.json"), QDir::tempPath(), flow,
                              flowErrors));
    server->setFlow(flow);
}

std::unique_ptr<ProbeModule> tst_PlatformServer::connectModule(const QString &name)
{
    auto module = std::make_unique<ProbeModule>(name, QStringLiteral("127.0.0.1"),
                                                QString::number(server->serverPort()));
    module->tryConnect();
    return module;
}

ProbeComponent *tst_PlatformServer::probe(ProbeModule &module, const QString &flowName)
{
    return qobject_cast<ProbeComponent *>(module.component(server->instanceId(flowName)));
}

QList<QJsonObject> tst_PlatformServer::events(const QString &event) const
{
    QList<QJsonObject> all;
    if (!TraceReader::readAll(traceBuffer->data(), all))
        qWarning("the trace is not one JSON object a line");
    return TraceReader::select(all, event);
}

void tst_PlatformServer::routesBetweenModulesAndConverts()
{
    start(R"({"instances": [
                {"name": "a", "module": "ModA", "type": "Probe", "settings": {"gain": 3}},
                {"name": "b", "module": "ModB", "type": "Probe"}],
              "wires": [{"from": "a.out", "to": ["b.in", "b.count", "b.flag"]}],
              "injections": [{"to": "a.in", "values": [0.85]}]})");
    auto modA = connectModule(QStringLiteral("ModA"));
    auto modB = connectModule(QStringLiteral("ModB"));
    QTRY_VERIFY(probe(*modB, QStringLiteral("b")));
    ProbeComponent *b = probe(*modB, QStringLiteral("b"));
    // The injection went in through the framework, came out of a.out as 0.85 * 3 and reached
    // each of b's inputs in its own type.
    QTRY_COMPARE(b->count, 3);
    QCOMPARE(b->in, 0.85f * 3.0f);
    QCOMPARE(b->flag, true);
    QCOMPARE(probe(*modA, QStringLiteral("a"))->gain, 3.0f);

    // b reacted to its input in objectReceiveEvent and sent b.out, which is wired to nothing.
    QTRY_COMPARE(events(QStringLiteral("output")).size(), 2);
    const QJsonObject fromA = events(QStringLiteral("output"))[0];
    QCOMPARE(fromA.value("from").toString(), QStringLiteral("a.out"));
    QCOMPARE(
        fromA.value("to").toVariant().toStringList(),
        QStringList({QStringLiteral("b.in"), QStringLiteral("b.count"), QStringLiteral("b.flag")}));
    QCOMPARE(fromA.value("type").toString(), QStringLiteral("float"));
    QCOMPARE(fromA.value("value").toDouble(), TraceWriter::shortestFloat(0.85f * 3.0f));
    const QJsonObject fromB = events(QStringLiteral("output"))[1];
    QCOMPARE(fromB.value("from").toString(), QStringLiteral("b.out"));
    QVERIFY(fromB.value("to").toArray().isEmpty());
    QCOMPARE(events(QStringLiteral("injected")).size(), 1);
    QVERIFY(errors.isEmpty());
}

void tst_PlatformServer::mismatchIsReportedOncePerWire()
{
    start(R"({"instances": [{"name": "a", "module": "ModA", "type": "Probe"}],
              "wires": [{"from": "a.out", "to": ["a.text", "a.count"]},
                        {"from": "a.echo", "to": "a.blob"}],
              "injections": [{"to": "a.in", "values": [1, 2, 3], "everyMs": 40},
                             {"to": "a.text", "values": ["x", "y"], "everyMs": 40}]})");
    auto mod = connectModule(QStringLiteral("ModA"));
    QTRY_VERIFY(probe(*mod, QStringLiteral("a")));
    ProbeComponent *a = probe(*mod, QStringLiteral("a"));
    const auto outputsFrom = [this](const QString &from) {
        int n = 0;
        for (const QJsonObject &e : events(QStringLiteral("output")))
            n += e.value("from").toString() == from;
        return n;
    };
    QTRY_COMPARE(a->count, 3);
    QTRY_COMPARE(outputsFrom(QStringLiteral("a.echo")), 2);
    // Every text is echoed at once, but outputs touched within one pass go out as one value:
    // a slow run may send a.out fewer than three times. Two are what "once" needs to mean
    // something.
    QVERIFY2(outputsFrom(QStringLiteral("a.out")) >= 2,
             qPrintable(QString::number(outputsFrom(QStringLiteral("a.out")))));
    errors.sort();
    QCOMPARE(errors,
             QStringList({QStringLiteral("test.json: wires[0]: a.text: float value from a.out "
                                         "does not fit its string; dropped"),
                          QStringLiteral("test.json: wires[1]: a.blob: string value from a.echo "
                                         "does not fit its bytes; dropped")}));
    QVERIFY(a->blob.isEmpty());
}

void tst_PlatformServer::unknownTypeIsReportedAndNotCreated()
{
    start(R"({"instances": [{"name": "z", "module": "ModA", "type": "Nope"},
                            {"name": "a", "module": "ModA", "type": "Probe"}]})");
    QSignalSpy created(server.get(), &PlatformServer::instanceCreated);
    auto mod = connectModule(QStringLiteral("ModA"));
    QTRY_COMPARE(created.count(), 1);
    QCOMPARE(created[0][0].toString(), QStringLiteral("a"));
    QCOMPARE(errors, QStringList(QStringLiteral("test.json: instances[0]: type: module "
                                                "\"ModA\" has no kind \"Nope\" (it has: Probe)")));
    QCOMPARE(events(QStringLiteral("error")).size(), 1);
    QCOMPARE(events(QStringLiteral("error"))[0].value("module").toString(), QStringLiteral("ModA"));
}

void tst_PlatformServer::reconnectingModuleGetsItsInstancesBack()
{
    start(R"({"instances": [
                {"name": "a", "module": "ModA", "type": "Probe"},
                {"name": "b", "module": "ModB", "type": "Probe", "settings": {"gain": 4}}],
              "wires": [{"from": "a.out", "to": "b.in"}]})");
    auto modA = connectModule(QStringLiteral("ModA"));
    auto modB = connectModule(QStringLiteral("ModB"));
    QTRY_VERIFY(probe(*modB, QStringLiteral("b")));
    QTRY_VERIFY(probe(*modA, QStringLiteral("a")));

    QSignalSpy gone(server.get(), &PlatformServer::moduleGone);
    modB.reset();
    QTRY_COMPARE(gone.count(), 1);
    QCOMPARE(server->instanceId(QStringLiteral("b")), quint16(0));
    QCOMPARE(events(QStringLiteral("instanceDestroyed")).size(), 1);
    QCOMPARE(events(QStringLiteral("moduleGone"))[0].value("module").toString(),
             QStringLiteral("ModB"));

    modB = connectModule(QStringLiteral("ModB"));
    QTRY_VERIFY(probe(*modB, QStringLiteral("b")));
    ProbeComponent *b = probe(*modB, QStringLiteral("b"));
    QTRY_COMPARE(b->gain, 4.0f);
    QCOMPARE(events(QStringLiteral("instanceCreated")).size(), 3);

    // The wire works again towards the new instance.
    ProbeComponent *a = probe(*modA, QStringLiteral("a"));
    QVERIFY(modA->receiveValue(a->instanceId, QStringLiteral("in"), QVariant(1.5f)));
    QTRY_COMPARE(b->in, 1.5f);
}

void tst_PlatformServer::instanceMovesToTheOtherModuleOfThatName()
{
    start(R"({"instances": [{"name": "a", "module": "Twin", "type": "Probe"}]})");
    auto first = connectModule(QStringLiteral("Twin"));
    QTRY_VERIFY(probe(*first, QStringLiteral("a")));
    auto second = connectModule(QStringLiteral("Twin"));
    QTRY_VERIFY(second->isConnected());
    QVERIFY(second->components.isEmpty());
    first.reset();
    QTRY_VERIFY(probe(*second, QStringLiteral("a")));
}

void tst_PlatformServer::modulesComeBackAfterTheServerClosedThem()
{
    start(R"({"instances": [{"name": "a", "module": "ModA", "type": "Probe",
                             "settings": {"label": "again"}}]})");
    auto mod = connectModule(QStringLiteral("ModA"));
    QTRY_VERIFY(probe(*mod, QStringLiteral("a")));
    server->closeAll(QStringLiteral("test"));
    QTRY_VERIFY(!mod->isConnected());
    QVERIFY(mod->components.isEmpty());
    mod->tryConnect();
    QTRY_VERIFY(probe(*mod, QStringLiteral("a")));
    QTRY_COMPARE(probe(*mod, QStringLiteral("a"))->label, QStringLiteral("again"));
}

void tst_PlatformServer::objectsAddedLaterGetSettingsAndWires()
{
    start(R"({"instances": [{"name": "a", "module": "ModA", "type": "Probe",
                             "settings": {"extra": 2, "extraLabel1": "late"}},
                            {"name": "b", "module": "ModB", "type": "Probe"}],
              "wires": [{"from": "a.extra1", "to": "b.count"}]})");
    auto modA = connectModule(QStringLiteral("ModA"));
    auto modB = connectModule(QStringLiteral("ModB"));
    QTRY_VERIFY(probe(*modB, QStringLiteral("b")));
    QTRY_VERIFY(probe(*modA, QStringLiteral("a")));
    ProbeComponent *a = probe(*modA, QStringLiteral("a"));
    // "extraLabel1" exists only once "extra" has been applied; its value follows then.
    QTRY_COMPARE(a->extraLabels[1], QStringLiteral("late"));
    a->extras[1] = 42;
    a->sendObject(QStringLiteral("extra1"));
    QTRY_COMPARE(probe(*modB, QStringLiteral("b"))->count, 42);

    // After the object is gone its wire carries nothing and nothing breaks.
    QVERIFY(modA->receiveValue(a->instanceId, QStringLiteral("extra"), QVariant(0)));
    QTRY_COMPARE(events(QStringLiteral("output")).size(), 1);
    QVERIFY(errors.isEmpty());
}

void tst_PlatformServer::lateCheckReportsMissingObjects()
{
    start(R"({"instances": [{"name": "a", "module": "ModA", "type": "Probe"}],
              "wires": [{"from": "a.out", "to": ["a.in", "a.nothing"]}]})");
    auto mod = connectModule(QStringLiteral("ModA"));
    QTRY_COMPARE(errors, QStringList(QStringLiteral("test.json: wires[0]: to[1]: instance \"a\" "
                                                    "has no object \"nothing\"")));
}

void tst_PlatformServer::moduleThatNeverConnectsIsNamed()
{
    QTest::ignoreMessage(QtWarningMsg, "test.json: instances[1]: module: no module \"ModX\" has "
                                       "connected within 100 ms; its instances wait for it");
    start(R"({"instances": [{"name": "a", "module": "ModA", "type": "Probe"},
                            {"name": "b", "module": "ModX", "type": "Probe"},
                            {"name": "c", "module": "ModX", "type": "Probe"}]})");
    auto mod = connectModule(QStringLiteral("ModA"));
    QTest::qWait(300);
    // A late module is still served.
    auto late = connectModule(QStringLiteral("ModX"));
    QTRY_VERIFY(probe(*late, QStringLiteral("c")));
}

void tst_PlatformServer::badClientLosesOnlyItsConnection_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<QString>("reason");

    const QByteArray hello = Hello{Version, QStringLiteral("Raw"), QString()}.encode().frame();
    const QByteArray done0 = DeclareDone{0}.encode().frame();
    OutputValue value;
    value.instanceId = 1;
    value.type = 38;
    value.value = QByteArray(4, 0);

    QTest::newRow("zero frame length") << QList<QByteArray>{QByteArray::fromHex("00000000")}
                                       << "connection 2: bad framing: bad frame length 0";
    QTest::newRow("frame above the size limit")
        << QList<QByteArray>{QByteArray::fromHex("01000001 01")}
        << "connection 2: bad framing: bad frame length 16777217";
    QTest::newRow("truncated hello") << QList<QByteArray>{QByteArray::fromHex("02000000 01 01")}
                                     << "connection 2: malformed packet of type 0x01";
    QTest::newRow("value before the hello")
        << QList<QByteArray>{value.encode().frame()}
        << "connection 2: packet of type 0x21 out of protocol before the hello";
    QTest::newRow("other protocol version")
        << QList<QByteArray>{Hello{9, QStringLiteral("Raw"), QString()}.encode().frame()}
        << "connection 2 (Raw): protocol version 9 is not 1";
    QTest::newRow("hello without a name")
        << QList<QByteArray>{Hello{Version, QString(), QString()}.encode().frame()}
        << "connection 2: malformed packet of type 0x01";
    QTest::newRow("kind count that does not match")
        << QList<QByteArray>{hello, DeclareDone{3}.encode().frame()}
        << "connection 2 (Raw): declared 0 kinds but says 3";
    QTest::newRow("second hello")
        << QList<QByteArray>{hello, done0, hello}
        << "connection 2 (Raw): packet of type 0x01 out of protocol after the declarations";
    QTest::newRow("unknown packet type")
        << QList<QByteArray>{hello, done0, QByteArray::fromHex("01000000 7f")}
        << "connection 2 (Raw): packet of type 0x7f out of protocol after the declarations";
    QTest::newRow("instance that was not asked for")
        << QList<QByteArray>{hello, done0,
                             InstanceCreated{99, 1, 0x7E570001, QStringLiteral("x"), {}}
                                 .encode()
                                 .frame()}
        << "connection 2 (Raw): instance created for request 99, which it was not asked";
    QTest::newRow("malformed output value")
        << QList<QByteArray>{hello, done0, QByteArray::fromHex("02000000 21 01")}
        << "connection 2 (Raw): malformed output value";
    QTest::newRow("server-side message")
        << QList<QByteArray>{hello, done0,
                             CreateInstance{1, 2, QStringLiteral("x")}.encode().frame()}
        << "connection 2 (Raw): packet of type 0x10 out of protocol after the declarations";
}

void tst_PlatformServer::badClientLosesOnlyItsConnection()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(QString, reason);
    start(R"({"instances": [{"name": "a", "module": "Good", "type": "Probe"}],
              "wires": [{"from": "a.out", "to": "a.count"}]})");
    auto good = connectModule(QStringLiteral("Good"));
    QTRY_VERIFY(probe(*good, QStringLiteral("a")));

    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server->serverPort());
    QVERIFY(raw.waitForConnected(2000));
    for (const QByteArray &p : qAsConst(packets))
        raw.write(p);
    QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(errors, QStringList(reason + QStringLiteral("; connection closed")));

    ProbeComponent *a = probe(*good, QStringLiteral("a"));
    QVERIFY(good->receiveValue(a->instanceId, QStringLiteral("in"), QVariant(7.0f)));
    QTRY_COMPARE(a->count, 7);
    QVERIFY(good->isConnected());
}

void tst_PlatformServer::createFailedIsReported()
{
    start(R"({"instances": [{"name": "a", "module": "Raw", "type": "Probe"}]})");
    RawModule raw;
    raw.connectTo(server->serverPort(), QStringLiteral("Raw"), {probeKind({})});
    QTRY_COMPARE(raw.asks.size(), 1);
    const CreateInstance ask = raw.asks.first();
    QCOMPARE(ask.typeId, ProbeComponent::TypeId);
    QCOMPARE(ask.name, QStringLiteral("a"));
    raw.socket.write(CreateFailed{ask.requestId, QStringLiteral("out of bricks")}.encode().frame());
    QTRY_COMPARE(errors, QStringList(QStringLiteral("cannot create a (Probe): out of bricks")));
    // Refused once by this connection: not asked again, and the connection stays.
    QTest::qWait(50);
    QCOMPARE(raw.asks.size(), 1);
    QCOMPARE(raw.socket.state(), QAbstractSocket::ConnectedState);
}

void tst_PlatformServer::malformedValueIsNotForwarded()
{
    start(R"({"instances": [{"name": "a", "module": "Raw", "type": "Probe"},
                            {"name": "b", "module": "ModB", "type": "Probe"}],
              "wires": [{"from": "a.out", "to": "b.in"}]})");
    auto modB = connectModule(QStringLiteral("ModB"));
    QTRY_VERIFY(probe(*modB, QStringLiteral("b")));
    ObjectDesc out;
    out.objectId = 0;
    out.name = QStringLiteral("out");
    out.kind = ObjectInfo::Output;
    out.readType = 38;
    out.readSize = 4;
    RawModule raw;
    raw.connectTo(server->serverPort(), QStringLiteral("Raw"), {probeKind({out})});
    QTRY_COMPARE(raw.asks.size(), 1);
    raw.socket.write(InstanceCreated{
        raw.asks[0].requestId, 5, ProbeComponent::TypeId, QStringLiteral("a"), {out}}
                         .encode()
                         .frame());
    QTRY_COMPARE(server->instanceId(QStringLiteral("a")), quint16(5));
    OutputValue value;
    value.instanceId = 5;
    value.type = 38;
    value.value = QByteArray::fromHex("0000c0");
    raw.socket.write(value.encode().frame());
    value.value = qz::encodeVariant(38, 1.5f);
    raw.socket.write(value.encode().frame());
    QTRY_COMPARE(probe(*modB, QStringLiteral("b"))->in, 1.5f);
    QCOMPARE(errors, QStringList(QStringLiteral("malformed float value from a.out dropped (said "
                                                "once per connection)")));
}

void tst_PlatformServer::valuesOfUnknownInstancesAreDroppedQuietly()
{
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server->serverPort());
    QVERIFY(raw.waitForConnected(2000));
    raw.write(Hello{Version, QStringLiteral("Raw"), QString()}.encode().frame());
    raw.write(DeclareDone{0}.encode().frame());
    for (quint16 id = 1; id <= 3; ++id) {
        OutputValue value;
        value.instanceId = id;
        value.type = 2;
        value.value = QByteArray(4, 0);
        raw.write(value.encode().frame());
    }
    QTRY_COMPARE(errors, QStringList(QStringLiteral("output value for unknown instance 1 dropped "
                                                    "(said once per connection)")));
    QTest::qWait(50);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(raw.state(), QAbstractSocket::ConnectedState);
}

void tst_PlatformServer::moduleThatDoesNotReadIsDropped()
{
    start(R"({"instances": [{"name": "a", "module": "ModA", "type": "Probe"},
                            {"name": "r", "module": "Raw", "type": "Probe"}],
              "wires": [{"from": "a.blobEcho", "to": "r.blob"}]})");
    auto modA = connectModule(QStringLiteral("ModA"));
    QTRY_VERIFY(probe(*modA, QStringLiteral("a")));
    ObjectDesc blob;
    blob.objectId = 0;
    blob.name = QStringLiteral("blob");
    blob.kind = ObjectInfo::Input;
    blob.writeType = 12;
    blob.writeSize = 8;
    RawModule raw;
    raw.connectTo(server->serverPort(), QStringLiteral("Raw"), {probeKind({blob})});
    QTRY_COMPARE(raw.asks.size(), 1);
    raw.socket.write(InstanceCreated{
        raw.asks[0].requestId, 1, ProbeComponent::TypeId, QStringLiteral("r"), {blob}}
                         .encode()
                         .frame());
    QTRY_COMPARE(server->instanceId(QStringLiteral("r")), quint16(1));
    // From here on the raw module reads next to nothing.
    raw.socket.setReadBufferSize(1024);

    const quint16 a = server->instanceId(QStringLiteral("a"));
    const QByteArray picture(8 * 1024 * 1024, 'x');
    for (int i = 0; i < 12 && errors.isEmpty(); ++i) {
        QVERIFY(modA->receiveValue(a, QStringLiteral("blob"), QVariant(picture)));
        QTest::qWait(20);
    }
    QTRY_COMPARE(errors, QStringList(QStringLiteral("connection 2 (Raw): more than 64 MB unread; "
                                                    "connection closed")));
    QTRY_COMPARE(server->instanceId(QStringLiteral("r")), quint16(0));
    QVERIFY(modA->isConnected());
}

QTEST_GUILESS_MAIN(tst_PlatformServer)
#include "tst_platformserver.moc"
