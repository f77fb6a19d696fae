#include "graphwidget.h"

#include "qtcompat.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace {

// How near, in pixels, the pointer must come to a point for its read-out.
constexpr double ReadoutRadius = 8;
// What one notch of the wheel (120 eighths of a degree) zooms by.
constexpr double NotchZoom = 0.8;

} // namespace

GraphWidget::GraphWidget(QWidget *parent) : QOpenGLWidget(parent)
{
    QSurfaceFormat f = format();
    f.setSamples(4);
    setFormat(f);
    // For the time line and the End key; both only while interactive.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
}

GraphWidget::~GraphWidget()
{
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    releaseGl();
}

void GraphWidget::releaseGl()
{
    makeCurrent();
    paint.release();
    glReady = false;
    doneCurrent();
}

void GraphWidget::setShown(const ChartView::Bounds &b)
{
    minX = b.minX;
    maxX = b.maxX;
    minY = b.minY;
    maxY = b.maxY;
}

void GraphWidget::setBounds(float minX, float minY, float maxX, float maxY)
{
    const ChartView::Bounds b{minX, maxX, minY, maxY};
    setShown(b);
    view.setBounds(b);
}

void GraphWidget::setXlabel(const QString &label)
{
    xLabel = label;
}

void GraphWidget::addGraph(const QString &name, const QColor &color, float width)
{
    ChartSeries &g = store.addGraph(name, bufferCapacity);
    g.color = color;
    g.width = width;
}

void GraphWidget::removeGraph(const QString &name)
{
    const int id = store.removeGraph(name);
    if (id == 0 || !glReady)
        return;
    makeCurrent();
    paint.releaseRing(id);
}

bool GraphWidget::renameGraph(const QString &oldName, const QString &newName)
{
    return store.renameGraph(oldName, newName);
}

bool GraphWidget::renameGraph(int index, const QString &newName)
{
    return store.renameGraph(index, newName);
}

void GraphWidget::setColorGraph(const QString &name, const QColor &color)
{
    if (ChartSeries *g = store.graph(name))
        g->color = color;
}

void GraphWidget::setGraphVisible(const QString &name, bool visible)
{
    if (ChartSeries *g = store.graph(name))
        g->visible = visible;
}

void GraphWidget::clear()
{
    store.clear();
    view.cleared();
}

void GraphWidget::requestRepaint()
{
    // A hidden widget drops the request; showing it paints anyway, which clears the flag.
    if (repaintRequested)
        return;
    repaintRequested = true;
    update();
}

void GraphWidget::setPaused(bool on)
{
    ChartView::Bounds b = shown();
    if (!view.setPaused(on, b, store))
        return;
    setShown(b);
    update();
    Q_EMIT viewChanged();
}

void GraphWidget::startLookBack()
{
    if (view.lookBack(shown()))
        Q_EMIT viewChanged();
}

void GraphWidget::lookAt(float minX, float minY, float maxX, float maxY)
{
    startLookBack();
    setShown({minX, maxX, minY, maxY});
    update();
}

void GraphWidget::returnToLive()
{
    ChartView::Bounds b = shown();
    if (!view.returnToLive(b))
        return;
    setShown(b);
    update();
    Q_EMIT viewChanged();
}

void GraphWidget::setAutoscale(bool on)
{
    ChartView::Bounds b = shown();
    view.setAutoscale(on, b);
    setShown(b);
    update();
}

QVector<QPointF> GraphWidget::pointsInView(const QString &name) const
{
    return view.pointsInView(store, name, drawLimit, shown());
}

bool GraphWidget::readoutAt(const QPointF &pos, Readout *found) const
{
    return view.readoutAt(store, drawLimit, pos, ReadoutRadius, found);
}

const QOpenGLBuffer *GraphWidget::gpuRing(const QString &name) const
{
    auto it = store.graphList().constFind(name);
    return it == store.graphList().constEnd() ? nullptr : paint.ring(it->id);
}

bool GraphWidget::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip && interactive) {
        auto *help = static_cast<QHelpEvent *>(e);
        Readout r;
        if (readoutAt(help->pos(), &r)) {
            const QString text = chart::readoutText(r.name, r.x, r.y, xLabel);
            const QPoint at = r.pixel.toPoint();
            const int d = int(ReadoutRadius);
            // Graph names come from outside: shown as they are, never as rich text.
            QToolTip::showText(help->globalPos(),
                               Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text,
                               this, QRect(at - QPoint(d, d), QSize(2 * d, 2 * d)));
        } else {
            QToolTip::hideText();
            e->ignore();
        }
        return true;
    }
    return QOpenGLWidget::event(e);
}

void GraphWidget::mousePressEvent(QMouseEvent *e)
{
    if (interactive && e->button() == Qt::LeftButton) {
        const int i = legendEntryAt(qz::mousePosition(e));
        if (i >= 0) {
            const QString name = legend().at(i).name;
            auto it = store.graphList().constFind(name);
            if (it != store.graphList().constEnd())
                setGraphVisible(name, !it->visible);
            update();
        } else {
            pressed = true;
            dragging = false;
            pressAt = qz::mousePosition(e);
        }
        e->accept();
        return;
    }
    QOpenGLWidget::mousePressEvent(e);
}

