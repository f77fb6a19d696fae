#pragma once

#include "chartring.h"

#include <QColor>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QVector>
#include <QtMath>

#include <algorithm>
#include <cmath>

// One graph: its points in a ring of `capacity` slots, laid out as the GPU ring that the paint
// copies it to, and its style. A plain value; copies share the ring until one is written.
struct ChartSeries
{
    // Stores a point in the next slot, over the oldest once the ring is full. x is relative to
    // the store's origin.
    void addPoint(float x, float y)
    {
        if (Q_UNLIKELY(ring.isEmpty()))
            ring.resize(2 * (capacity + 1));
        float *xy = ring.data();
        xy[2 * writePos] = x;
        xy[2 * writePos + 1] = y;
        if (writePos == 0) {
            // The mirror slot after the ring repeats slot 0, so that a strip drawn to the end
            // of the ring runs on to its start.
            xy[2 * capacity] = x;
            xy[2 * capacity + 1] = y;
        }
        if (++writePos == capacity)
            writePos = 0;
        if (stored < capacity)
            ++stored;
        ++added;
        if (y < lowY)
            lowY = y;
        if (y > highY)
            highY = y;
    }
    // Forgets every point; the ring keeps its size.
    void clear();
    // Adds delta to every stored x.
    void shiftX(double delta);
    // A ring of n slots holding the newest points that fit.
    void resize(int n);
    // The points added before the end-th one (counted from the last clear), the newest
    // `limit` of them (all for 0), oldest first.
    chart::RingPoints points(qint64 end, int limit) const;
    // Where those points end in the ring, and how many there are.
    void span(qint64 end, int *endPos, int *count) const;

    // x, y pairs, slot by slot, and the mirror slot; empty until the first point.
    QVector<float> ring;
    int capacity = 16384;
    int writePos = 0; // the slot the next point goes to
    int stored = 0;   // points in the ring, at most capacity
    // Points added since the series was made or cleared; with writePos it places the k-th.
    qint64 added = 0;
    // Changes whenever stored points change other than by addPoint: cleared, shifted, resized.
    quint32 epoch = 0;
    QColor color;
    float width = 0;
    bool visible = true;
    // x of the newest point, as given, and whether x has never gone back since the series was
    // made or cleared: only then can a paint search and thin out its points.
    double lastX = -qInf();
    // The lowest and highest value added since the series was made or cleared.
    float lowY = qInf();
    float highY = -qInf();
    bool ascending = true;
    int id = 0; // names the series' GPU ring; kept across renames
};

// The chart's series on the CPU, keyed by name, with their drawing order and the x origin that
// their points are stored relative to. Needs no GL context.
class ChartStore
{
public:
    const QMap<QString, ChartSeries> &graphList() const { return graphs; }
    const QVector<QString> &order() const { return graphOrder; }
    // x that the stored points are relative to.
    double origin() const { return xOrigin; }

    // Appends name to the order (a name already there is appended again) and makes its series
    // if it has none, with a ring of `capacity` points; an existing one keeps its points.
    ChartSeries &addGraph(const QString &name, int capacity);
    // The series' id when there was one called name; the first order entry of the name goes.
    int removeGraph(const QString &name);
    bool renameGraph(const QString &oldName, const QString &newName);
    bool renameGraph(int index, const QString &newName);
    // The series called name for a change, or null.
    ChartSeries *graph(const QString &name);

    // Inline: it runs for every value that arrives. x is finite. A name without a series gets
    // a black one, 1 pixel wide, at the end of the order. windowWidth is the visible x range:
    // a point far from both it and the origin moves the origin first, before a float rounds x.
    void addPoint(const QString &name, double x, float y, double windowWidth, int capacity)
    {
        if (Q_UNLIKELY(std::abs(x - xOrigin) > std::max(64 * windowWidth, 1.0)))
            moveOrigin(x);
        ChartSeries *g = findGraph(name);
        if (Q_UNLIKELY(!g))
            g = makeGraphFor(name, capacity);
        if (Q_UNLIKELY(x < g->lastX))
            g->ascending = false;
        g->lastX = x;
        g->addPoint(float(x - xOrigin), y);
    }
    // Empties every series; names, order and styles stay.
    void clear();
    // Moves the origin to x (when finite), shifting every series' points.
    void moveOrigin(double x);
    // Every stored point of the series called name, oldest first, x as given to addPoint.
    QVector<QPointF> storedPoints(const QString &name) const;
    // Every series to change: a map shared with a copy that someone took of graphList()
    // detaches now, and the cached nodes go with it.
    QMap<QString, ChartSeries> &changeGraphs();

private:
    ChartSeries &insertGraph(const QString &name, int capacity);
    ChartSeries *makeGraphFor(const QString &name, int capacity);
    void detachGraphs();

    QMap<QString, ChartSeries> graphs;
    QVector<QString> graphOrder;
    double xOrigin = 0;
    int lastId = 0;

    // Recently used names and their series, matched by the string's buffer rather than its
    // text: a caller that passes the same QString each time skips the map. Holding the names
    // keeps their buffers alive, so an address never stands for another text. Emptied
    // whenever graphs changes shape.
    struct NameCacheEntry
    {
        QString name;     // holds the buffer that key points into
        const QChar *key; // name.constData()
        int size;
        ChartSeries *graph; // node of graphs
    };
    QVector<NameCacheEntry> nameCache;
    int lastHit = 0; // index in nameCache of the last name found there
    // The series called name, or null. Inline for the cache hits that every value takes.
    ChartSeries *findGraph(const QString &name)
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
    ChartSeries *findGraphSlow(const QString &name);
};
