#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QString>
#include <QVector>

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
    // infinity.
    void addPoint(const QString &name, float x, float y)
    {
        if (Q_UNLIKELY(!std::isfinite(x) || !std::isfinite(y)))
            return;
        if (autoBounds) {
            if (x < minX)
                minX = x;
            if (x > maxX)
                maxX = x;
            if (y < minY)
                minY = y;
            if (y > maxY)
                maxY = y;
        }
        Graph *g = findGraph(name);
        if (Q_UNLIKELY(!g))
            g = makeGraphFor(name);
        g->addPoint(x, y);
    }
    void clear();
    // update(), once until the next paint: cheap enough to call for every point.
    void requestRepaint();

    const QMap<QString, Graph> &graphList() const { return graphs; }
    const QVector<QString> &order() const { return graphOrder; }
    QString xAxisLabel() const { return xLabel; }
    bool isGlReady() const { return glReady; }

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

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    // Enters a graph under name without touching graphOrder; its buffer is made at once when
    // the context exists.
    Graph &insertGraph(const QString &name);
    // Frees every GL object with the context current; the rings start empty on a new context.
    void releaseGl();

    QOpenGLShader *vertexShader = nullptr;   // owned; freed in the destructor
    QOpenGLShader *fragmentShader = nullptr; // owned; freed in the destructor
    QOpenGLShaderProgram *program = nullptr; // owned; freed in the destructor
    QOpenGLBuffer gridBuffer;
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