void GraphWidget::mouseMoveEvent(QMouseEvent *e)
{
    if (!interactive) {
        QOpenGLWidget::mouseMoveEvent(e);
        return;
    }
    view.hover = true;
    view.hoverAt = qz::mousePosition(e);
    if (pressed && (e->buttons() & Qt::LeftButton)) {
        const QPointF delta = qz::mousePosition(e) - pressAt;
        if (!dragging && delta.manhattanLength() >= QApplication::startDragDistance()) {
            // The view moves with the pointer from where it was when the drag began.
            dragging = true;
            startLookBack();
            dragFrom = shown();
            dragLane = lanes ? view.laneAt(pressAt.y()) : -1;
            if (dragLane >= 0)
                dragLaneFrom = view.painted.lanes.at(dragLane).range;
        }
        if (dragging) {
            ChartView::Bounds b = view.dragged(dragFrom, delta);
            if (lanes) {
                // Time for all, values for the band under the pointer alone.
                b.minY = dragFrom.minY;
                b.maxY = dragFrom.maxY;
                view.dragLane(dragLane, dragLaneFrom, delta.y());
            }
            setShown(b);
        }
    }
    update();
    e->accept();
}

void GraphWidget::mouseReleaseEvent(QMouseEvent *e)
{
    if (interactive && e->button() == Qt::LeftButton) {
        pressed = false;
        dragging = false;
        e->accept();
        return;
    }
    QOpenGLWidget::mouseReleaseEvent(e);
}

void GraphWidget::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (interactive && e->button() == Qt::LeftButton) {
        // The second click of a double click on the legend toggles its entry again.
        if (legendEntryAt(qz::mousePosition(e)) >= 0)
            mousePressEvent(e);
        else
            returnToLive();
        e->accept();
        return;
    }
    QOpenGLWidget::mouseDoubleClickEvent(e);
}

void GraphWidget::wheelEvent(QWheelEvent *e)
{
    const QPoint angle = e->angleDelta();
    const int eighths = angle.y() != 0 ? angle.y() : angle.x();
    if (!interactive || eighths == 0 || view.painted.width <= 0) {
        QOpenGLWidget::wheelEvent(e);
        return;
    }
    const QPointF at = qz::wheelPosition(e);
    const QPointF anchor = view.dataAt(at);
    const double factor = std::pow(NotchZoom, eighths / 120.0);
    startLookBack();
    ChartView::Bounds b = shown();
    const bool values = (e->modifiers() & Qt::ShiftModifier) || at.x() < view.plotRect().left();
    if (values && lanes)
        view.zoomLane(view.laneAt(at.y()), at.y(), factor);
    else if (values)
        ChartView::zoomValues(b, anchor.y(), factor);
    else
        ChartView::zoomTime(b, anchor.x(), factor);
    setShown(b);
    update();
    e->accept();
}

void GraphWidget::keyPressEvent(QKeyEvent *e)
{
    if (interactive && e->key() == Qt::Key_End && !view.isLive()) {
        returnToLive();
        e->accept();
        return;
    }
    QOpenGLWidget::keyPressEvent(e);
}

void GraphWidget::leaveEvent(QEvent *e)
{
    if (view.hover) {
        view.hover = false;
        update();
    }
    QOpenGLWidget::leaveEvent(e);
}

void GraphWidget::initializeGL()
{
    // A context made again (the widget moved to another window) starts without our objects.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GraphWidget::releaseGl,
            Qt::UniqueConnection);
    paint.initialize();
    glReady = true;
    // Graphs made before the context take the ring size set since.
    for (ChartSeries &g : store.changeGraphs())
        g.resize(bufferCapacity);
}

void GraphWidget::paintGL()
{
    repaintRequested = false;
    if (view.isAutoscaled() && !lanes) {
        float low = 0;
        float high = 0;
        if (view.valueRange(store, drawLimit, shown(), &low, &high)) {
            minY = low;
            maxY = high;
        }
    }
    QPainter painter(this);
    painter.setFont(font);
    ChartPaint::Settings s;
    s.bounds = shown();
    s.backgroundColor = backgroundColor;
    s.font = font;
    s.xLabel = xLabel;
    s.drawLimit = drawLimit;
    s.drawLines = drawLines;
    s.drawPoints = drawPoints;
    s.steps = steps;
    if (lanes)
        s.lanes = view.laneRanges(store, drawLimit, shown());
    s.listHidden = interactive;
    s.hover = interactive && view.hover;
    s.hoverAt = view.hoverAt;
    s.width = width();
    s.height = height();
    s.devicePixelRatio = devicePixelRatioF();
    const ChartView::Painted painted = paint.paint(painter, store, view, s);
    if (painted.width > 0)
        view.painted = painted;
}
