#include "fpswidget.h"
#include "frameratecounter.h"
#include "imagewindow.h"
#include "modulebaseqel.h"
#include "redrawwidget.h"
#include "testpictures.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

using namespace testpictures;

class tst_ImageWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void kindAndObjects();
    void windowBeforeFirstPicture();
    void pictureShown_data();
    void pictureShown();
    void badPicturesLogged_data();
    void badPicturesLogged();
    void picturesBeforeTheLoopRuns();
    void pictureBeforeCreate();
    void title_data();
    void title();
    void destroyFreesTheWindow();
    void secondCreateMakesNewSet();

private:
    ImageWindow *instance() const { return static_cast<ImageWindow *>(module->component(id)); }
    void receive(const QByteArray &bytes) { QVERIFY(module->receiveValue(id, "image", bytes)); }

    ModuleBaseQel *module = nullptr;
    quint16 id = 0;
};

void tst_ImageWindow::init()
{
    module = new ModuleBaseQel(QStringLiteral("test"));
    module->declareComponent(new ImageWindow(nullptr));
    id = module->createComponent(0x11111112, QStringLiteral("pictures"));
    QVERIFY(id != 0);
}

void tst_ImageWindow::cleanup()
{
    delete module;
    module = nullptr;
}

void tst_ImageWindow::kindAndObjects()
{
    const ImageWindow *c = instance();
    QCOMPARE(c->typeName, QStringLiteral("ImageWindow"));
    QCOMPARE(c->typeId, 0x11111112u);
    QCOMPARE(c->description, QStringLiteral("Displays an image"));
    QCOMPARE(c->icon, QStringLiteral(":/image-search.svg"));

    const QList<ObjectInfo *> &bound = c->boundObjects();
    QCOMPARE(bound.size(), 2);
    QCOMPARE(bound[0]->name, QStringLiteral("image"));
    QCOMPARE(bound[0]->kind, ObjectInfo::Input);
    QCOMPARE(bound[0]->valueType(), int(QMetaType::QByteArray));
    // No minimum, maximum, default, description or unit on either.
    QCOMPARE(bound[0]->metaMask & 0x00FF, 0);
    QCOMPARE(bound[1]->metaMask & 0x00FF, 0);
    QCOMPARE(bound[1]->name, QStringLiteral("title"));
    QCOMPARE(bound[1]->kind, ObjectInfo::Setting);
    QCOMPARE(bound[1]->valueType(), int(QMetaType::QString));
    QCOMPARE(*static_cast<const QString *>(bound[1]->readPointer), QStringLiteral("ImageWindow"));
}

void tst_ImageWindow::windowBeforeFirstPicture()
{
    // Made by hand so that the log line of onCreate can be watched.
    ImageWindow c;
    QSignalSpy logged(&c, &ComponentBase::logWritten);
    c.onCreate();

    QVERIFY(c.window);
    QVERIFY(c.window->isVisible());
    QCOMPARE(c.window->windowTitle(), QStringLiteral("ImageWindow"));
    QVERIFY(!c.window->testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(c.sizeLabel->text(), QStringLiteral("?x?"));
    QCOMPARE(c.fpsWidget->suffix(), QStringLiteral(" Hz"));
    QCOMPARE(c.redrawWidget->minimumSize(), QSize(200, 200));
    QVERIFY(c.redrawWidget->shownImage.isNull());
    QCOMPARE(c.frameCounter->frameCount, 0);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0][0].toString(), QStringLiteral("ImageWindow created"));
}

void tst_ImageWindow::pictureShown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("logged");

    QTest::newRow("PNG") << solid(640, 480, "PNG") << "640x480" << false;
    QTest::newRow("JPEG") << solid(320, 200, "JPG") << "320x200" << false;
    QTest::newRow("not a picture") << QByteArray("\x89PNG but no more") << "0x0" << true;
    QTest::newRow("bomb") << pngClaiming(60000, 60000) << "0x0" << true;
}

void tst_ImageWindow::pictureShown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, label);
    QFETCH(bool, logged);

    ImageWindow *c = instance();
    // A picture first, so that an undecodable one is seen to clear it.
    receive(solid(10, 10, "PNG"));
    QTRY_COMPARE(c->sizeLabel->text(), QStringLiteral("10x10"));

    QSignalSpy changed(c, &ImageWindow::imageChanged);
    QSignalSpy logLines(c, &ComponentBase::logWritten);
    receive(bytes);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(logLines.size(), logged ? 1 : 0);
    QTRY_COMPARE(c->sizeLabel->text(), label);
    QCOMPARE(c->frameCounter->frameCount, 2);
    QCOMPARE(c->redrawWidget->shownImage.isNull(), label == QLatin1String("0x0"));
    QVERIFY(c->fpsWidget->text().endsWith(QLatin1String(" Hz")));
}

