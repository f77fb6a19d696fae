#include "chartstore.h"

void ChartSeries::clear()
{
    writePos = 0;
    stored = 0;
    added = 0;
    lastX = -qInf();
    lowY = qInf();
    highY = -qInf();
    ascending = true;
    ++epoch;
}

void ChartSeries::shiftX(double delta)
{
    for (int i = 0; i < ring.size(); i += 2)
        ring[i] = float(ring[i] + delta);
    ++epoch;
}

void ChartSeries::resize(int n)
{
    if (n <= 0 || n == capacity)
        return;
    const chart::RingPoints old = points(added, n);
    QVector<float> fresh(2 * (n + 1));
    for (int i = 0; i < old.count; ++i) {
        fresh[2 * i] = old.x(i);
        fresh[2 * i + 1] = old.y(i);
    }
    capacity = n;
    stored = old.count;
    writePos = stored % n;
    if (stored > 0) {
        fresh[2 * n] = fresh[0];
        fresh[2 * n + 1] = fresh[1];
    }
    ring = fresh;
    ++epoch;
}

void ChartSeries::span(qint64 end, int *endPos, int *count) const
{
    *endPos = writePos;
    *count = stored;
    const qint64 lag = added - end;
    if (lag <= 0)
        return;
    // The points after end lie just before writePos; the span ends before them.
    if (lag >= stored) {
        *count = 0;
        return;
    }
    *count = stored - int(lag);
    *endPos = int(((writePos - lag) % capacity + capacity) % capacity);
}

chart::RingPoints ChartSeries::points(qint64 end, int limit) const
{
    if (ring.isEmpty())
        return chart::RingPoints();
    int endPos = 0;
    int count = 0;
    span(end, &endPos, &count);
    return chart::drawnPoints(ring.constData(), capacity, endPos, count, limit);
}

ChartSeries &ChartStore::insertGraph(const QString &name, int capacity)
{
    detachGraphs();
    auto it = graphs.find(name);
    if (it == graphs.end()) {
        nameCache.clear();
        it = graphs.insert(name, ChartSeries());
        if (capacity > 0)
            it->capacity = capacity;
        it->id = ++lastId;
    }
    return *it;
}

ChartSeries &ChartStore::addGraph(const QString &name, int capacity)
{
    graphOrder.append(name);
    return insertGraph(name, capacity);
}

int ChartStore::removeGraph(const QString &name)
{
    detachGraphs();
    auto it = graphs.find(name);
    if (it == graphs.end())
        return 0;
    const int id = it->id;
    nameCache.clear();
    graphs.erase(it);
    graphOrder.removeOne(name);
    return id;
}

bool ChartStore::renameGraph(const QString &oldName, const QString &newName)
{
    detachGraphs();
    if (!graphs.contains(oldName) || graphs.contains(newName))
        return false;
    const int i = graphOrder.indexOf(oldName);
    if (i >= 0)
        graphOrder[i] = newName;
    nameCache.clear();
    graphs.insert(newName, graphs.value(oldName));
    graphs.remove(oldName);
    return true;
}

bool ChartStore::renameGraph(int index, const QString &newName)
{
    if (index < 0 || index >= graphOrder.size())
        return false;
    // A copy: the rename overwrites this very entry of graphOrder.
    const QString oldName = graphOrder.at(index);
    return renameGraph(oldName, newName);
}

ChartSeries *ChartStore::graph(const QString &name)
{
    detachGraphs();
    auto it = graphs.find(name);
    return it == graphs.end() ? nullptr : &*it;
}

ChartSeries *ChartStore::makeGraphFor(const QString &name, int capacity)
{
    // An order entry left over from a doubled addGraph and a removeGraph gets a series of its
    // own instead of a second entry.
    ChartSeries &made =
        graphOrder.contains(name) ? insertGraph(name, capacity) : addGraph(name, capacity);
    made.color = Qt::black;
    made.width = 1.0f;
    return findGraph(name);
}

void ChartStore::detachGraphs()
{
    if (graphs.isDetached())
        return;
    nameCache.clear();
    graphs.detach();
}

QMap<QString, ChartSeries> &ChartStore::changeGraphs()
{
    detachGraphs();
    return graphs;
}

ChartSeries *ChartStore::findGraphSlow(const QString &name)
{
    detachGraphs();
    const int n = nameCache.size();
    for (int i = 0; i < n; ++i)
        if (nameCache.at(i).key == name.constData() && nameCache.at(i).size == name.size())
            return nameCache.at(lastHit = i).graph;
    auto it = graphs.find(name);
    if (it == graphs.end())
        return nullptr;
    if (nameCache.size() == 16)
        nameCache.clear();
    lastHit = nameCache.size();
    nameCache.append({name, name.constData(), int(name.size()), &*it});
    return &*it;
}

void ChartStore::clear()
{
    for (ChartSeries &g : changeGraphs())
        g.clear();
}

void ChartStore::moveOrigin(double x)
{
    if (!qIsFinite(x))
        return;
    const double delta = xOrigin - x;
    xOrigin = x;
    for (ChartSeries &g : changeGraphs())
        g.shiftX(delta);
}

QVector<QPointF> ChartStore::storedPoints(const QString &name) const
{
    QVector<QPointF> out;
    auto it = graphs.constFind(name);
    if (it == graphs.constEnd())
        return out;
    const chart::RingPoints ring = it->points(it->added, 0);
    out.reserve(ring.count);
    for (int i = 0; i < ring.count; ++i)
        out << QPointF(xOrigin + double(ring.x(i)), double(ring.y(i)));
    return out;
}
