#include "redrawwidget.h"

#include "imagedecoding.h"

#include <QPainter>

RedrawWidget::RedrawWidget(QWidget *parent) : QWidget(parent) {}

void RedrawWidget::paintEvent(QPaintEvent *)
{
    // No background of its own: where no picture is drawn, the window shows through.
    QPainter painter(this);
    if (shownImage.isNull())
        return;
    const QSize target = fittedImageSize(shownImage.size(), size());
    if (target.isEmpty())
        return;
    // Without smooth transformation the painter scales nearest-neighbour straight into the
    // window, anew on every paint: a third cheaper than making a scaled copy first.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(QPoint(0, 0), target), shownImage);
}
