#include "chartblocks.h"

#include "chartstore.h"

void ChartBlocks::follow(const ChartSeries &g)
{
    if (g.ring.isEmpty())
        return;
    const float *xy = g.ring.constData();
    const bool whole = added < 0 || capacity != g.capacity || epoch != g.epoch || g.added < added ||
                       g.added - added >= g.capacity;
    if (whole) {
        capacity = g.capacity;
        small.assign(size_t(2 * ((capacity + Small - 1) / Small)), 0);
        large.assign(size_t(2 * ((capacity + Large - 1) / Large)), 0);
        update(xy, 0, capacity);
    } else if (g.added > added) {
        // The newest points lie just before writePos, across the end of the ring or not.
        const int n = int(g.added - added);
        const int start = g.writePos - n;
        if (start >= 0) {
            update(xy, start, g.writePos);
        } else {
            update(xy, start + capacity, capacity);
            update(xy, 0, g.writePos);
        }
    }
    epoch = g.epoch;
    added = g.added;
}

void ChartBlocks::update(const float *xy, int first, int end)
{
    if (first >= end)
        return;
    for (int b = first / Small; b <= (end - 1) / Small; ++b) {
        const int from = b * Small;
        const int to = std::min(capacity, from + Small);
        int low = from;
        int high = from;
        for (int s = from + 1; s < to; ++s) {
            if (xy[2 * s + 1] < xy[2 * low + 1])
                low = s;
            if (xy[2 * s + 1] > xy[2 * high + 1])
                high = s;
        }
        small[size_t(2 * b)] = quint8(low - from);
        small[size_t(2 * b + 1)] = quint8(high - from);
    }
    // A large block from the small ones in it: its lowest is the lowest of theirs.
    for (int b = first / Large; b <= (end - 1) / Large; ++b) {
        const int from = b * Large;
        const int to = std::min(capacity, from + Large);
        int low = from;
        int high = from;
        for (int s = from; s < to; s += Small) {
            const quint8 *e = &small[size_t(2 * (s / Small))];
            if (xy[2 * (s + e[0]) + 1] < xy[2 * low + 1])
                low = s + e[0];
            if (xy[2 * (s + e[1]) + 1] > xy[2 * high + 1])
                high = s + e[1];
        }
        large[size_t(2 * b)] = quint8(low - from);
        large[size_t(2 * b + 1)] = quint8(high - from);
    }
}
