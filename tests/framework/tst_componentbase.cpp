#include "componentbase.h"

#include <QSignalSpy>
#include <QtTest>

class tst_ComponentBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bindingGivesLowestFreeId();
    void refusedBindIsFreed_data();
    void refusedBindIsFreed();
    void rebindOnlyPointers();
    void rebindWithTypeChange();
    void rebindUnknownName();
    void defaultChangeHookEmits();
};

void tst_ComponentBase::bindingGivesLowestFreeId()
{
    ComponentBase c;
    int a = 0, b = 0, d = 0;
    c.bindObject(*new QelObject<int>(QStringLiteral("a"), &a, ObjectInfo::Setting));
    c.bindObject(*new QelObject<int>(QStringLiteral("b"), &b, ObjectInfo::Setting));
    c.bindObject(*new QelObject<int>(QStringLiteral("d"), &d, ObjectInfo::Setting));
    QCOMPARE(c.object(QStringLiteral("d"))->objectId, quint8(2));
    c.deleteObject(QStringLiteral("b"));
    QVERIFY(!c.object(QStringLiteral("b")));
    c.bindObject(*new QelObject<int>(QStringLiteral("b"), &b, ObjectInfo::Setting));
    QCOMPARE(c.object(QStringLiteral("b"))->objectId, quint8(1));
    QStringList order;
    for (const ObjectInfo *o : c.boundObjects())
        order << o->name;
    QCOMPARE(order, (QStringList{"a", "d", "b"}));
}

void tst_ComponentBase::refusedBindIsFreed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("boundBefore");
    QTest::addColumn<QString>("warning");
    QTest::newRow("empty name") << QString() << 1
                                << "refusing to bind \"\" twice or without a name";
    QTest::newRow("name taken") << "x0" << 1 << "refusing to bind \"x0\" twice or without a name";
    QTest::newRow("all 256 ids taken")
        << "x256" << 256 << "refusing to bind \"x256\" because all 256 object ids are taken";
}

void tst_ComponentBase::refusedBindIsFreed()
{
    QFETCH(QString, name);
    QFETCH(int, boundBefore);
    QFETCH(QString, warning);
    ComponentBase c;
    QVector<int> storage(boundBefore + 1);
    for (int i = 0; i < boundBefore; ++i)
        c.bindObject(
            *new QelObject<int>(QStringLiteral("x%1").arg(i), &storage[i], ObjectInfo::Setting));
    QCOMPARE(c.boundObjects().size(), boundBefore);
    QCOMPARE(c.boundObjects().last()->objectId, quint8(boundBefore - 1));

    // The description shares its text with the object; the text is alone again once it is freed.
    QString description = QStringLiteral("refused");
    description.detach();
    auto *refused = new QelObject<int>(name, &storage[boundBefore], ObjectInfo::Setting);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    c.bindObject(*refused);
    // Metadata set right after a refused bind still lands in a live object.
    refused->setDescription(description);
    refused->setMinimum(1);
    QVERIFY(!description.isDetached());
    QCOMPARE(c.boundObjects().size(), boundBefore);
    QVERIFY(c.object(name) != refused);
    QTRY_VERIFY(description.isDetached());
    // Ids stay unique: no object shares another's id.
    QSet<quint8> ids;
    for (const ObjectInfo *o : c.boundObjects())
        ids.insert(o->objectId);
    QCOMPARE(ids.size(), boundBefore);
}

void tst_ComponentBase::rebindOnlyPointers()
{
    ComponentBase c;
    QVector<float> values(1);
    c.bindObject(*new QelObject<float>(QStringLiteral("value0"), &values[0], ObjectInfo::Input));
    QSignalSpy sent(&c, &ComponentBase::objectInfoSent);
    values.resize(1000);
    c.rebindObject(QStringLiteral("value0"), &values[0]);
    QCOMPARE(c.object(QStringLiteral("value0"))->writePointer, static_cast<void *>(&values[0]));
    QCOMPARE(c.object(QStringLiteral("value0"))->readPointer, nullptr);
    QCOMPARE(sent.count(), 0);
}

void tst_ComponentBase::rebindWithTypeChange()
{
    ComponentBase c;
    float f = 0;
    int i = 0;
    c.bindObject(*new QelObject<float>(QStringLiteral("x"), &f, ObjectInfo::Setting));
    QSignalSpy sent(&c, &ComponentBase::objectInfoSent);
    c.rebindObject(QStringLiteral("x"), &i);
    ObjectInfo *o = c.object(QStringLiteral("x"));
    QCOMPARE(int(o->readType), 2);
    QCOMPARE(int(o->writeType), 2);
    QCOMPARE(o->readPointer, static_cast<void *>(&i));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).value<quint8>(), o->objectId);
}

void tst_ComponentBase::rebindUnknownName()
{
    ComponentBase c;
    int i = 0;
    QSignalSpy sent(&c, &ComponentBase::objectInfoSent);
    c.rebindObject(QStringLiteral("never"), &i);
    QCOMPARE(sent.count(), 0);
    QVERIFY(c.objects.isEmpty());
}

void tst_ComponentBase::defaultChangeHookEmits()
{
    ComponentBase c(QStringLiteral("Kind"), 7, QStringLiteral("d"));
    QCOMPARE(c.typeName, QStringLiteral("Kind"));
    QCOMPARE(c.typeId, 7u);
    QVERIFY(!*c.notifyEveryValue);
    QSignalSpy changed(&c, &ComponentBase::objectChanged);
    c.objectChangeEvent(QStringLiteral("inValue"));
    c.objectReceiveEvent(QStringLiteral("inValue"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("inValue"));
}

QTEST_GUILESS_MAIN(tst_ComponentBase)
#include "tst_componentbase.moc"
