#include "chartcomponent.h"
#include "frameratecounter.h"
#include "globalconsolewidget.h"
#include "graphmodule.h"
#include "graphwidget.h"
#include "imagewindow.h"
#include "mainwindow.h"
#include "platformprotocol.h"
#include "redrawwidget.h"

#include <QBuffer>
#include <QLabel>
#include <QOpenGLContext>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cmath>

// The program as a whole, on the display: the visuals executable and its command line, and the
// windows that it and its module's components show. Screenshots go to $QZ_SCREENSHOT_DIR when
// that is set.
class tst_VisualsProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connectsToTheGivenServer();
    void badOptionSaysSoOnStandardError();
    void mainWindowShowsConnectAndConsole();
    void imageWindowRenders();
    void chartWindowRenders();

private:
    static void keepScreenshot(const QImage &shot, const QString &name);
    static int distinctColours(const QImage &shot);
};

void tst_VisualsProgram::initTestCase()
{
    Q_INIT_RESOURCE(visuals);
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "runs on the X display of the test command");
}

void tst_VisualsProgram::keepScreenshot(const QImage &shot, const QString &name)
{
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        QVERIFY(shot.save(dir + QLatin1Char('/') + name));
}

int tst_VisualsProgram::distinctColours(const QImage &shot)
{
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    return colours.size();
}

void tst_VisualsProgram::connectsToTheGivenServer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QProcess visuals;
    visuals.start(QStringLiteral(VISUALS_BINARY),
                  {"--ip", "127.0.0.1", "--port", QString::number(server.serverPort())});
    QVERIFY(visuals.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QCOMPARE(visuals.state(), QProcess::Running);
    visuals.terminate();
    QVERIFY(visuals.waitForFinished());
    QCOMPARE(visuals.readAllStandardError().contains("visuals:"), false);
}

void tst_VisualsProgram::badOptionSaysSoOnStandardError()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QProcess visuals;
    // The port is valid but goes unused: with the unknown option the defaults hold.
    visuals.start(QStringLiteral(VISUALS_BINARY),
                  {"--port", QString::number(server.serverPort()), "--colour"});
    QVERIFY(visuals.waitForStarted());
    // Qt itself may write to standard error too; the program's line is one whole line.
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += visuals.readAllStandardError()).contains("port 8080.\n"),
                             10000);
    const QByteArray expected = "visuals: Unknown option 'colour'. Ignoring the options; using "
                                "server 127.0.0.1, port 8080.";
    QVERIFY2(errors.split('\n').contains(expected), errors.constData());
    QTest::qWait(300);
    QVERIFY(!server.hasPendingConnections());
    QCOMPARE(visuals.state(), QProcess::Running);
    visuals.terminate();
    QVERIFY(visuals.waitForFinished());
}

void tst_VisualsProgram::mainWindowShowsConnectAndConsole()
{
    // Built as the program's start builds it, against a server that welcomes it.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket *socket = server.nextPendingConnection();
        socket->setParent(&server);
        socket->write(PlatformProtocol::Welcome().encode().frame());
    });
    MainWindow window(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *button = window.findChild<QPushButton *>();
    auto *console = window.findChild<GlobalConsoleWidget *>();
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Connect"));
    QVERIFY(console && console->isVisible());
    QVERIFY(console->geometry().top() >= button->geometry().bottom());
    QVERIFY(console->height() > 3 * button->height());
    // The console shows the process's log, the module's connection among it.
    QTRY_VERIFY(console->toPlainText().contains(QLatin1String("GraphModule: connected to")));

    const QImage shot = window.grab().toImage();
    QVERIFY(distinctColours(shot) > 5);
    keepScreenshot(shot, QStringLiteral("visuals-window.png"));
}

void tst_VisualsProgram::imageWindowRenders()
{
    GraphModule module(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    const quint16 id = module.createComponent(0x11111112u, QStringLiteral("camera"));
    auto *image = qobject_cast<ImageWindow *>(module.component(id));
    QVERIFY(image && image->window);
    QVERIFY(QTest::qWaitForWindowExposed(image->window));
    QVERIFY(module.receiveValue(id, "title", QStringLiteral("Camera 1")));
    image->redrawWidget->setFixedSize(400, 300);

    // A test card: four coloured quarters and a white disc.
    QImage card(640, 480, QImage::Format_RGB32);
    QPainter p(&card);
    p.fillRect(0, 0, 320, 240, QColor(220, 40, 40));
    p.fillRect(320, 0, 320, 240, QColor(40, 160, 60));
    p.fillRect(0, 240, 320, 240, QColor(40, 80, 200));
    p.fillRect(320, 240, 320, 240, QColor(240, 200, 40));
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(320, 240), 120, 120);
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    card.save(&buffer, "PNG");
    // Five pictures 100 ms apart: the rate display settles on 10 Hz.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(module.receiveValue(id, "image", png));
        QTest::qWait(100);
    }
    QTRY_COMPARE(image->sizeLabel->text(), QStringLiteral("640x480"));
    QCOMPARE(image->frameCounter->frameCount, 5);
    QCOMPARE(image->window->windowTitle(), QStringLiteral("Camera 1"));
    QTest::qWait(50);

    const QImage shot = image->window->grab().toImage();
    const QPoint origin = image->redrawWidget->mapTo(image->window, QPoint(0, 0));
    // Drawn 400x300 at the top left of the drawing area.
    QCOMPARE(QColor(shot.pixel(origin + QPoint(10, 10))), QColor(220, 40, 40));
    QCOMPARE(QColor(shot.pixel(origin + QPoint(390, 290))), QColor(240, 200, 40));
    QCOMPARE(QColor(shot.pixel(origin + QPoint(200, 150))), QColor(Qt::white));
    keepScreenshot(shot, QStringLiteral("visuals-image-window.png"));
    module.destroyComponent(id);
}

void tst_VisualsProgram::chartWindowRenders()
{
    GraphModule module(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    const quint16 id = module.createComponent(0x80023203u, QStringLiteral("chart"));
    auto *chart = qobject_cast<ChartComponent *>(module.component(id));
    QVERIFY(chart && chart->chartWindow());
    chart->chartWindow()->resize(800, 480);
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    QVERIFY(module.receiveValue(id, "channels", 2));
    for (int i = 0; i < 40; ++i) {
        QVERIFY(module.receiveValue(id, "value0", float(std::sin(i * 0.3))));
        QVERIFY(module.receiveValue(id, "value1", float(0.5 * std::cos(i * 0.2))));
        QTest::qWait(15);
    }
    QTest::qWait(100);

    QVERIFY2(chart->chart()->context() && chart->chart()->context()->isValid(),
             "the chart needs an OpenGL context on the test display");
    const QImage shot = chart->chartWindow()->grab().toImage();
    QVERIFY(distinctColours(shot) > 8);
    keepScreenshot(shot, QStringLiteral("visuals-chart-window.png"));
    module.destroyComponent(id);
}

QTEST_MAIN(tst_VisualsProgram)
#include "tst_visualsprogram.moc"
