#include "objectinfo.h"
#include "platformprotocol.h"
#include "qelobject.h"

#include <QtTest>

using namespace PlatformProtocol;

Q_DECLARE_METATYPE(QelPacket)

class tst_QelPacket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrips_data();
    void roundTrips();
    void framing();
    void splitStream();
    void badLengths_data();
    void badLengths();
    void truncatedAndTrailingPayloads();
    void objectDescriptionCarriesMetadata();
};

static ObjectDesc sampleObject()
{
    ObjectDesc d;
    d.objectId = 3;
    d.name = QStringLiteral("timeWindow");
    d.kind = ObjectInfo::Setting;
    d.readType = d.writeType = 38;
    d.readSize = d.writeSize = 4;
    d.metaMask = 0x0165;
    d.meta = {qMakePair(quint8(1), QByteArray::fromHex("00 00 00 00")),
              qMakePair(quint8(7), QByteArray("s"))};
    return d;
}

// Each message, encoded and decoded again, compared through a second encoding.
void tst_QelPacket::roundTrips_data()
{
    QTest::addColumn<QelPacket>("packet");
    QTest::newRow("hello")
        << Hello{Version, QStringLiteral("GraphModule"), QStringLiteral(":/i.png")}.encode();
    QTest::newRow("welcome") << Welcome{Version, QStringLiteral("qzplatform")}.encode();
    KindDesc k;
    k.typeId = 0x80023203;
    k.typeName = QStringLiteral("Chart");
    k.icon = QStringLiteral(":/chart-line.svg");
    k.objects = {sampleObject(), sampleObject()};
    QTest::newRow("kind") << k.encode();
    QTest::newRow("done") << DeclareDone{2}.encode();
    QTest::newRow("create") << CreateInstance{9, 0x11111112, QStringLiteral("img")}.encode();
    InstanceCreated ic;
    ic.requestId = 9;
    ic.instanceId = 4;
    ic.typeId = 0x11111112;
    ic.name = QStringLiteral("img");
    ic.objects = {sampleObject()};
    QTest::newRow("created") << ic.encode();
    QTest::newRow("failed") << CreateFailed{9, QStringLiteral("no")}.encode();
    QTest::newRow("destroy") << InstanceRef{QelPacket::DestroyInstance, 4}.encode();
    QTest::newRow("destroyed") << InstanceRef{QelPacket::InstanceDestroyed, 4}.encode();
    QTest::newRow("declared") << ObjectDeclared{4, sampleObject()}.encode();
    QTest::newRow("removed") << ObjectRemoved{4, 3}.encode();
    QTest::newRow("set") << SetValue{4, 1, 38, QByteArray::fromHex("00 00 48 41")}.encode();
    QTest::newRow("output") << OutputValue{4, 1, 123456, 1, QByteArray::fromHex("01")}.encode();
    QTest::newRow("log") << LogLine{4, QStringLiteral("diff = 2")}.encode();
    QTest::newRow("error") << ErrorText{QStringLiteral("bad")}.encode();
}

template <typename M> static QelPacket again(const QelPacket &p, bool &ok)
{
    M m;
    ok = M::decode(p, m);
    return m.encode();
}

void tst_QelPacket::roundTrips()
{
    QFETCH(QelPacket, packet);
    bool ok = false;
    QelPacket back;
    switch (packet.type) {
    case QelPacket::Hello:
        back = again<Hello>(packet, ok);
        break;
    case QelPacket::Welcome:
        back = again<Welcome>(packet, ok);
        break;
    case QelPacket::DeclareKind:
        back = again<KindDesc>(packet, ok);
        break;
    case QelPacket::DeclareDone:
        back = again<DeclareDone>(packet, ok);
        break;
    case QelPacket::CreateInstance:
        back = again<CreateInstance>(packet, ok);
        break;
    case QelPacket::InstanceCreated:
        back = again<InstanceCreated>(packet, ok);
        break;
    case QelPacket::CreateFailed:
        back = again<CreateFailed>(packet, ok);
        break;
    case QelPacket::DestroyInstance:
    case QelPacket::InstanceDestroyed:
        back = again<InstanceRef>(packet, ok);
        break;
    case QelPacket::ObjectDeclared:
        back = again<ObjectDeclared>(packet, ok);
        break;
    case QelPacket::ObjectRemoved:
        back = again<ObjectRemoved>(packet, ok);
        break;
    case QelPacket::SetValue:
        back = again<SetValue>(packet, ok);
        break;
    case QelPacket::OutputValue:
        back = again<OutputValue>(packet, ok);
        break;
    case QelPacket::Log:
        back = again<LogLine>(packet, ok);
        break;
    case QelPacket::Error:
        back = again<ErrorText>(packet, ok);
        break;
    }
    QVERIFY(ok);
    QCOMPARE(back.type, packet.type);
    QCOMPARE(back.payload, packet.payload);
    // Through the stream decoder as well.
    QelPacket::Decoder d;
    d.feed(packet.frame());
    const auto p = d.next();
    QVERIFY(p);
    QCOMPARE(p->payload, packet.payload);
    QVERIFY(!d.next());
    QCOMPARE(d.buffered(), 0);
}

