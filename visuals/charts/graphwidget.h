#pragma once

#include "chartstore.h"
#include "chartview.h"

#include <QColor>
#include <QFont>
#include <QMap>
#include <QOpenGLWidget>
#include <QString>
#include <QVector>

#include <cmath>
#include <memory>

class ChartPaint;
class QOpenGLBuffer;
class QPainter;
class QToolButton;

// OpenGL chart of named (x, y) series: each graph keeps its points in a ring and is drawn as a
// line strip and/or square points over a 1-2-5 grid with labels and legend. The points live in
// a ChartStore, what is shown in a ChartView, and the GL side in a ChartPaint; this widget
// joins them to the settings its user writes and to the pointer.
class GraphWidget : public QOpenGLWidget
{
    Q_OBJECT

public:
    using Mode = ChartView::Mode;
    using TimeReadout = ChartView::TimeReadout;
    // One graph's points and style, as the store keeps them.
    using Graph = ChartSeries;
    using LegendEntry = ChartView::LegendEntry;
    using Readout = ChartView::Readout;

    explicit GraphWidget(QWidget *parent = nullptr);
    ~GraphWidget() override;

    void setBounds(float minX, float minY, float maxX, float maxY);
    void setXlabel(const QString &label);
    void addGraph(const QString &name, const QColor &color, float width);
    void removeGraph(const QString &name);
    bool renameGraph(const QString &oldName, const QString &newName);
    bool renameGraph(int index, const QString &newName);
    void setColorGraph(const QString &name, const QColor &color);
    void setGraphVisible(const QString &name, bool visible);
    // Inline: it runs for every value that arrives. A point with an infinite or NaN
    // coordinate is ignored: it would drive the bounds, and with them the projection, to
    // infinity. x is a double so that a caller whose x is far from 0 (hours of seconds) can
    // keep its precision: the graphs store x relative to an origin near the visible window.
    void addPoint(const QString &name, double x, float y)
    {
        if (Q_UNLIKELY(!std::isfinite(x) || !std::isfinite(y)))
            return;
        if (autoBounds) {
            if (Q_UNLIKELY(view.holdsX())) {
                view.widenHeldX(x);
            } else {
                if (x < minX)
                    minX = x;
                if (x > maxX)
                    maxX = x;
            }
            if (Q_UNLIKELY(view.holdsY())) {
                view.widenHeldY(y);
            } else {
                if (y < minY)
                    minY = y;
                if (y > maxY)
                    maxY = y;
            }
        }
        // Not live, the view shows other times than the points arrive at: the origin stays
        // near the view (a float keeps x within a millisecond for some 4.5 hours of seconds
        // from it) rather than going back and forth with every point and paint.
        store.addPoint(name, x, y, view.holdsX() ? qInf() : double(maxX) - minX, bufferCapacity);
    }
    void clear();
    // update(), once until the next paint: cheap enough to call for every point.
    void requestRepaint();

    // Freezes the view: bounds and drawn points stay as they are while points keep being
    // stored (within the ring's capacity) and widen the bounds that resuming brings back.
    // Resuming a look back returns to the live view too.
    void setPaused(bool paused);
    bool isPaused() const { return view.mode() == Mode::Paused; }
    // Live, paused, or looking back: zoomed or panned by the pointer (when interactive) or by
    // lookAt. Looking back, the view draws every stored point within it, thinned out where
    // that draws the same picture; points keep being stored and widen the live bounds.
    Mode viewMode() const { return view.mode(); }
    // Looks back at the given bounds.
    void lookAt(float minX, float minY, float maxX, float maxY);
    // Back to the live bounds from a paused view or a look back, and to the live window's
    // width that the chart's user sets (minX), when the pointer had chosen one.
    void returnToLive();
    // Looks back at the whole stored history, with every visible graph's values.
    void fitHistory();
    // The x of the oldest and the newest stored point; false when none is.
    bool history(double *oldest, double *newest) const
    {
        return ChartView::history(store, oldest, newest);
    }
    // Looks back at the view's width with its middle at the overview strip's pixel column
    // `pixel` of `width`, within the history.
    void centreOverviewAt(double pixel, int width);
    // The width of the live window chosen by the wheel or +/- while following, or 0: the
    // chart's user then sets minX. The chosen width keeps the newest point at the right edge.
    float liveWidth() const { return view.liveWidth(); }
    // The cursors' times (Shift+click places them) and what they read.
    const QVector<double> &cursors() const { return view.cursors(); }
    ChartView::CursorReadout cursorReadout() const { return view.cursorReadout(store, drawLimit); }
    // Values scaled at every paint to the visible graphs' points in the x range, until turned
    // off; the live view then shows the value bounds that its points widened.
    void setAutoscale(bool on);
    bool isAutoscaled() const { return view.isAutoscaled(); }
    // The visible graph's points that the view shows within the bounds, oldest first; x as
    // given to addPoint. None for a hidden graph.
    QVector<QPointF> pointsInView(const QString &name) const;
    // The points of g (a graph of graphList(), or a copy of one) that the view shows before
    // its bounds: the newest drawLimit, or all while looking back; within g's ring.
    chart::RingPoints viewedPoints(const Graph &g) const { return view.points(g, drawLimit); }
    // The bounds within which pointsInView(name) lies: the view's, in lanes with the value
    // range of the graph's lane.
    ChartView::Bounds viewBounds(const QString &name) const { return view.boundsOf(name, shown()); }
    // The time under the pointer and every visible graph's value then, as the last paint
    // drew them beside the time line; shown is false when the pointer was not over the plot.
    const TimeReadout &timeReadout() const { return view.painted.time; }
    // Every stored point of the graph called name, oldest first, at most its ring's capacity;
    // x as given to addPoint.
    QVector<QPointF> storedPoints(const QString &name) const { return store.storedPoints(name); }

