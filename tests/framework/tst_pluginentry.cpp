#include "modulebaseappqel.h"

#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QtTest>

class tst_PluginEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void metaDataBytes();
    void loaderReadsMetaData();
    void instanceIsSharedAndRemade();
    void castsByInterfaceId();
};

using QueryFn = const char *(*)();
using InstanceFn = QObject *(*)();

void tst_PluginEntry::metaDataBytes()
{
    QLibrary lib(QStringLiteral(TEST_PLUGIN));
    QVERIFY2(lib.load(), qPrintable(lib.errorString()));
    auto query = reinterpret_cast<QueryFn>(lib.resolve("qt_plugin_query_metadata"));
    QVERIFY(query);
    const QByteArray expected = QByteArray("QTMETADATA !") + QByteArray::fromHex("00") +
                                char(QT_VERSION_MAJOR) + char(QT_VERSION_MINOR) +
                                QByteArray::fromHex("00") + QByteArray::fromHex("bf 02 71") +
                                "kemro.Qt.qzPlugin" + QByteArray::fromHex("03 6c") +
                                "qzTestModule" + QByteArray::fromHex("ff");
    QCOMPARE(QByteArray(query(), expected.size()), expected);
}

void tst_PluginEntry::loaderReadsMetaData()
{
    QPluginLoader loader(QStringLiteral(TEST_PLUGIN));
    const QJsonObject meta = loader.metaData();
    QCOMPARE(meta.value(QLatin1String("IID")).toString(), QStringLiteral("kemro.Qt.qzPlugin"));
    QCOMPARE(meta.value(QLatin1String("className")).toString(), QStringLiteral("qzTestModule"));
}

void tst_PluginEntry::instanceIsSharedAndRemade()
{
    QLibrary lib(QStringLiteral(TEST_PLUGIN));
    QVERIFY(lib.load());
    auto instance = reinterpret_cast<InstanceFn>(lib.resolve("qt_plugin_instance"));
    QVERIFY(instance);
    QObject *first = instance();
    QVERIFY(first);
    QCOMPARE(instance(), first);
    delete first;
    QPointer<QObject> second = instance();
    QVERIFY(second);
    QCOMPARE(second->metaObject()->className(), "qzTestModule");
    delete second.data();
}

void tst_PluginEntry::castsByInterfaceId()
{
    QPluginLoader loader(QStringLiteral(TEST_PLUGIN));
    QObject *root = loader.instance();
    QVERIFY2(root, qPrintable(loader.errorString()));
    QCOMPARE(root->qt_metacast("qz.ModuleBaseLibQel/1.0"), static_cast<void *>(root));
    QCOMPARE(root->qt_metacast("qzTestModule"), static_cast<void *>(root));
    QCOMPARE(root->qt_metacast("ModuleBaseQel"), static_cast<void *>(root));
    QCOMPARE(root->qt_metacast("no.such.Interface/1.0"), nullptr);
    ModuleBaseAppQel *module = qobject_cast<ModuleBaseAppQel *>(root);
    QCOMPARE(static_cast<QObject *>(module), root);
    QCOMPARE(module->typeIds, QList<quint32>{0x0EC40001});
    QCOMPARE(module->name(), QStringLiteral("qzTestModule"));
}

QTEST_GUILESS_MAIN(tst_PluginEntry)
#include "tst_pluginentry.moc"
