#include "qztaliom.h"
#include "taliomconnectorcomponent.h"

#include <QJsonObject>
#include <QPluginLoader>
#include <QPointer>
#include <QtTest>

class tst_qzTaliom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void module();
    void casts_data();
    void casts();
    void plugin();
};

void tst_qzTaliom::module()
{
    qzTaliom m;
    QCOMPARE(m.name(), QStringLiteral("qzTaliom"));
    QCOMPARE(m.icon(), QString());
    QCOMPARE(m.serverIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m.serverPort(), QStringLiteral("8080"));
    QCOMPARE(m.parent(), nullptr);
    QCOMPARE(m.typeIds, QList<quint32>{0x77509821});
    ComponentBase *prototype = m.prototypes.value(0x77509821);
    QVERIFY(qobject_cast<TaliomConnectorComponent *>(prototype));
    QCOMPARE(prototype->parent(), nullptr);
    const quint16 id = m.createComponent(0x77509821, QStringLiteral("bci"));
    QVERIFY(qobject_cast<TaliomConnectorComponent *>(m.component(id)));
    QCOMPARE(m.component(id)->instanceName, QStringLiteral("bci"));
}

void tst_qzTaliom::casts_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("self");
    QTest::newRow("own class") << QByteArray("qzTaliom") << true;
    QTest::newRow("module interface") << QByteArray("qz.ModuleBaseLibQel/1.0") << true;
    QTest::newRow("base class") << QByteArray("ModuleBaseAppQel") << true;
    QTest::newRow("unknown") << QByteArray("qz.Other/1.0") << false;
}

void tst_qzTaliom::casts()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, self);
    qzTaliom m;
    QCOMPARE(m.metaObject()->className(), "qzTaliom");
    void *cast = m.qt_metacast(name.constData());
    QCOMPARE(cast != nullptr, self);
    if (self)
        QCOMPARE(static_cast<QObject *>(cast), static_cast<QObject *>(&m));
}

void tst_qzTaliom::plugin()
{
    QPluginLoader loader(QStringLiteral(BCIMODULE_FILE));
    const QJsonObject meta = loader.metaData();
    QCOMPARE(meta.value(QLatin1String("IID")).toString(), QStringLiteral("kemro.Qt.qzPlugin"));
    QCOMPARE(meta.value(QLatin1String("className")).toString(), QStringLiteral("qzTaliom"));
    QPointer<QObject> first = loader.instance();
    QVERIFY2(first, qPrintable(loader.errorString()));
    QCOMPARE(loader.instance(), first.data());
    QVERIFY(qobject_cast<ModuleBaseAppQel *>(first.data()));
    QCOMPARE(first->metaObject()->className(), "qzTaliom");
    delete first.data();
    QVERIFY(!first);
    QObject *second = loader.instance();
    QVERIFY(second);
    QVERIFY(qobject_cast<ModuleBaseAppQel *>(second));
    delete second;
}

QTEST_GUILESS_MAIN(tst_qzTaliom)
#include "tst_qztaliom.moc"
