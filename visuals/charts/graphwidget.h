#pragma once

#include "chartaxis.h"
#include "chartring.h"
#include "chartthinning.h"

#include <QColor>
#include <QFont>
#include <QMap>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QString>
#include <QVector>
#include <QtMath>

#include <algorithm>
#include <cmath>

class QOpenGLShader;
class QOpenGLShaderProgram;

// OpenGL chart of named (x, y) series: each graph streams its points into a GPU ring buffer
// and is drawn as a line strip and/or square points over a 1-2-5 grid with labels and legend.
class GraphWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT

public:
    // One series. A plain value: copies share the GL buffer handle.
    struct Graph
    {
        Graph();
        // Creates the ring of n points (the current capacity if n is 0), once.
        void initialize(int n);
        // Stages a point; never touches OpenGL.
        void addPoint(float x, float y)
        {
            if (Q_LIKELY(pending.size() < 2 * capacity)) {
                pending.append(x);
                pending.append(y);
            } else {
                addPointFull(x, y);
            }
        }
        // Uploads the staged points into the ring; the caller binds `buffer` first.
        void writeBuf();
        // Adds delta to the x of every stored and staged point; the next writeBuf uploads the
        // whole ring again.
        void shiftX(double delta);

        QOpenGLBuffer buffer;
        QVector<float> pending;
        int capacity = 16384;
        int writePos = 0;
        QColor color;
        float width = 0;
        bool initialized = false;
        bool visible = true;
        // Points in the ring that belong to the graph: uploaded since it was made or cleared,
        // at most capacity.
        int stored = 0;
        // Float index of the oldest staged point once `pending` is full and overwrites itself.
        int pendingHead = 0;
        // The last upload found its buffer refused for writing; logged once per run.
        bool mapRefused = false;
        // CPU copy of the ring, slot for slot (the mirror slot included), written with it.
        QVector<float> shadow;
        // x of the newest point added, as given, and whether x has never gone back since the
        // graph was made or cleared: only then can the paint search and thin out the points.
        double lastX = -qInf();
        bool ascending = true;
        bool shifted = false; // shadow holds x that the GPU ring does not have yet
        // Points that have left `pending` since the graph was made or cleared, into the ring
        // or overwritten there before they got in; with writePos it places the k-th point.
        qint64 uploaded = 0;
        // While the view is paused: how many points had been added when it paused.
        qint64 pauseEnd = 0;

    private:
        // addPoint once a ring's worth is staged.
        void addPointFull(float x, float y);
        // Makes `pending` a plain list of at most one ring's worth, oldest first.
        void boundPending();
    };

    // Compiles the two shaders and links them into program, logging whatever fails; true
    // when the program can draw. Needs a current context.
    static bool buildProgram(QOpenGLShaderProgram &program, QOpenGLShader &vertex,
                             QOpenGLShader &fragment, const char *vertexSource,
                             const char *fragmentSource);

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
        if (Q_UNLIKELY(paused)) {
            if (autoBounds)
                widenHeld(x, y);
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
        // The paint keeps the origin near the window; a point far from both moves it at once,
        // before a float rounds x.
        if (Q_UNLIKELY(std::abs(x - xOrigin) > std::max(64 * (double(maxX) - minX), 1.0)))
            moveOrigin(x);
        Graph *g = findGraph(name);
        if (Q_UNLIKELY(!g))
            g = makeGraphFor(name);
        if (Q_UNLIKELY(x < g->lastX))
            g->ascending = false;
        g->lastX = x;
        g->addPoint(float(x - xOrigin), y);
    }
    void clear();
    // update(), once until the next paint: cheap enough to call for every point.
    void requestRepaint();

    // Freezes the view: bounds and drawn points stay as they are while points keep being
    // stored (within the ring's capacity) and widen the bounds that resuming brings back.
    void setPaused(bool paused);
    bool isPaused() const { return paused; }
    // Every stored point of the graph called name, staged ones included, oldest first, at
    // most its ring's capacity; x as given to addPoint.
    QVector<QPointF> storedPoints(const QString &name) const;

    // A legend entry as the last paint drew it.
    struct LegendEntry
    {
        QString name;
        QRectF rect;
        bool shown = true;
    };
    const QVector<LegendEntry> &legend() const { return legendEntries; }
    // Index in legend() of the entry at pos, or -1.
    int legendEntryAt(const QPointF &pos) const;

    // The drawn point nearest to a widget position, as the last paint placed it.
    struct Readout
    {
        QString name;
        double x = 0;
        float y = 0;
        QPointF pixel;
    };
    bool readoutAt(const QPointF &pos, Readout *found) const;
    // Widget pixel of the data point (x, y) in the last paint; (0, 0) before any.
    QPointF pixelOf(double x, double y) const;

    const QMap<QString, Graph> &graphList() const { return graphs; }
    const QVector<QString> &order() const { return graphOrder; }
    QString xAxisLabel() const { return xLabel; }
    bool isGlReady() const { return glReady; }
    // x that the graphs' stored points are relative to.
    double origin() const { return xOrigin; }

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
    // Where a graph's vertices for this paint lie in frameVertices; counts of 0 draw nothing.
    struct FramePart
    {
        int fade = -1; // first of the two vertices of the segment across the left edge
        int line = 0;
        int lineCount = 0;
        int points = 0;
        int pointCount = 0;
        bool thin = false;     // drawn from frameVertices rather than from the ring
        bool segments = false; // the line as separate segments, not a strip
        // Steps of a graph drawn blended, from frameVertices; its points come from the ring.
        int stepLine = 0;
        int stepCount = 0;
    };
    // The graph's points that the view shows: all that are stored, or while paused those
    // stored when it paused; pos and count as chart::drawSpans takes them.
    void viewEnd(const Graph &g, int *writePos, int *stored) const;
    chart::RingPoints viewPoints(const Graph &g) const;
    // Appends the steps through points from..count-1 to out: (x0, y0), (x1, y0), (x1, y1), ...
    static void appendSteps(const chart::RingPoints &points, int from, QVector<float> &out);
    void widenHeld(double x, float y);
    // Moves the origin to x (when finite), shifting every graph's points.
    void moveOrigin(double x);
    // This paint's vertices of a graph whose x never went back: the points from the last one
    // left of the edge on, thinned out to what shows in pixel columns.
    FramePart thinOut(const Graph &g, float edge, const chart::ColumnMap &pixelsX,
                      const chart::ColumnMap &pixelsY);
    // Enters a graph under name without touching graphOrder; its buffer is made at once when
    // the context exists.
    Graph &insertGraph(const QString &name);
    // Frees every GL object with the context current; the rings start empty on a new context.
    void releaseGl();

    QOpenGLShader *vertexShader = nullptr;   // owned; freed in the destructor
    QOpenGLShader *fragmentShader = nullptr; // owned; freed in the destructor
    QOpenGLShaderProgram *program = nullptr; // owned; freed in the destructor
    // Opaque lines and points in one colour: no varying, drawn without blending.
    QOpenGLShaderProgram *solidProgram = nullptr; // owned; freed in the destructor
    int solidMatrixLocation = -1;
    int solidColorLocation = -1;
    QOpenGLBuffer gridBuffer;
    // This paint's thinned-out vertices of every graph; grows when a paint needs more.
    QOpenGLBuffer frameBuffer;
    int frameBufferFloats = 0;
    QVector<float> frameVertices;
    QVector<float> stepVertices; // scratch of the steps before they are thinned out
    double xOrigin = 0;
    // The left edge the program holds: the graphs of a paint are cut at the previous paint's.
    double programMinX = 0;
    int vertexLocation = -1;
    int matrixLocation = -1;
    int lineColorLocation = -1;
    int minXLocation = -1;
    QVector<float> gridVertices;
    QVector<QString> graphOrder;
    QMap<QString, Graph> graphs;
    QString xLabel;
    bool glReady = false;
    // The shaders compiled and linked; without them nothing is drawn but the background.
    bool programReady = false;
    bool repaintRequested = false;
    bool paused = false;
    // While paused, the bounds that points widen, given back on resuming.
    float heldMinX = 0, heldMaxX = 1, heldMinY = 0, heldMaxY = 1;
    // What the last paint drew, for the legend toggles and the read-out.
    QVector<LegendEntry> legendEntries;
    chart::PlotFrame paintedFrame;
    int paintedWidth = 0;
    int paintedHeight = 0;
    double paintedMinX = 0; // left edge of the drawn points
    double paintedMaxX = 0;
    // Recently used names and their graphs, matched by the string's buffer rather than its
    // text: a caller that passes the same QString each time skips the map. Holding the names
    // keeps their buffers alive, so an address never stands for another text. Emptied
    // whenever graphs changes shape.
    struct NameCacheEntry
    {
        QString name;     // holds the buffer that key points into
        const QChar *key; // name.constData()
        int size;
        Graph *graph; // node of graphs
    };
    QVector<NameCacheEntry> nameCache;
    int lastHit = 0; // index in nameCache of the last name found there
    // The graph called name, or null. Inline for the cache hits that every value takes.
    Graph *findGraph(const QString &name)
    {
        // Values of several graphs mostly arrive in turn, or for one graph in a row: try the
        // entry after the last hit and the last hit itself before anything else.
        const int n = nameCache.size();
        if (Q_LIKELY(lastHit < n && graphs.isDetached())) {
            const NameCacheEntry *entries = nameCache.constData();
            const QChar *key = name.constData();
            const int next = lastHit + 1 < n ? lastHit + 1 : 0;
            if (entries[next].key == key && entries[next].size == name.size())
                return entries[lastHit = next].graph;
            if (entries[lastHit].key == key && entries[lastHit].size == name.size())
                return entries[lastHit].graph;
        }
        return findGraphSlow(name);
    }
    Graph *findGraphSlow(const QString &name);
    // The graph that a point for a name without one goes to.
    Graph *makeGraphFor(const QString &name);
    // Every change to graphs goes through here first: a map shared with a copy that someone
    // took of graphList() detaches now, and the cached nodes are dropped with it.
    void detachGraphs();
};