void tst_QelPacket::framing()
{
    const QByteArray frame = ObjectRemoved{0x0102, 7}.encode().frame();
    QCOMPARE(frame, QByteArray::fromHex("04 00 00 00 15 02 01 07"));
}

void tst_QelPacket::splitStream()
{
    const QByteArray a = LogLine{1, QStringLiteral("one")}.encode().frame();
    const QByteArray b = LogLine{2, QStringLiteral("two")}.encode().frame();
    const QByteArray stream = a + b;
    QelPacket::Decoder d;
    QStringList lines;
    for (char c : stream) {
        d.feed(QByteArray(1, c));
        while (auto p = d.next()) {
            LogLine l;
            QVERIFY(LogLine::decode(*p, l));
            lines << l.line;
        }
    }
    QCOMPARE(lines, (QStringList{"one", "two"}));
    QVERIFY(!d.failed());
}

void tst_QelPacket::badLengths_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zero length") << QByteArray::fromHex("00 00 00 00 01");
    QTest::newRow("oversized") << QByteArray::fromHex("01 00 00 01 01");
    QTest::newRow("huge") << QByteArray::fromHex("ff ff ff ff");
}

void tst_QelPacket::badLengths()
{
    QFETCH(QByteArray, bytes);
    QelPacket::Decoder d;
    d.feed(bytes);
    QVERIFY(!d.next());
    QVERIFY(d.failed());
    QVERIFY(!d.errorText().isEmpty());
    d.feed(LogLine{1, QStringLiteral("x")}.encode().frame());
    QVERIFY(!d.next());
    d.reset();
    QVERIFY(!d.failed());
}

void tst_QelPacket::truncatedAndTrailingPayloads()
{
    const QelPacket good = SetValue{4, 1, 10, QByteArray::fromHex("02 00 00 00 41 42")}.encode();
    SetValue m;
    for (int n = 0; n < good.payload.size(); ++n)
        QVERIFY2(!SetValue::decode(QelPacket(good.type, good.payload.left(n)), m),
                 qPrintable(QString::number(n)));
    QVERIFY(!SetValue::decode(QelPacket(good.type, good.payload + 'x'), m));
    QVERIFY(!SetValue::decode(QelPacket(QelPacket::OutputValue, good.payload), m));
    // A length field that claims more than the payload holds.
    QelPacket::Writer w;
    w.u16(4).u8(1).u8(10).u32(0x7fffffff);
    QVERIFY(!SetValue::decode(QelPacket(QelPacket::SetValue, w.data), m));
    // Too many objects for one component.
    QelPacket::Writer k;
    k.u32(1).str(QStringLiteral("K")).str(QString()).str(QString()).u16(60000);
    KindDesc kd;
    QVERIFY(!KindDesc::decode(QelPacket(QelPacket::DeclareKind, k.data), kd));
}

void tst_QelPacket::objectDescriptionCarriesMetadata()
{
    int storage = 1;
    auto *o = new QelObject<int>(QStringLiteral("channels"), &storage, ObjectInfo::Setting);
    o->setMinimum(1);
    o->setMaximum(10);
    o->setDescription(QStringLiteral("Amount of graph inputs"));
    const ObjectDesc d = ObjectDesc::from(*o);
    QCOMPARE(d.metaMask, quint16(0x0123));
    QCOMPARE(d.meta.size(), 4);
    QCOMPARE(d.metaValue(1), QByteArray::fromHex("01 00 00 00"));
    QCOMPARE(d.metaValue(2), QByteArray::fromHex("0a 00 00 00"));
    QCOMPARE(d.metaValue(6), QByteArray("Amount of graph inputs"));
    QCOMPARE(d.metaValue(9), QByteArray(12, '\0'));
    ObjectInfo::destroy(o);
}

QTEST_GUILESS_MAIN(tst_QelPacket)
#include "tst_qelpacket.moc"
