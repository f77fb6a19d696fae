#include "chartlinecache.h"

const std::vector<QPointF> &ChartLineCache::line(const chart::RingPoints &points, qint64 first,
                                                 quint32 epoch, const chart::ColumnMap &pixelsX,
                                                 const chart::ColumnMap &pixelsY, double tolerance,
                                                 double bucket)
{
    out.clear();
    if (points.count == 0 || !chart::denseLine(points, 0, points.count, pixelsX, bucket)) {
        valid = false;
        out = chart::thinnedLine(points, 0, pixelsX, pixelsY, tolerance, bucket);
        return out;
    }
    const chart::ColumnMap fixedGrid{0, pixelsX.scale};
    const bool same = valid && epoch == madeEpoch && fixedGrid.scale == grid.scale &&
                      pixelsY.left == values.left && pixelsY.scale == values.scale &&
                      tolerance - bucket == within && bucket == width;
    grid = fixedGrid;
    values = pixelsY;
    within = tolerance - bucket;
    width = bucket;
    madeEpoch = epoch;
    // The oldest points may go and new ones come, but some must stay.
    const qint64 newEnd = first + points.count;
    const bool moved = first != begin || newEnd != end;
    if (!same || first < begin || first >= end || newEnd < end ||
        (moved && !(moveHead(points) && moveTail(points))))
        rebuild(points);
    valid = true;
    begin = first;
    end = newEnd;
    const double left = pixelsX.left * pixelsX.scale;
    out.reserve(turns.size());
    for (const Turn &t : turns) {
        const QPointF &p = path[size_t(index(t.at))].pixel;
        out.emplace_back(p.x() - left, p.y());
    }
    return out;
}

void ChartLineCache::rebuild(const chart::RingPoints &points)
{
    std::vector<chart::BucketPoint> merged;
    chart::bucketPoints(points, 0, points.count, grid, values, width, merged);
    path.assign(merged.begin(), merged.end());
    base = 0;
    turns.clear();
    turns.push_back({0, 0});
    turnsFrom(0);
}

bool ChartLineCache::moveHead(const chart::RingPoints &points)
{
    // Every bucket that held a point before the first one now goes, and the first bucket that
    // stays whole is where the points in front of it are merged again.
    const float x0 = points.x(0);
    while (!path.empty() && (path.front().x <= x0 || !path.front().opens)) {
        path.pop_front();
        ++base;
    }
    if (path.empty())
        return false;
    const qint64 kept = base;
    while (!turns.empty() && turns.front().at < kept)
        turns.pop_front();
    if (turns.empty())
        return false;
    std::vector<chart::BucketPoint> merged;
    chart::bucketPoints(points, 0, chart::firstAtOrRight(points, path.front().x), grid, values,
                        width, merged);
    path.insert(path.begin(), merged.begin(), merged.end());
    base -= qint64(merged.size());
    // The line from the new first point to the first turn that stays.
    std::vector<Turn> head;
    chart::pathTurns(path, 0, index(turns.front().at) + 1, within, [&](int i, int cause) {
        head.push_back({base + i, base + cause});
    });
    head.pop_back(); // that turn, which stays as it was
    turns.insert(turns.begin(), head.begin(), head.end());
    return true;
}

bool ChartLineCache::moveTail(const chart::RingPoints &points)
{
    // The last bucket may take the new points: it goes, and they are merged with its points.
    int last = int(path.size()) - 1;
    while (last > 0 && !path[size_t(last)].opens)
        --last;
    const qint64 from = base + last;
    while (!turns.empty() && turns.back().cause >= from)
        turns.pop_back();
    if (last <= 0 || turns.empty())
        return false;
    const float x = path[size_t(last)].x;
    path.erase(path.begin() + last, path.end());
    std::vector<chart::BucketPoint> merged;
    chart::bucketPoints(points, chart::firstAtOrRight(points, x), points.count, grid, values, width,
                        merged);
    path.insert(path.end(), merged.begin(), merged.end());
    turnsFrom(index(turns.back().at));
    return true;
}

void ChartLineCache::turnsFrom(int from)
{
    chart::pathTurns(path, from, int(path.size()), within, [&](int i, int cause) {
        if (i != from)
            turns.push_back({base + i, base + cause});
    });
}
