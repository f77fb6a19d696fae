#include "modulebaseappqel.h"
#include "platformserver.h"
#include "pluginhost.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class tst_PluginHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsAndUnloadsAModule();
    void resolvesBareNames();
    void refuses_data();
    void refuses();
    void connectsItsModulesToTheServer();
    void connectsAgainAfterALostConnection();
};

void tst_PluginHost::loadsAndUnloadsAModule()
{
    PluginHost host;
    QString error;
    QVERIFY2(host.load(QStringLiteral(QZ_PROBE_PLUGIN), &error), qPrintable(error));
    QVERIFY(host.load(QStringLiteral(QZ_PROBE_PLUGIN), &error));
    QCOMPARE(host.plugins().size(), 1);
    const PluginHost::Plugin &p = host.plugins().first();
    QCOMPARE(p.className, QStringLiteral("ProbeModule"));
    QVERIFY(p.module);
    QCOMPARE(p.module->name(), QStringLiteral("ProbePlugin"));
    // The module's constructor says the platform's default address; the host changes it only
    // when it connects.
    QCOMPARE(p.module->serverPort(), QStringLiteral("8080"));

    const QList<PlatformProtocol::KindDesc> kinds = PlatformProtocol::KindDesc::allOf(*p.module);
    QCOMPARE(kinds.size(), 1);
    QCOMPARE(kinds[0].typeName, QStringLiteral("Probe"));
    QCOMPARE(kinds[0].typeId, 0x7E570001u);
    QCOMPARE(kinds[0].objects.first().name, QStringLiteral("gain"));

    const QPointer<ModuleBaseAppQel> module = p.module;
    host.unloadAll();
    QVERIFY(host.plugins().isEmpty());
    QVERIFY(!module);
}

void tst_PluginHost::resolvesBareNames()
{
    PluginHost host;
    const QFileInfo plugin(QStringLiteral(QZ_PROBE_PLUGIN));
    host.setSearchDirs({QStringLiteral("/nonexistent"), plugin.absolutePath()});
    QCOMPARE(host.resolve(QStringLiteral("qzprobeplugin")), plugin.absoluteFilePath());
    QCOMPARE(host.resolve(QStringLiteral("libqzprobeplugin.so")), plugin.absoluteFilePath());
    QCOMPARE(host.resolve(QStringLiteral("nosuchplugin")), QString());
    // A path is taken as it is, relative to the working directory.
    QCOMPARE(host.resolve(QStringLiteral("./x/libqzprobeplugin.so")),
             QFileInfo(QStringLiteral("x/libqzprobeplugin.so")).absoluteFilePath());
}

void tst_PluginHost::refuses_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");

    const QString badIid = QStringLiteral(QZ_BADIID_PLUGIN);
    const QString notModule = QStringLiteral(QZ_NOTMODULE_PLUGIN);
    QTest::newRow("foreign interface id")
        << badIid
        << badIid + QStringLiteral(": interface id \"org.example.OtherPlugin\" is not "
                                   "\"kemro.Qt.qzPlugin\"; refused");
    QTest::newRow("object that is no module")
        << notModule
        << notModule + QStringLiteral(": its object (NotAModule) does not answer the interface "
                                      "\"qz.ModuleBaseLibQel/1.0\"");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/libx.so")
                                  << QStringLiteral("/nonexistent/libx.so: no such plug-in file");
    QTest::newRow("bare name found nowhere")
        << QStringLiteral("nosuchplugin")
        << QStringLiteral("no plug-in \"nosuchplugin\" in /nonexistent, /nowhere");
}

void tst_PluginHost::refuses()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    PluginHost host;
    host.setSearchDirs({QStringLiteral("/nonexistent"), QStringLiteral("/nowhere")});
    QString error;
    QVERIFY(!host.load(file, &error));
    QCOMPARE(error, expected);
    QVERIFY(host.plugins().isEmpty());
}

void tst_PluginHost::connectsItsModulesToTheServer()
{
    PlatformServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy declared(&server, &PlatformServer::moduleDeclared);
    PluginHost host;
    QString error;
    QVERIFY(host.load(QStringLiteral(QZ_PROBE_PLUGIN), &error));
    host.connectAll(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_COMPARE(declared.count(), 1);
    QCOMPARE(declared[0][0].toString(), QStringLiteral("ProbePlugin"));
    QCOMPARE(host.plugins().first().module->serverPort(), QString::number(server.serverPort()));
    host.unloadAll();
    QSignalSpy gone(&server, &PlatformServer::moduleGone);
    QTRY_COMPARE(gone.count(), 1);
}

void tst_PluginHost::connectsAgainAfterALostConnection()
{
    PlatformServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy declared(&server, &PlatformServer::moduleDeclared);
    PluginHost host;
    host.setReconnectDelayMs(10);
    QString error;
    QVERIFY(host.load(QStringLiteral(QZ_PROBE_PLUGIN), &error));
    host.connectAll(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_COMPARE(declared.count(), 1);
    // Bounded: after the last allowed retry the module stays away.
    for (int round = 1; round <= PluginHost::MaxReconnects + 1; ++round) {
        server.closeAll(QStringLiteral("test"));
        if (round <= PluginHost::MaxReconnects)
            QTRY_COMPARE(declared.count(), round + 1);
    }
    QTest::qWait(100);
    QCOMPARE(declared.count(), PluginHost::MaxReconnects + 1);
    host.unloadAll();
}

QTEST_GUILESS_MAIN(tst_PluginHost)
#include "tst_pluginhost.moc"
