#include "graphwidget.h"

#include "chartpaint.h"
#include "qtcompat.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace {

// How near, in pixels, the pointer must come to a point for its read-out.
constexpr double ReadoutRadius = 8;
// What one notch of the wheel (120 eighths of a degree), or + and -, zooms by.
constexpr double NotchZoom = 0.8;
// What Left and Right move the view by, as a share of its width.
constexpr double KeyPan = 0.1;

} // namespace

GraphWidget::GraphWidget(QWidget *parent)
    : QOpenGLWidget(parent), paint(std::make_unique<ChartPaint>())
{
    QSurfaceFormat f = format();
    f.setSamples(4);
    setFormat(f);
    // For the time line and the End key; both only while interactive.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
    liveButton = new QToolButton(this);
    liveButton->setObjectName(QStringLiteral("liveButton"));
    liveButton->setText(QStringLiteral("Вернуться к текущим данным"));
    liveButton->setToolTip(QStringLiteral("End, двойной щелчок"));
    liveButton->setCursor(Qt::ArrowCursor);
    liveButton->setFocusPolicy(Qt::NoFocus);
    liveButton->hide();
    connect(liveButton, &QToolButton::clicked, this, &GraphWidget::returnToLive);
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
    paint->release();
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
    paint->releaseRing(id);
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
    view.clearCursors();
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
    placeLiveButton();
    update();
    Q_EMIT viewChanged();
}

void GraphWidget::startLookBack()
{
    if (!view.lookBack(shown()))
        return;
    placeLiveButton();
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
    const bool wasLive = !view.returnToLive(b);
    if (!view.dropLiveWidth(b) && wasLive)
        return;
    setShown(b);
    placeLiveButton();
    update();
    Q_EMIT viewChanged();
}

void GraphWidget::fitHistory()
{
    // Nothing stored: nothing to look back at.
    ChartView::Bounds b = shown();
    if (!view.fit(store, &b))
        return;
    startLookBack();
    setShown(b);
    update();
}

void GraphWidget::centreOverviewAt(double pixel, int width)
{
    double oldest = 0;
    double newest = 0;
    if (!history(&oldest, &newest))
        return;
    startLookBack();
    setShown(ChartView::centredAt(shown(), pixel, oldest, newest, width));
    update();
}

void GraphWidget::zoomTimeAt(double anchor, double factor)
{
    ChartView::Bounds b = shown();
    double oldest = b.minX;
    double newest = b.maxX;
    const bool stored = history(&oldest, &newest);
    if (view.isLive())
        view.zoomLive(b, factor, oldest, newest);
    else if (stored)
        ChartView::zoomTimeWithin(b, anchor, factor, oldest, newest);
    else
        ChartView::zoomTime(b, anchor, factor);
    setShown(b);
    update();
}

void GraphWidget::panBy(double share)
{
    double oldest = 0;
    double newest = 0;
    if (!history(&oldest, &newest))
        return;
    startLookBack();
    ChartView::Bounds b = shown();
    ChartView::panTime(b, share, oldest, newest);
    setShown(b);
    update();
}

void GraphWidget::placeLiveButton()
{
    const bool show = interactive && !view.isLive();
    if (show) {
        liveButton->adjustSize();
        const QRectF plot = view.painted.width > 0 ? view.plotRect() : QRectF(rect());
        const QPoint at(int(plot.right()) - liveButton->width() - 4, int(plot.top()) + 4);
        if (liveButton->pos() != at)
            liveButton->move(at);
    }
    if (liveButton->isVisible() != show)
        liveButton->setVisible(show);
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
    return it == store.graphList().constEnd() ? nullptr : paint->ring(it->id);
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
        if (i < 0 && (e->modifiers() & Qt::ShiftModifier)) {
            // A cursor, not a drag.
            if (view.plotRect().contains(qz::mousePosition(e))) {
                view.placeCursor(view.dataAt(qz::mousePosition(e)).x());
                update();
            }
            e->accept();
            return;
        }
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
    const bool values = (e->modifiers() & Qt::ShiftModifier) || at.x() < view.plotRect().left();
    if (values) {
        startLookBack();
        ChartView::Bounds b = shown();
        if (lanes)
            view.zoomLane(view.laneAt(at.y()), at.y(), factor);
        else
            ChartView::zoomValues(b, anchor.y(), factor);
        setShown(b);
        update();
    } else {
        // Following, the wheel sets the live window's width; looking back, it zooms there.
        zoomTimeAt(anchor.x(), factor);
    }
    e->accept();
}

