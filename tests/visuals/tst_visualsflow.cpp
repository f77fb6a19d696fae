#include "graphmodule.h"
#include "imagewindow.h"
#include "mainwindow.h"
#include "redrawwidget.h"
#include "tracereader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// visuals against the platform stand-in: a flow creates an image window in GraphModule and
// injects pictures into it.
class tst_VisualsFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void injectedPicturesAreShown();
    void programConnectsAndMakesTheInstance();

private:
    // Trace events read so far from the platform's standard output.
    QList<QJsonObject> events();
    bool traced(const QString &event, const QString &key, const QString &value);

    QTemporaryDir dir;
    QProcess *platform = nullptr; // owned
    TraceReader traceReader;
    QList<QJsonObject> traceEvents;
    QString port;
};

void tst_VisualsFlow::initTestCase()
{
    Q_INIT_RESOURCE(visuals);
    QVERIFY(dir.isValid());

    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(dir.filePath(QStringLiteral("a.png"))));
    QImage blue(32, 24, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QVERIFY(blue.save(dir.filePath(QStringLiteral("b.jpg"))));

    const QJsonObject flow{
        {"instances", QJsonArray{QJsonObject{{"name", "camera"},
                                             {"module", "GraphModule"},
                                             {"type", "ImageWindow"},
                                             {"settings", QJsonObject{{"title", "Flow camera"}}}}}},
        {"injections", QJsonArray{QJsonObject{{"to", "camera.image"},
                                              {"files", QJsonArray{"a.png", "b.jpg"}},
                                              {"everyMs", 50},
                                              {"count", "forever"}}}}};
    QFile file(dir.filePath(QStringLiteral("flow.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(flow).toJson());
}

void tst_VisualsFlow::init()
{
    traceReader = TraceReader();
    traceEvents.clear();
    platform = new QProcess();
    platform->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    platform->start(QStringLiteral(QZPLATFORM_BINARY),
                    {"--listen", "127.0.0.1:0", "--trace", "--flow",
                     dir.filePath(QStringLiteral("flow.json"))});
    QVERIFY(platform->waitForStarted());
    // The first trace line says where the server listens.
    QTRY_VERIFY_WITH_TIMEOUT(!events().isEmpty(), 10000);
    const QJsonObject listening = traceEvents.first();
    QCOMPARE(listening.value("event").toString(), QStringLiteral("listening"));
    port = QString::number(listening.value("port").toInt());
}

void tst_VisualsFlow::cleanup()
{
    platform->terminate();
    QVERIFY(platform->waitForFinished());
    delete platform;
    platform = nullptr;
}

QList<QJsonObject> tst_VisualsFlow::events()
{
    traceEvents += traceReader.feed(platform->readAllStandardOutput());
    return traceEvents;
}

bool tst_VisualsFlow::traced(const QString &event, const QString &key, const QString &value)
{
    const QList<QJsonObject> all = events();
    for (const QJsonObject &e : all)
        if (e.value("event").toString() == event && e.value(key).toString() == value)
            return true;
    return false;
}

void tst_VisualsFlow::injectedPicturesAreShown()
{
    MainWindow window(QStringLiteral("127.0.0.1"), port);
    GraphModule *module = window.graphModule();
    auto camera = [module]() -> ImageWindow * {
        for (ComponentBase *c : qAsConst(module->components))
            if (c->instanceName == QLatin1String("camera"))
                return qobject_cast<ImageWindow *>(c);
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(camera(), 10000);
    ImageWindow *image = camera();
    QVERIFY(image->window);
    QTRY_COMPARE(image->window->windowTitle(), QStringLiteral("Flow camera"));

    QSet<QString> sizes;
    connect(image, &ImageWindow::imageChanged, this, [&] {
        sizes.insert(QStringLiteral("%1x%2")
                         .arg(image->decodedImage.width())
                         .arg(image->decodedImage.height()));
    });
    QTRY_VERIFY_WITH_TIMEOUT(sizes.contains("64x48") && sizes.contains("32x24"), 10000);
    QTRY_VERIFY(image->sizeLabel->text() == QLatin1String("64x48") ||
                image->sizeLabel->text() == QLatin1String("32x24"));
    QVERIFY(!image->redrawWidget->shownImage.isNull());
    // Written in onCreate, the line reaches the server after the instance, and names it.
    bool lineOfCamera = false;
    for (const QJsonObject &e : events())
        lineOfCamera = lineOfCamera || (e.value("event").toString() == QLatin1String("log") &&
                                        e.value("line").toString() == "ImageWindow created" &&
                                        e.value("instance").toString() == "camera");
    QVERIFY(lineOfCamera);
}

void tst_VisualsFlow::programConnectsAndMakesTheInstance()
{
    QProcess visuals;
    visuals.setProcessChannelMode(QProcess::ForwardedChannels);
    visuals.start(QStringLiteral(VISUALS_BINARY), {"--ip", "127.0.0.1", "--port", port});
    QVERIFY(visuals.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(traced("moduleConnected", "module", "GraphModule"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(traced("instanceCreated", "instance", "camera"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(traced("log", "line", "ImageWindow created"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(traced("injected", "to", "camera.image"), 10000);
    for (const QJsonObject &e : qAsConst(traceEvents))
        if (e.value("event").toString() == QLatin1String("moduleConnected"))
            QCOMPARE(e.value("kinds").toArray(), (QJsonArray{"Chart", "ImageWindow"}));
    // Nothing the module sent was refused.
    for (const QJsonObject &e : qAsConst(traceEvents))
        QVERIFY2(e.value("event").toString() != QLatin1String("error"),
                 QJsonDocument(e).toJson(QJsonDocument::Compact).constData());
    visuals.terminate();
    QVERIFY(visuals.waitForFinished());
}

QTEST_MAIN(tst_VisualsFlow)
#include "tst_visualsflow.moc"
