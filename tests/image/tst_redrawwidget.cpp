#include "redrawwidget.h"

#include <QPainter>
#include <QtTest>

class tst_RedrawWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawsAtTopLeft_data();
    void drawsAtTopLeft();
    void nearestNeighbour();
    void nullPictureLeavesBackground();

private:
    // Paints the widget, at `area`, over a magenta window and returns what shows.
    static QImage paintOver(const QImage &picture, const QSize &area);
};

QImage tst_RedrawWidget::paintOver(const QImage &picture, const QSize &area)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::magenta);
    window.setPalette(palette);
    window.resize(area);
    auto *widget = new RedrawWidget(&window);
    widget->resize(area);
    widget->shownImage = picture;
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The smallest rectangle holding every pixel that is not the window's magenta.
static QRect drawnRect(const QImage &shot)
{
    QRect drawn;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != QColor(Qt::magenta).rgb())
                drawn |= QRect(x, y, 1, 1);
    return drawn;
}

void tst_RedrawWidget::drawsAtTopLeft_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QRect>("drawn");

    QTest::newRow("640x480 into 200x300")
        << QSize(640, 480) << QSize(200, 300) << QRect(0, 0, 200, 150);
    QTest::newRow("640x480 into 400x200")
        << QSize(640, 480) << QSize(400, 200) << QRect(0, 0, 266, 200);
    QTest::newRow("small picture enlarged")
        << QSize(20, 10) << QSize(200, 200) << QRect(0, 0, 200, 100);
}

void tst_RedrawWidget::drawsAtTopLeft()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, area);
    QFETCH(QRect, drawn);

    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::green);
    QCOMPARE(drawnRect(paintOver(image, area)), drawn);
}

void tst_RedrawWidget::nearestNeighbour()
{
    // Two pixels, black and white: smoothing would blend grey where they meet.
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(1, 0, qRgb(255, 255, 255));
    const QImage shot = paintOver(image, QSize(200, 100));
    for (int x = 0; x < 200; ++x) {
        const QRgb pixel = shot.pixel(x, 50);
        QVERIFY2(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255),
                 qPrintable(QStringLiteral("blended pixel at x=%1").arg(x)));
    }
    QCOMPARE(shot.pixel(0, 50), qRgb(0, 0, 0));
    QCOMPARE(shot.pixel(199, 50), qRgb(255, 255, 255));
}

void tst_RedrawWidget::nullPictureLeavesBackground()
{
    QCOMPARE(drawnRect(paintOver(QImage(), QSize(200, 200))), QRect());
}

QTEST_MAIN(tst_RedrawWidget)
#include "tst_redrawwidget.moc"
