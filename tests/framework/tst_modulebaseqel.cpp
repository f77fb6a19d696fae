#include "modulebaseqel.h"
#include "platformprotocol.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

QStringList events;

class Probe : public ComponentBase
{
    Q_OBJECT

public:
    explicit Probe(QObject *parent = nullptr) : ComponentBase(parent)
    {
        typeName = QStringLiteral("Probe");
        typeId = 0x100;
        instanceName = QStringLiteral("probe");
        ++constructed;
        auto *c = new QelObject<int>(QStringLiteral("count"), &count, ObjectInfo::Setting);
        bindObject(*c);
        c->setMinimum(1);
        c->setMaximum(10);
        bindObject(*new QelObject<float>(QStringLiteral("in"), &in, ObjectInfo::Input));
        bindObject(*new QelObject<float>(QStringLiteral("out"), &out, ObjectInfo::Output));
        bindObject(*new QelObject<QString>(QStringLiteral("label"), &label, ObjectInfo::Setting));
    }
    void onCreate() override { events << QStringLiteral("onCreate"); }
    void onDestroy() override { events << QStringLiteral("onDestroy"); }
    void objectReceiveEvent(QString name) override { events << QStringLiteral("receive ") + name; }
    void objectChangeEvent(QString name) override { events << QStringLiteral("change ") + name; }

    static int constructed;
    int count = 1;
    float in = 0;
    float out = 0;
    QString label;
};
int Probe::constructed = 0;

class Other : public ComponentBase
{
    Q_OBJECT

public:
    explicit Other(QObject *parent = nullptr) : ComponentBase(parent) { typeId = 0x100; }
};

class Second : public ComponentBase
{
    Q_OBJECT

public:
    explicit Second(QObject *parent = nullptr)
        : ComponentBase(QStringLiteral("Second"), 0x200, QStringLiteral("the second kind"), parent)
    {
        setIcon(QStringLiteral(":/second.svg"));
        bindObject(*new QelObject<bool>(QStringLiteral("on"), &on, ObjectInfo::Output));
    }
    bool on = false;
};

} // namespace

class tst_ModuleBaseQel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { events.clear(); }
    void declareTwice();
    void kindsListEachTypeOnce();
    void factoryNames();
    void creationOrder();
    void values_data();
    void values();
    void flagMakesEveryValueAChange();
    void outputsAndUnknownsAreNotWritten();
};

void tst_ModuleBaseQel::declareTwice()
{
    ModuleBaseQel m(QStringLiteral("m"));
    m.declareComponent(new Probe(nullptr));
    auto *second = new Other(nullptr);
    m.declareComponent(second);
    QCOMPARE(m.typeIds, (QList<quint32>{0x100, 0x100}));
    QCOMPARE(m.prototypes.size(), 1);
    QCOMPARE(m.prototypes.value(0x100), static_cast<ComponentBase *>(second));
    ComponentBase *made = m.factories.value(0x100)(QString());
    QVERIFY(qobject_cast<Other *>(made));
    delete made;
}

void tst_ModuleBaseQel::kindsListEachTypeOnce()
{
    ModuleBaseQel m(QStringLiteral("m"));
    m.declareComponent(new Probe(nullptr));
    auto *second = new Second(nullptr);
    m.declareComponent(second);
    auto *replacement = new Other(nullptr);
    m.declareComponent(replacement);
    // In the order of first declaration, with the prototype that replaced the first.
    QCOMPARE(m.kinds(), (QList<const ComponentBase *>{replacement, second}));

    const QList<PlatformProtocol::KindDesc> kinds = PlatformProtocol::KindDesc::allOf(m);
    QCOMPARE(kinds.size(), 2);
    QCOMPARE(kinds[0].typeId, 0x100u);
    QVERIFY(kinds[0].objects.isEmpty());
    const PlatformProtocol::KindDesc &k = kinds[1];
    QCOMPARE(k.typeId, 0x200u);
    QCOMPARE(k.typeName, QStringLiteral("Second"));
    QCOMPARE(k.icon, QStringLiteral(":/second.svg"));
    QCOMPARE(k.description, QStringLiteral("the second kind"));
    QCOMPARE(k.objects.size(), 1);
    QCOMPARE(k.objects[0], PlatformProtocol::ObjectDesc::from(*second->object("on")));
}

void tst_ModuleBaseQel::factoryNames()
{
    ModuleBaseQel m(QStringLiteral("m"));
    Probe::constructed = 0;
    m.declareComponent(new Probe(nullptr));
    QCOMPARE(Probe::constructed, 1);
    ComponentBase *unnamed = m.factories.value(0x100)(QString());
    ComponentBase *named = m.factories.value(0x100)(QStringLiteral("chart1"));
    QCOMPARE(unnamed->instanceName, QStringLiteral("probe"));
    QCOMPARE(named->instanceName, QStringLiteral("chart1"));
    QVERIFY(!unnamed->parent());
    delete unnamed;
    delete named;
}