void tst_ImageWindow::badPicturesLogged_data()
{
    QTest::addColumn<QList<QByteArray>>("pictures");
    QTest::addColumn<int>("lines");

    const QByteArray good = solid(4, 4, "PNG");
    const QByteArray text("not a picture");
    const QByteArray bomb = pngClaiming(60000, 60000);
    QTest::newRow("the same bad picture again and again")
        << QList<QByteArray>{text, text, text} << 1;
    QTest::newRow("bad, good, bad") << QList<QByteArray>{text, good, text} << 2;
    QTest::newRow("two kinds of bad") << QList<QByteArray>{text, bomb, bomb} << 2;
    QTest::newRow("empty value") << QList<QByteArray>{good, QByteArray()} << 1;
    // Different pictures that the reader refuses with the same words.
    QTest::newRow("different bad pictures, one error")
        << QList<QByteArray>{text, QByteArray("not a picture either"), text} << 3;
    QTest::newRow("different bombs")
        << QList<QByteArray>{bomb, pngClaiming(60000, 60001), bomb} << 3;
    QTest::newRow("the same bomb twice, then text") << QList<QByteArray>{bomb, bomb, text} << 2;
}

void tst_ImageWindow::badPicturesLogged()
{
    QFETCH(QList<QByteArray>, pictures);
    QFETCH(int, lines);

    QSignalSpy logLines(instance(), &ComponentBase::logWritten);
    for (const QByteArray &bytes : qAsConst(pictures))
        receive(bytes);
    QCOMPARE(logLines.size(), lines);
    for (const QList<QVariant> &line : qAsConst(logLines))
        QVERIFY(line[0].toString().startsWith(QLatin1String("ImageWindow: picture of ")));
}

void tst_ImageWindow::picturesBeforeTheLoopRuns()
{
    ImageWindow *c = instance();
    receive(solid(30, 20, "PNG"));
    receive(solid(40, 30, "PNG"));
    receive(solid(50, 40, "PNG"));
    // The steps are queued: nothing has been shown yet.
    QCOMPARE(c->sizeLabel->text(), QStringLiteral("?x?"));
    QCOMPARE(c->frameCounter->frameCount, 0);

    QCoreApplication::processEvents();
    // Each step counts a frame, and each shows the picture current when it runs.
    QCOMPARE(c->frameCounter->frameCount, 3);
    QCOMPARE(c->sizeLabel->text(), QStringLiteral("50x40"));
    QCOMPARE(c->redrawWidget->shownImage.size(), QSize(50, 40));
}

void tst_ImageWindow::pictureBeforeCreate()
{
    ImageWindow c;
    c.imageBytes = solid(64, 48, "PNG");
    QSignalSpy changed(&c, &ImageWindow::imageChanged);
    c.objectReceiveEvent(QStringLiteral("image"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(c.decodedImage.size(), QSize(64, 48));

    // The new window waits for the next picture.
    c.onCreate();
    QCoreApplication::processEvents();
    QCOMPARE(c.sizeLabel->text(), QStringLiteral("?x?"));
    QVERIFY(c.redrawWidget->shownImage.isNull());
}

void tst_ImageWindow::title_data()
{
    QTest::addColumn<bool>("beforeCreate");
    QTest::newRow("before onCreate") << true;
    QTest::newRow("after onCreate") << false;
}

void tst_ImageWindow::title()
{
    QFETCH(bool, beforeCreate);
    ImageWindow c;
    if (!beforeCreate)
        c.onCreate();
    c.titleText = QStringLiteral("Camera 1");
    c.objectReceiveEvent(QStringLiteral("title"));
    if (beforeCreate) {
        QVERIFY(!c.window);
        c.onCreate();
    }
    QCOMPARE(c.window->windowTitle(), QStringLiteral("Camera 1"));
}

void tst_ImageWindow::destroyFreesTheWindow()
{
    ImageWindow *c = instance();
    QPointer<QWidget> window = c->window;
    QPointer<RedrawWidget> drawing = c->redrawWidget;
    receive(solid(8, 8, "PNG"));
    c->onDestroy();

    QVERIFY(!window);
    QVERIFY(!drawing);
    QVERIFY(!c->frameCounter);
    QCOMPARE(c->connections.size(), 0);
    // The step queued before onDestroy, a picture and a title afterwards reach nothing.
    receive(solid(9, 9, "PNG"));
    QVERIFY(module->receiveValue(id, "title", QStringLiteral("late")));
    QCoreApplication::processEvents();
    QVERIFY(!c->window);
}

void tst_ImageWindow::secondCreateMakesNewSet()
{
    ImageWindow *c = instance();
    receive(solid(8, 8, "PNG"));
    QTRY_COMPARE(c->sizeLabel->text(), QStringLiteral("8x8"));
    QPointer<QWidget> first = c->window;
    c->onDestroy();
    QVERIFY(module->receiveValue(id, "title", QStringLiteral("again")));
    c->onCreate();

    QVERIFY(!first);
    QVERIFY(c->window);
    QCOMPARE(c->window->windowTitle(), QStringLiteral("again"));
    QCOMPARE(c->sizeLabel->text(), QStringLiteral("?x?"));
    QCOMPARE(c->frameCounter->frameCount, 0);
    QCOMPARE(c->connections.size(), 1);
    receive(solid(12, 6, "PNG"));
    QTRY_COMPARE(c->sizeLabel->text(), QStringLiteral("12x6"));
    QCOMPARE(c->frameCounter->frameCount, 1);
}

QTEST_MAIN(tst_ImageWindow)
#include "tst_imagewindow.moc"
