#include "chartoverview.h"

#include "graphwidget.h"
#include "qtcompat.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// At most this many of a series' points per pixel column make its outline: a few thousand
// per series however long the history.
constexpr int SamplesPerColumn = 4;

} // namespace

ChartOverview::ChartOverview(GraphWidget *chart, QWidget *parent) : QWidget(parent), chart(chart)
{
    setObjectName(QStringLiteral("overview"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Вся история: щелчок или перетаскивание переносит вид"));
    connect(chart, &GraphWidget::lookBackPainted, this, qOverload<>(&QWidget::update));
}

QSize ChartOverview::sizeHint() const
{
    return QSize(100, 28);
}

QRect ChartOverview::stripRect() const
{
    QRect r = rect().adjusted(0, 2, 0, -2);
    if (chart && chart->isVisible()) {
        const QRectF plot = chart->plotRect();
        if (plot.width() > 0) {
            const int left = chart->mapTo(window(), plot.topLeft().toPoint()).x() -
                             mapTo(window(), QPoint(0, 0)).x();
            r.setLeft(std::max(0, left));
            r.setRight(std::min(width() - 1, left + int(plot.width())));
        }
    }
    return r;
}

void ChartOverview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect strip = stripRect();
    painter.fillRect(strip, QColor(240, 240, 240));
    painter.setPen(QColor(180, 180, 180));
    painter.drawRect(strip.adjusted(0, 0, -1, -1));
    double oldest = 0;
    double newest = 0;
    if (!chart || !chart->history(&oldest, &newest) || strip.width() < 2)
        return;
    const int w = strip.width();
    const double origin = chart->origin();
    // Every visible graph's outline: the lowest and highest sampled value per column, on the
    // range of all values.
    float low = 0;
    float high = 0;
    bool any = false;
    for (const GraphWidget::Graph &g : chart->graphList()) {
        if (!g.visible || !(g.lowY <= g.highY))
            continue;
        low = any ? std::min(low, g.lowY) : g.lowY;
        high = any ? std::max(high, g.highY) : g.highY;
        any = true;
    }
    if (!any)
        return;
    if (!(high > low)) {
        low -= 0.5f;
        high += 0.5f;
    }
    const double top = strip.top() + 2;
    const double rows = strip.height() - 4;
    auto row = [&](float y) { return top + rows * (1 - (double(y) - low) / (double(high) - low)); };
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const QString &name : chart->order()) {
        auto it = chart->graphList().constFind(name);
        if (it == chart->graphList().constEnd() || !it->visible)
            continue;
        const chart::RingPoints p = it->points(it->added, 0);
        if (p.count == 0)
            continue;
        const int stride = std::max(1, p.count / (SamplesPerColumn * w));
        QVector<float> lo(w, qInf());
        QVector<float> hi(w, -qInf());
        for (int i = 0; i < p.count; i += stride) {
            const double x = origin + double(p.x(i));
            const int c = int(std::floor(ChartView::overviewPixel(x, oldest, newest, w)));
            if (c < 0 || c >= w)
                continue;
            lo[c] = std::min(lo[c], p.y(i));
            hi[c] = std::max(hi[c], p.y(i));
        }
        QColor colour = it->color;
        colour.setAlpha(160);
        painter.setPen(colour);
        for (int c = 0; c < w; ++c)
            if (lo.at(c) <= hi.at(c))
                painter.drawLine(QPointF(strip.left() + c + 0.5, row(hi.at(c))),
                                 QPointF(strip.left() + c + 0.5, row(lo.at(c)) + 1));
    }
    // The view's place: a frame over it, the rest a little darker.
    const double from = strip.left() + ChartView::overviewPixel(chart->minX, oldest, newest, w);
    const double to = strip.left() + ChartView::overviewPixel(chart->maxX, oldest, newest, w);
    const QRectF shown(
        QPointF(std::max<double>(strip.left(), from), strip.top()),
        QPointF(std::min<double>(strip.right() + 1, std::max(to, from + 2)), strip.bottom() + 1));
    painter.fillRect(QRectF(QPointF(strip.left(), strip.top()), shown.bottomLeft()),
                     QColor(0, 0, 0, 40));
    painter.fillRect(QRectF(shown.topRight(), QPointF(strip.right() + 1, strip.bottom() + 1)),
                     QColor(0, 0, 0, 40));
    painter.setPen(QPen(QColor(0, 90, 200), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(shown.adjusted(1, 1, -1, -1));
}

void ChartOverview::moveViewTo(const QPointF &pos)
{
    const QRect strip = stripRect();
    if (chart)
        chart->centreOverviewAt(pos.x() - strip.left(), strip.width());
    update();
}

void ChartOverview::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    moveViewTo(qz::mousePosition(e));
    e->accept();
}

void ChartOverview::mouseMoveEvent(QMouseEvent *e)
{
    if (!(e->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    moveViewTo(qz::mousePosition(e));
    e->accept();
}
