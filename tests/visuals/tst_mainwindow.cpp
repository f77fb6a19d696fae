#include "globalconsolewidget.h"
#include "graphmodule.h"
#include "imagewindow.h"
#include "mainwindow.h"
#include "platformprotocol.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class tst_MainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layout();
    void connectsAtStartAndOnConnect();
    void moduleGoesFirst();
};

void tst_MainWindow::layout()
{
    MainWindow window(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    QCOMPARE(window.graphModule()->serverIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(window.graphModule()->serverPort(), QStringLiteral("1"));

    auto *box = qobject_cast<QVBoxLayout *>(window.centralWidget()->layout());
    QVERIFY(box);
    QCOMPARE(box->count(), 2);
    auto *button = qobject_cast<QPushButton *>(box->itemAt(0)->widget());
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Connect"));
    QVERIFY(qobject_cast<GlobalConsoleWidget *>(box->itemAt(1)->widget()));
    // The console takes all spare height.
    QCOMPARE(box->stretch(0), 0);
    QCOMPARE(box->stretch(1), 100);
}

void tst_MainWindow::connectsAtStartAndOnConnect()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    MainWindow window(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *first = server.nextPendingConnection();
    QVERIFY(first);
    first->write(PlatformProtocol::Welcome().encode().frame());
    QTRY_VERIFY(window.graphModule()->isConnected());

    // The server drops the module; "Connect" asks again.
    QSignalSpy gone(window.graphModule(), &ModuleBaseAppQel::disconnectedFromServer);
    first->abort();
    delete first;
    QTRY_COMPARE(gone.size(), 1);
    QVERIFY(!server.hasPendingConnections());
    window.findChild<QPushButton *>()->click();
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 5000);
}

void tst_MainWindow::moduleGoesFirst()
{
    auto *window = new MainWindow(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    GraphModule *module = window->graphModule();
    const quint16 id = module->createComponent(0x11111112u, QStringLiteral("camera"));
    QPointer<QWidget> imageWindow = static_cast<ImageWindow *>(module->component(id))->window;
    QVERIFY(imageWindow);

    QPointer<GlobalConsoleWidget> console = window->findChild<GlobalConsoleWidget *>();
    bool consoleLiveAtModuleEnd = false;
    connect(module, &QObject::destroyed, this, [&] { consoleLiveAtModuleEnd = !console.isNull(); });
    delete window;
    QVERIFY(consoleLiveAtModuleEnd);
    QVERIFY(!console);
    QVERIFY(!imageWindow);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
