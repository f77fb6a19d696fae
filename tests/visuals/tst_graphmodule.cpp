#include "chartcomponent.h"
#include "graphmodule.h"
#include "imagewindow.h"

#include <QtTest>

// The module's plug-in declaration, linked into this test from the program.
extern "C" QObject *qt_plugin_instance();
extern "C" const char *qt_plugin_query_metadata();

class tst_GraphModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kinds();
    void castAndName();
    void pluginDeclaration();
};

void tst_GraphModule::kinds()
{
    GraphModule module(QStringLiteral("10.0.0.7"), QStringLiteral("9100"));

    // Each kind declared once, the chart first; one prototype each, no instance yet.
    QCOMPARE(module.typeIds, (QList<quint32>{0x80023203u, 0x11111112u}));
    QCOMPARE(module.prototypes.size(), 2);
    QVERIFY(qobject_cast<ChartComponent *>(module.prototypes.value(0x80023203u)));
    QVERIFY(qobject_cast<ImageWindow *>(module.prototypes.value(0x11111112u)));
    for (ComponentBase *prototype : qAsConst(module.prototypes))
        QVERIFY(!prototype->parent());
    QCOMPARE(module.factories.size(), 2);
    QVERIFY(module.components.isEmpty());
    QCOMPARE(module.icon(), QStringLiteral(":/qzVisuals.png"));
    QCOMPARE(module.serverIp(), QStringLiteral("10.0.0.7"));
    QCOMPARE(module.serverPort(), QStringLiteral("9100"));

    // The factories make working instances of both kinds.
    const quint16 image = module.createComponent(0x11111112u, QStringLiteral("camera"));
    QVERIFY(qobject_cast<ImageWindow *>(module.component(image)));
    QCOMPARE(module.component(image)->instanceName, QStringLiteral("camera"));
    module.destroyComponent(image);
}

void tst_GraphModule::castAndName()
{
    GraphModule module(QStringLiteral("127.0.0.1"), QStringLiteral("8080"));
    QCOMPARE(module.name(), QStringLiteral("GraphModule"));
    QCOMPARE(module.qt_metacast("qz.ModuleBaseLibQel/1.0"), static_cast<void *>(&module));
    QCOMPARE(module.qt_metacast("GraphModule"), static_cast<void *>(&module));
    QCOMPARE(module.qt_metacast("qz.SomethingElse/1.0"), nullptr);
    QVERIFY(!module.parent());
}

void tst_GraphModule::pluginDeclaration()
{
    // Header (12 + 4), map start, key 2 with its 17-byte text, key 3 with its 11-byte text, break.
    const QByteArray meta(qt_plugin_query_metadata(), 12 + 4 + 1 + 2 + 17 + 2 + 11 + 1);
    QVERIFY(meta.startsWith("QTMETADATA !"));
    QCOMPARE(meta.mid(16, 3), QByteArray("\xBF\x02\x71"));
    QCOMPARE(meta.mid(19, 17), QByteArray("kemro.Qt.qzPlugin"));
    QCOMPARE(meta.mid(36, 2), QByteArray("\x03\x6B"));
    QCOMPARE(meta.mid(38, 11), QByteArray("GraphModule"));
    QCOMPARE(meta.right(1), QByteArray("\xFF"));

    QObject *first = qt_plugin_instance();
    auto *module = qobject_cast<GraphModule *>(first);
    QVERIFY(module);
    QCOMPARE(module->serverIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(module->serverPort(), QStringLiteral("8080"));
    QCOMPARE(qt_plugin_instance(), first);
    delete first;
    QObject *second = qt_plugin_instance();
    QVERIFY(qobject_cast<GraphModule *>(second));
    delete second;
}

QTEST_MAIN(tst_GraphModule)
#include "tst_graphmodule.moc"
