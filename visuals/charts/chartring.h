#pragma once

#include <QVector>

class ChartBlocks;

// Which slots of a graph's ring are written and drawn, and where its points lie in it.
namespace chart {

// One mapped write into a graph's ring: `count` pending points from point `source` go to
// slots `slot` onwards; when `mirror` is not negative, pending point `mirror` (the one bound
// for slot 0) also goes to the mirror slot right after them, slot `capacity`.
struct RingWrite
{
    int slot;
    int count;
    int source;
    int mirror;
};
// The writes that upload `points` (at most `capacity`) points at `writePos`: at most two.
// The ring has one slot more than its capacity, a copy of slot 0, so that a line strip
// drawn to the end of the ring runs on to the newest points at its start.
QVector<RingWrite> ringWrites(int writePos, int capacity, int points);

struct DrawSpan
{
    int first;
    int count;
};
// The slots to draw: the newest min(drawLimit, stored) points ending before writePos, or all
// stored points when drawLimit is 0. Across the end of the ring that is two spans, the older
// first; `join` extends the older one onto the mirror slot so that a line has no gap.
QVector<DrawSpan> drawSpans(int writePos, int stored, int capacity, int drawLimit, bool join);

// A graph's drawn points in the order they came: point i lies in slot (first + i) mod capacity
// of the ring, whose slots are interleaved x, y pairs.
struct RingPoints
{
    const float *xy = nullptr;
    int capacity = 0;
    int first = 0;
    int count = 0;
    // Not owned: the ring's blocks, up to date with its slots, when a paint merges dense
    // points of a series whose x never went back; or null.
    const ChartBlocks *blocks = nullptr;
    int slot(int i) const
    {
        const int s = first + i;
        return s >= capacity ? s - capacity : s;
    }
    float x(int i) const { return xy[2 * slot(i)]; }
    float y(int i) const { return xy[2 * slot(i) + 1]; }
};
// The newest min(drawLimit, stored) points (all stored when drawLimit is 0) ending before
// writePos, oldest first.
RingPoints drawnPoints(const float *xy, int capacity, int writePos, int stored, int drawLimit);

// Index of the first point whose x is not below minX, for x that never goes back; count when
// there is none.
int firstAtOrRight(const RingPoints &points, float minX);
// Index of the first point whose x lies right of x, for x that never goes back; count when
// there is none.
int firstRightOf(const RingPoints &points, float x);
// Points from..to-1 of points, as points of their own.
RingPoints slice(const RingPoints &points, int from, int to);
// The lowest and highest y of points from..to-1 whose x lies within minX..maxX (every one of
// them when x never goes back and the range was searched); false when there is none.
bool valueRange(const RingPoints &points, int from, int to, float minX, float maxX, float *low,
                float *high);

// Whether x stored relative to origin has become too coarse for the window minX..maxX: once
// the window is more than 64 widths from the origin, floats lose more than 2^-17 of the
// width there. A window of zero width is too far from any other origin.
bool originTooFar(double origin, double minX, double maxX);

} // namespace chart
