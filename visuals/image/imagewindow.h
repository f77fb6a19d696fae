#pragma once

#include "componentbase.h"
#include "connectionhelper.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>

class FPSWidget;
class FrameRateCounter;
class QLabel;
class QWidget;
class RedrawWidget;

// Component that shows the encoded pictures arriving on its "image" input in a window of its
// own, with the picture's size and the rate at which pictures arrive.
class ImageWindow : public ComponentBase
{
    Q_OBJECT

public:
    explicit ImageWindow(QObject *parent = nullptr);
    ~ImageWindow() override;

    // Builds and shows the window; a window left from an earlier onCreate is freed first.
    void onCreate() override;
    // Frees the window, its widgets and the counter, and cuts the connection to them.
    void onDestroy() override;
    void objectReceiveEvent(QString name) override;

    ConnectionHelper connections;
    // The window and its widgets are guarded: once freed, they read as null.
    QPointer<QWidget> window;                 // owned; freed in onDestroy
    QPointer<QLabel> sizeLabel;               // child of window
    FrameRateCounter *frameCounter = nullptr; // owned; freed in onDestroy
    QPointer<FPSWidget> fpsWidget;            // child of window
    QImage decodedImage;
    QPointer<RedrawWidget> redrawWidget; // child of window
    QString titleText = QStringLiteral("ImageWindow");
    QByteArray imageBytes;

Q_SIGNALS:
    void imageChanged();

private:
    void updateView();
    void releaseWindow();

    // Hash of the bytes of the last picture, when it was not shown; empty after one that was.
    QByteArray lastBadPicture;
};
