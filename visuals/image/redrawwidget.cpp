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
    // Nearest-neighbour scaling, made anew on every paint.
    painter.drawImage(QPoint(0, 0),
                      shownImage.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}
