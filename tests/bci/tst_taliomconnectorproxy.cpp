// The poller in a host that turned on the system proxy configuration, with http_proxy pointing
// at a proxy that is not there: its polls still go straight to the server. A process of its
// own, since both settings hold for the whole process. Qt itself never proxies a loopback
// address, so the server on 127.0.0.1 alone would not show a poller that follows the proxy;
// the manager's own setting shows it for a server on another host.
#include "bcisimulator.h"
#include "taliomconnector.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QtTest>

class tst_TaliomConnectorProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pollsBypassTheSystemProxy_data();
    void pollsBypassTheSystemProxy();
    void managerUsesNoProxy();
};

void tst_TaliomConnectorProxy::initTestCase()
{
    // A loopback port that was free a moment ago: nothing accepts there.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
    closed.close();
    qputenv("http_proxy", proxy);
    qputenv("HTTP_PROXY", proxy);
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
        QNetworkProxyQuery(QUrl(QStringLiteral("http://192.0.2.1:336/getlaststate"))));
    QVERIFY(!proxies.isEmpty());
    QCOMPARE(proxies.first().type(), QNetworkProxy::HttpProxy);
}

void tst_TaliomConnectorProxy::pollsBypassTheSystemProxy_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1");
    QTest::newRow("localhost") << QStringLiteral("localhost");
}

void tst_TaliomConnectorProxy::pollsBypassTheSystemProxy()
{
    QFETCH(QString, host);
    BciSimulator sim;
    QVERIFY(sim.listen(0));
    sim.setCanned(QLatin1String(bcisim::statePath), 200, R"({"state":"2"})");
    TaliomConnector poller;
    poller.setIp(host);
    poller.setServerPort(sim.port());
    poller.setRequestIntervalMs(20);
    QSignalSpy states(&poller, &TaliomConnector::mentalState);
    QTRY_VERIFY(states.count() >= 3);
    QCOMPARE(states.first().first().toInt(), 2);
    QVERIFY(poller.isTaliomActive());
    QCOMPARE(poller.remainingFailures(), 10);
}

void tst_TaliomConnectorProxy::managerUsesNoProxy()
{
    TaliomConnector poller;
    const auto *manager = poller.findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    QCOMPARE(manager->proxy().type(), QNetworkProxy::NoProxy);
}

QTEST_GUILESS_MAIN(tst_TaliomConnectorProxy)
#include "tst_taliomconnectorproxy.moc"