void GraphWidget::keyPressEvent(QKeyEvent *e)
{
    if (!interactive) {
        QOpenGLWidget::keyPressEvent(e);
        return;
    }
    const double middle = (double(minX) + maxX) / 2;
    switch (e->key()) {
    case Qt::Key_End:
        if (view.isLive() && view.liveWidth() == 0) {
            QOpenGLWidget::keyPressEvent(e);
            return;
        }
        returnToLive();
        break;
    case Qt::Key_Home:
        fitHistory();
        break;
    case Qt::Key_Left:
        panBy(-KeyPan);
        break;
    case Qt::Key_Right:
        panBy(KeyPan);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomTimeAt(middle, NotchZoom);
        break;
    case Qt::Key_Minus:
        zoomTimeAt(middle, 1 / NotchZoom);
        break;
    case Qt::Key_Escape:
        if (!view.clearCursors()) {
            QOpenGLWidget::keyPressEvent(e);
            return;
        }
        update();
        break;
    default:
        QOpenGLWidget::keyPressEvent(e);
        return;
    }
    e->accept();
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
    paint->initialize();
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
    const ChartView::Painted painted = paint->paint(painter, store, view, s);
    if (painted.width > 0)
        view.painted = painted;
    if (!view.cursors().isEmpty() && painted.width > 0)
        drawCursors(painter);
    if (!view.isLive()) {
        placeLiveButton();
        Q_EMIT lookBackPainted();
    }
}

void GraphWidget::drawCursors(QPainter &painter)
{
    const QRectF plot = view.plotRect();
    const QFontMetrics fm(font);
    const int decimals = chart::timeDecimals(double(maxX) - minX);
    const ChartView::CursorReadout r = cursorReadout();
    const QString cursorNames[] = {QStringLiteral("A"), QStringLiteral("B")};
    painter.save();
    QStringList lines;
    QVector<QColor> colours;
    for (int k = 0; k < r.at.size(); ++k) {
        const double t = r.at.at(k).t;
        const double x = view.pixelOf(t, 0).x();
        if (x >= plot.left() && x <= plot.right()) {
            painter.setPen(QPen(QColor(0, 0, 0, 200), 1, Qt::DashLine));
            const double column = std::floor(x) + 0.5;
            painter.drawLine(QPointF(column, plot.top()), QPointF(column, plot.bottom()));
            painter.setPen(Qt::black);
            painter.drawText(QPointF(column + 3, plot.bottom() - 4), cursorNames[k]);
        }
        lines << cursorNames[k] + QStringLiteral(": ") + chart::timeText(t, xLabel, decimals);
        colours << Qt::black;
    }
    if (r.both) {
        lines << QStringLiteral("Δ") + chart::timeText(r.dt, xLabel, decimals);
        colours << Qt::black;
    }
    auto number = [](float v) {
        return chart::shortestFloat(v).replace(QLatin1Char('.'), QLatin1Char(','));
    };
    for (int i = 0; i < r.at.value(0).values.size(); ++i) {
        QString line = r.at.at(0).values.at(i).name + QStringLiteral(":");
        for (int k = 0; k < r.at.size(); ++k) {
            const ChartView::TimeValue &v = r.at.at(k).values.at(i);
            line += QLatin1Char(' ') + cursorNames[k] + QLatin1Char(' ') +
                    (v.found ? number(v.y) : QStringLiteral("—"));
        }
        if (r.both)
            line += QStringLiteral(" Δ ") +
                    (r.delta.at(i).found ? number(r.delta.at(i).y) : QStringLiteral("—"));
        lines << line;
        colours << r.at.at(0).values.at(i).color;
    }
    int textWidth = 0;
    for (const QString &line : qAsConst(lines))
        textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    const int pad = 4;
    const QRectF box(plot.left() + 4, plot.bottom() - 4 - lines.size() * fm.height() - 2 * pad - 14,
                     textWidth + 2 * pad, lines.size() * fm.height() + 2 * pad);
    painter.setPen(QColor(160, 160, 160));
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRect(box);
    QPointF baseline = box.topLeft() + QPointF(pad, pad + fm.ascent());
    for (int i = 0; i < lines.size(); ++i) {
        painter.setPen(colours.at(i));
        painter.drawText(baseline, lines.at(i));
        baseline.ry() += fm.height();
    }
    painter.restore();
}
