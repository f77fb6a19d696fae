#include "graphwidget.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

namespace {

// How near, in pixels, the pointer must come to a point for its read-out.
constexpr double ReadoutRadius = 8;

} // namespace

GraphWidget::GraphWidget(QWidget *parent) : QOpenGLWidget(parent)
{
    QSurfaceFormat f = format();
    f.setSamples(4);
    setFormat(f);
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
        const int i = legendEntryAt(e->localPos());
        if (i >= 0) {
            const QString name = legend().at(i).name;
            auto it = store.graphList().constFind(name);
            if (it != store.graphList().constEnd())
                setGraphVisible(name, !it->visible);
            update();
            e->accept();
            return;
        }
    }
    QOpenGLWidget::mousePressEvent(e);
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
    s.listHidden = interactive;
    s.width = width();
    s.height = height();
    s.devicePixelRatio = devicePixelRatioF();
    const ChartView::Painted painted = paint.paint(painter, store, view, s);
    if (painted.width > 0)
        view.painted = painted;
}
