#pragma once

#include <QImage>
#include <QWidget>

// Drawing area of an image window: draws its picture scaled to fit, at the top left.
class RedrawWidget : public QWidget
{
    Q_OBJECT

public:
    explicit RedrawWidget(QWidget *parent = nullptr);

    // The picture drawn on the next paint; the owner assigns it and schedules the repaint.
    QImage shownImage;

protected:
    void paintEvent(QPaintEvent *event) override;
};