    const QVector<LegendEntry> &legend() const { return view.painted.legend; }
    // Index in legend() of the entry at pos, or -1.
    int legendEntryAt(const QPointF &pos) const { return view.legendEntryAt(pos); }
    // The drawn point nearest to a widget position, as the last paint placed it.
    bool readoutAt(const QPointF &pos, Readout *found) const;
    // Widget pixel of the data point (x, y) in the last paint; (0, 0) before any.
    QPointF pixelOf(double x, double y) const { return view.pixelOf(x, y); }
    // The plot's data rectangle in widget pixels, in the last paint.
    QRectF plotRect() const { return view.plotRect(); }
    // The lanes of the last paint, top to bottom; none on one value axis.
    const QVector<chart::Lane> &paintedLanes() const { return view.painted.lanes; }

    const QMap<QString, Graph> &graphList() const { return store.graphList(); }
    const QVector<QString> &order() const { return store.order(); }
    QString xAxisLabel() const { return xLabel; }
    bool isGlReady() const { return glReady; }
    // x that the graphs' stored points are relative to.
    double origin() const { return store.origin(); }
    // The GPU ring of the graph called name, once a paint has made it; for tests.
    const QOpenGLBuffer *gpuRing(const QString &name) const;
    // The GL side, whose shader sources a test may change before the widget is shown.
    ChartPaint &chartPaint() { return *paint; }

    // Settings that the chart component writes directly.
    QColor backgroundColor = Qt::white;
    QFont font;
    int bufferCapacity = 16384; // ring size, in points, of graphs made from now on
    int drawLimit = 0;          // newest points drawn per graph; 0 draws all stored
    float minX = 0;
    float maxX = 1;
    float minY = 0;
    float maxY = 1;
    bool autoBounds = true;
    bool drawLines = true;
    bool drawPoints = true;
    // Lines as steps: each value held until the next one.
    bool steps = false;
    // Every visible graph in a band of its own, the first at the top, with its own value
    // range and labels; all share the time axis.
    bool lanes = false;
    // A click on a legend entry hides or shows its graph, whose entry then stays, greyed;
    // hovering near a drawn point shows its graph, x and y in a tooltip, and anywhere over
    // the plot a time line with every graph's value there. The wheel zooms time around the
    // pointer, values with Shift or over the value labels; a drag with the left button pans
    // both; in lanes, the values are those of the band under the pointer. Each starts a look
    // back, which a double click or End leaves. While following, the wheel over the plot and
    // + and - change the live window's width instead. Home shows the whole history, Left and
    // Right move a tenth of the view, Shift+click places cursors A and B, Esc removes them.
    bool interactive = false;

Q_SIGNALS:
    // The view became live, paused or a look back.
    void viewChanged();
    // A paint of a view that is not live is done: what shows where it is may follow.
    void lookBackPainted();

protected:
    void initializeGL() override;
    void paintGL() override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // Frees every GL object with the context current; a new context uploads the rings again.
    void releaseGl();
    ChartView::Bounds shown() const { return {minX, maxX, minY, maxY}; }
    void setShown(const ChartView::Bounds &b);
    // Enters a look back from the current bounds, once.
    void startLookBack();
    // Zooms time by factor around anchor (live: the live window around its newest end).
    void zoomTimeAt(double anchor, double factor);
    // Moves the view by a share of its width, as a look back.
    void panBy(double share);
    // The control that returns to live shows while the view is not live, at the plot's corner.
    void placeLiveButton();
    // Cursor lines and their read-out, over the last paint.
    void drawCursors(QPainter &painter);

    ChartStore store;
    ChartView view;
    std::unique_ptr<ChartPaint> paint; // owned; its GL objects go in releaseGl
    QString xLabel;
    bool glReady = false;
    bool repaintRequested = false;
    // A press of the left button off the legend, and the drag it became.
    bool pressed = false;
    bool dragging = false;
    QPointF pressAt;
    ChartView::Bounds dragFrom;
    // With lanes, the band that the drag moves the values of, and its range then.
    int dragLane = -1;
    chart::LaneRange dragLaneFrom;
    QToolButton *liveButton = nullptr; // child; shown while not live
};
