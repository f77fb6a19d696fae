#include "modulebaseappqel.h"
#include "platformprotocol.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace PlatformProtocol;

namespace {

class Echo : public ComponentBase
{
    Q_OBJECT

public:
    explicit Echo(QObject *parent = nullptr) : ComponentBase(parent)
    {
        typeName = QStringLiteral("Echo");
        typeId = 0xE0;
        bindObject(*new QelObject<float>(QStringLiteral("in"), &in, ObjectInfo::Input));
        bindObject(*new QelObject<float>(QStringLiteral("out"), &out, ObjectInfo::Output));
        auto *beat = new QelObject<int>(QStringLiteral("beat"), &beatValue, ObjectInfo::Output);
        bindObject(*beat);
        beat->setOutputBlock(50, true);
    }
    void onCreate() override { log(QStringLiteral("Echo created")); }
    // Binds an output on the live instance, with its metadata set after the bind, and sends it.
    void addExtra()
    {
        auto *extra = new QelObject<int>(QStringLiteral("extra"), &extraValue, ObjectInfo::Output);
        bindObject(*extra);
        extra->setMinimum(3);
        extra->setDescription(QStringLiteral("set after the bind"));
        extra->setOutputBlock(40, true);
        sendObject(QStringLiteral("extra"));
    }
    void objectReceiveEvent(QString) override
    {
        out = in * 2;
        touchOutput(QStringLiteral("out"), false);
        touchOutput(QStringLiteral("out"), false);
    }
    float in = 0;
    float out = 0;
    int beatValue = 7;
    int extraValue = 5;
};

class TestModule : public ModuleBaseAppQel
{
    Q_OBJECT

public:
    explicit TestModule(const QString &port)
        : ModuleBaseAppQel(QStringLiteral("TestModule"), QStringLiteral("127.0.0.1"), port)
    {
        declareComponent(new Echo(nullptr));
    }
};

// A server that keeps every packet a module sends, for the test to look at.
class FakeServer : public QObject
{
    Q_OBJECT

public:
    FakeServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                peer = s;
                decoder.reset();
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    decoder.feed(s->readAll());
                    while (auto p = decoder.next())
                        packets.append(*p);
                });
            }
        });
    }
    QString port() const { return QString::number(server.serverPort()); }
    void send(const QelPacket &p) { peer->write(p.frame()); }
    void sendRaw(const QByteArray &b) { peer->write(b); }
    QList<QelPacket> ofType(quint8 type) const
    {
        QList<QelPacket> out;
        for (const QelPacket &p : packets)
            if (p.type == type)
                out.append(p);
        return out;
    }
    bool waitFor(quint8 type, int count = 1)
    {
        QElapsedTimer t;
        t.start();
        while (ofType(type).size() < count && t.elapsed() < 3000)
            QTest::qWait(5);
        return ofType(type).size() >= count;
    }

    QTcpServer server;
    QPointer<QTcpSocket> peer;
    QelPacket::Decoder decoder;
    QList<QelPacket> packets;
    int connections = 0;
};

} // namespace

class tst_ModuleBaseAppQel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void announcesKindsAndObjects();
    void valuesInAndOutputsOut();
    void cyclicOutputsFollowClockSteps();
    void metadataAfterBindReachesServer();
    void logLinesOfOnCreateFollowTheInstance();
    void badValuesAreNotWritten();
    void garbledFrameClosesAndReconnects();
    void tryConnectNeverOpensTwice();
    void invalidPortConnectsNowhere();

private:
    quint16 connectAndCreate(FakeServer &server, TestModule &module);
};

quint16 tst_ModuleBaseAppQel::connectAndCreate(FakeServer &server, TestModule &module)
{
    module.tryConnect();
    if (!server.waitFor(QelPacket::DeclareDone))
        return 0;
    server.send(Welcome{Version, QStringLiteral("fake")}.encode());
    server.send(CreateInstance{42, 0xE0, QStringLiteral("echo1")}.encode());
    if (!server.waitFor(QelPacket::InstanceCreated))
        return 0;
    InstanceCreated created;
    if (!InstanceCreated::decode(server.ofType(QelPacket::InstanceCreated).last(), created))
        return 0;
    return created.instanceId;
}

