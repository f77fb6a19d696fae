#include "chartring.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace chart {

QVector<RingWrite> ringWrites(int writePos, int capacity, int points)
{
    Q_ASSERT(points <= capacity && writePos >= 0 && writePos < capacity);
    points = std::min(points, capacity);
    QVector<RingWrite> out;
    if (points <= 0)
        return out;
    const int room = capacity - writePos;
    if (points > room) {
        // The tail of the ring, its mirror slot with the point bound for slot 0, then the start.
        out.append({writePos, room, 0, room});
        out.append({0, points - room, room, -1});
    } else if (writePos == 0) {
        if (points == capacity) {
            out.append({0, points, 0, 0});
        } else {
            out.append({0, points, 0, -1});
            out.append({capacity, 0, 0, 0});
        }
    } else {
        out.append({writePos, points, 0, -1});
    }
    return out;
}

QVector<DrawSpan> drawSpans(int writePos, int stored, int capacity, int drawLimit, bool join)
{
    QVector<DrawSpan> out;
    const int n = drawLimit > 0 ? std::min(drawLimit, stored) : stored;
    if (n <= 0)
        return out;
    if (n <= writePos) {
        out.append({writePos - n, n});
        return out;
    }
    const int tail = n - writePos;
    out.append({capacity - tail, tail + (join && writePos > 0 ? 1 : 0)});
    if (writePos > 0)
        out.append({0, writePos});
    return out;
}

RingPoints drawnPoints(const float *xy, int capacity, int writePos, int stored, int drawLimit)
{
    RingPoints p;
    p.xy = xy;
    p.capacity = capacity;
    p.count = drawLimit > 0 ? std::min(drawLimit, stored) : stored;
    p.first = writePos - p.count;
    if (p.first < 0)
        p.first += capacity;
    return p;
}

int firstAtOrRight(const RingPoints &points, float minX)
{
    int lo = 0;
    int hi = points.count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (points.x(mid) < minX)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int firstRightOf(const RingPoints &points, float x)
{
    int lo = 0;
    int hi = points.count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (!(points.x(mid) > x))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

RingPoints slice(const RingPoints &points, int from, int to)
{
    RingPoints out = points;
    out.first = points.slot(std::min(from, std::max(0, points.count - 1)));
    out.count = std::max(0, to - from);
    return out;
}

bool valueRange(const RingPoints &points, int from, int to, float minX, float maxX, float *low,
                float *high)
{
    bool any = false;
    float lo = 0;
    float hi = 0;
    for (int i = from; i < to; ++i) {
        const float x = points.x(i);
        if (x < minX || x > maxX)
            continue;
        const float y = points.y(i);
        if (!any) {
            lo = hi = y;
            any = true;
        } else {
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
    }
    if (any) {
        *low = lo;
        *high = hi;
    }
    return any;
}

bool originTooFar(double origin, double minX, double maxX)
{
    return std::abs(minX - origin) > 64 * (maxX - minX);
}

} // namespace chart