void tst_ModuleBaseQel::creationOrder()
{
    ModuleBaseQel m(QStringLiteral("m"));
    m.declareComponent(new Probe(nullptr));
    connect(&m, &ModuleBaseQel::componentCreated, this, [&m](unsigned short id) {
        events << QStringLiteral("created %1 %2").arg(id).arg(m.component(id) != nullptr);
    });
    QCOMPARE(m.createComponent(0x100), quint16(1));
    QCOMPARE(m.createComponent(0x100), quint16(2));
    QCOMPARE(m.createComponent(0x999), quint16(0));
    QCOMPARE(events, (QStringList{"created 1 1", "onCreate", "created 2 1", "onCreate"}));
    m.destroyComponent(1);
    QVERIFY(!m.component(1));
    QCOMPARE(events.last(), QStringLiteral("onDestroy"));
    QCOMPARE(m.createComponent(0x100), quint16(3));
}

void tst_ModuleBaseQel::values_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QStringList>("hooks");
    QTest::newRow("change") << "count" << QVariant(3) << QVariant(3)
                            << QStringList{"receive count", "change count"};
    QTest::newRow("same value") << "count" << QVariant(1) << QVariant(1)
                                << QStringList{"receive count"};
    QTest::newRow("clamped up") << "count" << QVariant(0) << QVariant(1)
                                << QStringList{"receive count"};
    QTest::newRow("clamped down") << "count" << QVariant(50) << QVariant(10)
                                  << QStringList{"receive count", "change count"};
    QTest::newRow("float to int") << "count" << QVariant(4.9) << QVariant(4)
                                  << QStringList{"receive count", "change count"};
    QTest::newRow("input") << "in" << QVariant(2.5f) << QVariant(2.5f)
                           << QStringList{"receive in", "change in"};
    QTest::newRow("text") << "label" << QVariant(QStringLiteral("α"))
                          << QVariant(QStringLiteral("α"))
                          << QStringList{"receive label", "change label"};
}

void tst_ModuleBaseQel::values()
{
    QFETCH(QString, object);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    QFETCH(QStringList, hooks);
    ModuleBaseQel m(QStringLiteral("m"));
    m.declareComponent(new Probe(nullptr));
    const quint16 id = m.createComponent(0x100);
    events.clear();
    QVERIFY(m.receiveValue(id, object, value));
    auto *p = static_cast<Probe *>(m.component(id));
    const QVariant now = object == QLatin1String("count") ? QVariant(p->count)
                         : object == QLatin1String("in")  ? QVariant(p->in)
                                                          : QVariant(p->label);
    QCOMPARE(now, stored);
    QCOMPARE(events, hooks);
    QVERIFY(p->object(object)->receiveTime != 0);
}

void tst_ModuleBaseQel::flagMakesEveryValueAChange()
{
    ModuleBaseQel m(QStringLiteral("m"));
    m.declareComponent(new Probe(nullptr));
    const quint16 id = m.createComponent(0x100);
    *m.component(id)->notifyEveryValue = true;
    events.clear();
    m.receiveValue(id, QStringLiteral("in"), 0.0f);
    QCOMPARE(events, (QStringList{"receive in", "change in"}));
}

void tst_ModuleBaseQel::outputsAndUnknownsAreNotWritten()
{
    ModuleBaseQel m(QStringLiteral("m"));
    m.declareComponent(new Probe(nullptr));
    const quint16 id = m.createComponent(0x100);
    auto *p = static_cast<Probe *>(m.component(id));
    events.clear();
    QVERIFY(!m.receiveValue(id, QStringLiteral("out"), 5.0f));
    QVERIFY(!m.receiveValue(id, QStringLiteral("nothing"), 5.0f));
    QVERIFY(!m.receiveValue(77, QStringLiteral("in"), 5.0f));
    QVERIFY(!m.receiveValue(id, QStringLiteral("in"), QStringLiteral("abc")));
    const quint8 inId = p->object(QStringLiteral("in"))->objectId;
    // Wrong type code, and the right code with bytes that are not one float.
    QVERIFY(!m.receiveEncoded(id, inId, 2, QByteArray::fromHex("01 00 00 00")));
    QVERIFY(!m.receiveEncoded(id, inId, 38, QByteArray::fromHex("01 00 00")));
    QVERIFY(m.receiveEncoded(id, inId, 38, QByteArray::fromHex("00 00 48 41")));
    QCOMPARE(p->out, 0.0f);
    QCOMPARE(p->in, 12.5f);
    QCOMPARE(events, (QStringList{"receive in", "change in"}));
}

QTEST_GUILESS_MAIN(tst_ModuleBaseQel)
#include "tst_modulebaseqel.moc"