void tst_ModuleBaseAppQel::announcesKindsAndObjects()
{
    FakeServer server;
    TestModule module(server.port());
    module.setIcon(QStringLiteral(":/m.png"));
    module.tryConnect();
    QVERIFY(server.waitFor(QelPacket::DeclareDone));
    Hello hello;
    QVERIFY(Hello::decode(server.packets.at(0), hello));
    QCOMPARE(hello.module, QStringLiteral("TestModule"));
    QCOMPARE(hello.icon, QStringLiteral(":/m.png"));
    KindDesc kind;
    QVERIFY(KindDesc::decode(server.packets.at(1), kind));
    QCOMPARE(kind.typeId, 0xE0u);
    QCOMPARE(kind.objects.size(), 3);
    QCOMPARE(kind.objects.at(2).name, QStringLiteral("beat"));
    QCOMPARE(kind.objects.at(2).metaValue(9),
             QByteArray::fromHex("32 00 00 00 00 00 00 00 01 00 00 00"));
    // The JSON configuration says the same, with the framework's names of the types.
    const QJsonArray objects = module.getJsonConfig()
                                   .value(QLatin1String("kinds"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QLatin1String("objects"))
                                   .toArray();
    QCOMPARE(objects.size(), 3);
    QCOMPARE(objects.at(0).toObject().value(QLatin1String("type")).toString(),
             QStringLiteral("float"));
    QCOMPARE(objects.at(2).toObject().value(QLatin1String("type")).toString(),
             QStringLiteral("int"));
    QVERIFY(!module.isConnected());
    QSignalSpy connected(&module, &ModuleBaseAppQel::connectedToServer);
    server.send(Welcome{Version, QStringLiteral("fake")}.encode());
    QTRY_VERIFY(module.isConnected());
    QCOMPARE(connected.count(), 1);
}

void tst_ModuleBaseAppQel::valuesInAndOutputsOut()
{
    FakeServer server;
    TestModule module(server.port());
    const quint16 id = connectAndCreate(server, module);
    QVERIFY(id != 0);
    InstanceCreated created;
    QVERIFY(InstanceCreated::decode(server.ofType(QelPacket::InstanceCreated).last(), created));
    QCOMPARE(created.requestId, 42u);
    QCOMPARE(created.name, QStringLiteral("echo1"));
    QCOMPARE(module.component(id)->instanceName, QStringLiteral("echo1"));
    server.send(SetValue{id, 0, 38, QByteArray::fromHex("00 00 48 41")}.encode());
    QVERIFY(server.waitFor(QelPacket::OutputValue));
    OutputValue out;
    QVERIFY(OutputValue::decode(server.ofType(QelPacket::OutputValue).first(), out));
    QCOMPARE(out.objectId, quint8(1));
    QCOMPARE(qz::decodeValue(out.type, out.value).toFloat(), 25.0f);
    // Two touches before the flush send one value; the cyclic output keeps coming.
    QVERIFY(server.waitFor(QelPacket::OutputValue, 4));
    int outs = 0, beats = 0;
    for (const QelPacket &p : server.ofType(QelPacket::OutputValue)) {
        QVERIFY(OutputValue::decode(p, out));
        (out.objectId == 1 ? outs : beats)++;
    }
    QCOMPARE(outs, 1);
    QVERIFY(beats >= 3);
    server.send(InstanceRef{QelPacket::DestroyInstance, id}.encode());
    QVERIFY(server.waitFor(QelPacket::InstanceDestroyed));
    QVERIFY(!module.component(id));
}

void tst_ModuleBaseAppQel::cyclicOutputsFollowClockSteps()
{
    FakeServer server;
    TestModule module(server.port());
    QElapsedTimer real;
    real.start();
    qint64 offset = 0;
    module.setCyclicClock([&] { return real.elapsed() + offset; });
    const quint16 id = connectAndCreate(server, module);
    QVERIFY(id != 0);
    auto beats = [&server] {
        int n = 0;
        OutputValue out;
        for (const QelPacket &p : server.ofType(QelPacket::OutputValue))
            n += OutputValue::decode(p, out) && out.objectId == 2;
        return n;
    };
    QTRY_VERIFY(beats() >= 2);
    // The beats go on whichever way the clock steps: an hour back, then a day forward.
    for (qint64 step : {-3600000LL, 86400000LL}) {
        offset += step;
        const int before = beats();
        QTRY_VERIFY_WITH_TIMEOUT(beats() >= before + 5, 3000);
    }
}

void tst_ModuleBaseAppQel::metadataAfterBindReachesServer()
{
    FakeServer server;
    TestModule module(server.port());
    const quint16 id = connectAndCreate(server, module);
    QVERIFY(id != 0);
    static_cast<Echo *>(module.component(id))->addExtra();
    QVERIFY(server.waitFor(QelPacket::ObjectDeclared));
    QCOMPARE(server.ofType(QelPacket::ObjectDeclared).size(), 1);
    ObjectDeclared declared;
    QVERIFY(ObjectDeclared::decode(server.ofType(QelPacket::ObjectDeclared).first(), declared));
    QCOMPARE(declared.instanceId, id);
    QCOMPARE(declared.object.name, QStringLiteral("extra"));
    QCOMPARE(declared.object.metaValue(ObjectInfo::MetaMinimum), QByteArray::fromHex("03000000"));
    QCOMPARE(declared.object.metaValue(ObjectInfo::MetaDescription),
             QByteArray("set after the bind"));
    QCOMPARE(declared.object.metaValue(ObjectInfo::MetaOutputBlock),
             QByteArray::fromHex("28 00 00 00 00 00 00 00 01 00 00 00"));

    // Its value, sent within the same pass, follows its description; the block set after the
    // bind makes it cyclic.
    const quint8 extraId = declared.object.objectId;
    auto valuesAt = [&server, extraId] {
        QList<int> at;
        OutputValue out;
        for (int i = 0; i < server.packets.size(); ++i)
            if (server.packets.at(i).type == QelPacket::OutputValue &&
                OutputValue::decode(server.packets.at(i), out) && out.objectId == extraId)
                at.append(i);
        return at;
    };
    QTRY_VERIFY(valuesAt().size() >= 3);
    int declaredAt = -1;
    for (int i = 0; i < server.packets.size(); ++i)
        if (server.packets.at(i).type == QelPacket::ObjectDeclared)
            declaredAt = i;
    QVERIFY(valuesAt().first() > declaredAt);
}

void tst_ModuleBaseAppQel::logLinesOfOnCreateFollowTheInstance()
{
    FakeServer server;
    TestModule module(server.port());
    const quint16 id = connectAndCreate(server, module);
    QVERIFY(id != 0);
    QVERIFY(server.waitFor(QelPacket::Log));
    int createdAt = -1, lineAt = -1;
    LogLine line;
    for (int i = 0; i < server.packets.size(); ++i) {
        if (server.packets.at(i).type == QelPacket::InstanceCreated)
            createdAt = i;
        else if (server.packets.at(i).type == QelPacket::Log)
            lineAt = i;
    }
    QVERIFY(lineAt > createdAt);
    QVERIFY(LogLine::decode(server.packets.at(lineAt), line));
    QCOMPARE(line.instanceId, id);
    QCOMPARE(line.line, QStringLiteral("Echo created"));
}

void tst_ModuleBaseAppQel::badValuesAreNotWritten()
{
    FakeServer server;
    TestModule module(server.port());
    const quint16 id = connectAndCreate(server, module);
    QVERIFY(id != 0);
    auto *echo = static_cast<Echo *>(module.component(id));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("value of type int for in"));
    server.send(SetValue{id, 0, 2, QByteArray::fromHex("05 00 00 00")}.encode());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("value for output out dropped"));
    server.send(SetValue{id, 1, 38, QByteArray::fromHex("00 00 48 41")}.encode());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("unknown object 9"));
    server.send(SetValue{id, 9, 38, QByteArray::fromHex("00 00 48 41")}.encode());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("undecodable value for in"));
    server.send(SetValue{id, 0, 38, QByteArray::fromHex("00 48 41")}.encode());
    QTest::qWait(100);
    QCOMPARE(echo->in, 0.0f);
    QCOMPARE(echo->out, 0.0f);
    QVERIFY(module.isConnected());
}

