#pragma once

#include "chartring.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

struct ChartSeries;

// Where the lowest and the highest y lie in each block of a graph's ring: a look back that
// merges hundreds of points per pixel takes a whole block at once where it can, instead of
// every point in it. A block is Small slots, or Large (eight small ones), from a slot that is a
// multiple of its size; the ring's last block may be shorter and is never taken whole. Kept up
// to date point by point as the ring is written, so that a zoom finds them ready. Needs no GL.
class ChartBlocks
{
public:
    static constexpr int Small = 4;
    static constexpr int Large = 32;

    // Works out again the blocks whose slots changed since the last call: those of the points
    // added since, or all of them after the series was cleared, shifted or resized.
    void follow(const ChartSeries &g);
    // The offsets, in the block of `size` (Small or Large) slots from `slot`, of its first
    // lowest and its first highest y.
    int lowAt(int size, int slot) const { return extremes(size, slot)[0]; }
    int highAt(int size, int slot) const { return extremes(size, slot)[1]; }

private:
    const quint8 *extremes(int size, int slot) const
    {
        return size == Large ? &large[size_t(2 * (slot / Large))]
                             : &small[size_t(2 * (slot / Small))];
    }
    // Both levels' blocks that hold a slot of [first, end).
    void update(const float *xy, int first, int end);

    std::vector<quint8> small; // low and high offset, block by block
    std::vector<quint8> large;
    int capacity = 0;
    quint32 epoch = 0;
    qint64 added = -1; // the series' `added` at the last call; -1 before the first
};

namespace chart {

// Calls, for points from..to-1 of points in order, block(xy, count, low, high) for each whole
// block of the ring they fill (its `count` x, y pairs from xy, its first lowest and highest y
// at offsets low and high), largest first; where block returns false, or points has no
// blocks, the smaller blocks in it and then point(x, y) for its points one by one.
template <typename Block, typename Point>
void forEachBlock(const RingPoints &points, int from, int to, Block block, Point point)
{
    const ChartBlocks *blocks = points.blocks;
    for (int i = from; i < to;) {
        const int s = points.slot(i);
        const int end = s + std::min(to - i, points.capacity - s);
        i += end - s;
        const float *xy = points.xy;
        for (int p = s; p < end;) {
            constexpr int L = ChartBlocks::Large;
            constexpr int S = ChartBlocks::Small;
            if (blocks && p % S == 0 && p + S <= end) {
                // The large block where one starts, else the small one: one call site, so
                // that block can be inlined.
                int size = p % L == 0 && p + L <= end ? L : S;
                bool taken = false;
                while (!(taken = block(xy + 2 * p, size, blocks->lowAt(size, p),
                                       blocks->highAt(size, p))) &&
                       size == L)
                    size = S;
                if (taken) {
                    p += size;
                    continue;
                }
            }
            point(xy[2 * p], xy[2 * p + 1]);
            ++p;
        }
    }
}

} // namespace chart
