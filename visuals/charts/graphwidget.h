#pragma once

#include "chartpaint.h"
#include "chartstore.h"
#include "chartview.h"

#include <QColor>
#include <QFont>
#include <QMap>
#include <QOpenGLWidget>
#include <QString>
#include <QVector>

#include <cmath>

class QOpenGLBuffer;

// OpenGL chart of named (x, y) series: each graph keeps its points in a ring and is drawn as a
// line strip and/or square points over a 1-2-5 grid with labels and legend. The points live in
// a ChartStore, what is shown in a ChartView, and the GL side in a ChartPaint; this widget
// joins them to the settings its user writes and to the pointer.
class GraphWidget : public QOpenGLWidget
{
    Q_OBJECT

public:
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
        if (Q_UNLIKELY(view.holdsBounds())) {
            if (autoBounds)
                view.widenHeld(x, y);
        } else if (autoBounds) {
            if (x < minX)
                minX = x;
            if (x > maxX)
                maxX = x;
            if (y < minY)
                minY = y;
            if (y > maxY)
                maxY = y;
        }
        store.addPoint(name, x, y, double(maxX) - minX, bufferCapacity);
    }
    void clear();
    // update(), once until the next paint: cheap enough to call for every point.
    void requestRepaint();

    // Freezes the view: bounds and drawn points stay as they are while points keep being
    // stored (within the ring's capacity) and widen the bounds that resuming brings back.
    void setPaused(bool paused);
    bool isPaused() const { return view.mode() == ChartView::Mode::Paused; }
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

    const QMap<QString, Graph> &graphList() const { return store.graphList(); }
    const QVector<QString> &order() const { return store.order(); }
    QString xAxisLabel() const { return xLabel; }
    bool isGlReady() const { return glReady; }
    // x that the graphs' stored points are relative to.
    double origin() const { return store.origin(); }
    // The GPU ring of the graph called name, once a paint has made it; for tests.
    const QOpenGLBuffer *gpuRing(const QString &name) const;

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
    // A click on a legend entry hides or shows its graph, whose entry then stays, greyed;
    // hovering near a drawn point shows its graph, x and y in a tooltip.
    bool interactive = false;

protected:
    void initializeGL() override;
    void paintGL() override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // Frees every GL object with the context current; a new context uploads the rings again.
    void releaseGl();
    ChartView::Bounds shown() const { return {minX, maxX, minY, maxY}; }
    void setShown(const ChartView::Bounds &b);

    ChartStore store;
    ChartView view;
    ChartPaint paint;
    QString xLabel;
    bool glReady = false;
    bool repaintRequested = false;
};
