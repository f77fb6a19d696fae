#include "imagewindow.h"

#include "fpswidget.h"
#include "frameratecounter.h"
#include "imagedecoding.h"
#include "redrawwidget.h"

#include <QCryptographicHash>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>

ImageWindow::ImageWindow(QObject *parent)
    : ComponentBase(QStringLiteral("ImageWindow"), 0x11111112, QStringLiteral("Displays an image"),
                    parent)
{
    setIcon(QStringLiteral(":/image-search.svg"));
    bindObject(*new QelObject<QByteArray>(QStringLiteral("image"), &imageBytes, ObjectInfo::Input));
    bindObject(*new QelObject<QString>(QStringLiteral("title"), &titleText, ObjectInfo::Setting));
}

ImageWindow::~ImageWindow()
{
    releaseWindow();
}

void ImageWindow::onCreate()
{
    releaseWindow();

    frameCounter = new FrameRateCounter();
    window = new QWidget();
    auto *layout = new QGridLayout(window);

    sizeLabel = new QLabel(QStringLiteral("?x?"));
    fpsWidget = new FPSWidget(frameCounter);
    fpsWidget->setSuffix(QStringLiteral(" Hz"));
    redrawWidget = new RedrawWidget();
    redrawWidget->setMinimumSize(200, 200);

    layout->addWidget(sizeLabel, 0, 0, 1, 1);
    layout->addWidget(fpsWidget, 0, 1, 1, 1, Qt::AlignRight);
    layout->addWidget(redrawWidget, 1, 0, 1, 2);
    layout->setRowStretch(1, 100);

    window->setWindowIcon(QIcon(QStringLiteral(":/image-search.svg")));
    window->setWindowTitle(titleText);
    // The platform opens and closes this window; closing the program's own window still ends
    // the program while it is open.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->show();

    // Queued: the step reads decodedImage when it runs, so pictures that arrive faster than
    // the loop turns are each counted, but only the newest is shown.
    connections << connect(
        this, &ImageWindow::imageChanged, window, [this] { updateView(); }, Qt::QueuedConnection);

    log(QStringLiteral("ImageWindow created"));
}

void ImageWindow::onDestroy()
{
    releaseWindow();
}

void ImageWindow::objectReceiveEvent(QString name)
{
    if (name == QLatin1String("image")) {
        DecodedImage decoded = decodeImage(imageBytes);
        if (decoded.problem.isEmpty()) {
            lastBadPicture.clear();
        } else {
            // A stream of the same bad picture, say 25 a second, gets one line, not 25; a
            // different bad picture gets its own, even when the reader says the same of it.
            const QByteArray hash = QCryptographicHash::hash(imageBytes, QCryptographicHash::Sha1);
            if (hash != lastBadPicture)
                log(QStringLiteral("ImageWindow: picture of %1 bytes not shown: %2")
                        .arg(imageBytes.size())
                        .arg(decoded.problem));
            lastBadPicture = hash;
        }
        decodedImage = std::move(decoded.image);
        Q_EMIT imageChanged();
    } else if (name == QLatin1String("title")) {
        if (window)
            QMetaObject::invokeMethod(window, [this] {
                if (window)
                    window->setWindowTitle(titleText);
            });
    }
}

void ImageWindow::updateView()
{
    if (sizeLabel)
        sizeLabel->setText(
            QStringLiteral("%1x%2").arg(decodedImage.width()).arg(decodedImage.height()));
    if (frameCounter)
        frameCounter->countFrame();
    if (redrawWidget) {
        redrawWidget->shownImage = decodedImage;
        redrawWidget->update();
    }
}

void ImageWindow::releaseWindow()
{
    connections.disconnectAll();
    // The widgets go with the window; the rate display goes before the counter it watches.
    delete window;
    delete frameCounter;
    frameCounter = nullptr;
}