void tst_ModuleBaseAppQel::garbledFrameClosesAndReconnects()
{
    FakeServer server;
    TestModule module(server.port());
    QVERIFY(connectAndCreate(server, module) != 0);
    QSignalSpy gone(&module, &ModuleBaseAppQel::disconnectedFromServer);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("malformed packet of type 0x7f"));
    server.sendRaw(QByteArray::fromHex("03 00 00 00 7f 00 00"));
    QTRY_COMPARE(gone.count(), 1);
    QVERIFY(module.components.isEmpty());
    server.packets.clear();
    module.tryConnect();
    QVERIFY(server.waitFor(QelPacket::DeclareDone));
    QCOMPARE(server.connections, 2);
    // An oversized length closes the connection too.
    server.send(Welcome{Version, QString()}.encode());
    QTRY_VERIFY(module.isConnected());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("bad data from the server"));
    server.sendRaw(QByteArray::fromHex("ff ff ff 7f 01"));
    QTRY_COMPARE(gone.count(), 2);
}

void tst_ModuleBaseAppQel::tryConnectNeverOpensTwice()
{
    FakeServer server;
    TestModule module(server.port());
    module.tryConnect();
    module.tryConnect();
    QVERIFY(server.waitFor(QelPacket::DeclareDone));
    module.tryConnect();
    QTest::qWait(50);
    QCOMPARE(server.connections, 1);
    QCOMPARE(server.ofType(QelPacket::Hello).size(), 1);
}

void tst_ModuleBaseAppQel::invalidPortConnectsNowhere()
{
    TestModule module(QStringLiteral("80x"));
    QTest::ignoreMessage(QtWarningMsg, "TestModule: invalid server port \"80x\"");
    module.tryConnect();
    QVERIFY(!module.isConnected());
}

QTEST_GUILESS_MAIN(tst_ModuleBaseAppQel)
#include "tst_modulebaseappqel.moc"
