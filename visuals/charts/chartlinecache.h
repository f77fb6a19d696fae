#pragma once

#include "chartring.h"
#include "chartthinning.h"

#include <QPointF>

#include <deque>
#include <vector>

// A graph's thinned-out line in a look back, kept from paint to paint while the pixel scale
// and the value axis hold: when the view moves on with the newest points, or the oldest leave
// the ring, only the buckets and turns at its two ends are worked out again, not those of
// every point in view. Its buckets lie on a grid fixed to the data rather than to the view,
// so that they stay put as the view moves. Needs no GL.
class ChartLineCache
{
public:
    // The line through points (x never going back) in pixels: every point within `tolerance`
    // of it, as thinnedLine's with buckets `bucket` pixels wide. `first` numbers points[0]
    // among the series' points since it was made or cleared; `epoch` is the series' epoch.
    const std::vector<QPointF> &line(const chart::RingPoints &points, qint64 first, quint32 epoch,
                                     const chart::ColumnMap &pixelsX,
                                     const chart::ColumnMap &pixelsY, double tolerance,
                                     double bucket);

private:
    struct Turn
    {
        qint64 at;    // the path's point, by serial
        qint64 cause; // the turn stands while the points before this one stay
    };
    // Everything from points, on the data's grid.
    void rebuild(const chart::RingPoints &points);
    // The buckets of the points that left the view or came since, and the turns near them.
    bool moveHead(const chart::RingPoints &points);
    bool moveTail(const chart::RingPoints &points);
    // Appends the turns of the path from its point `from` on; the first is there already.
    void turnsFrom(int from);
    int index(qint64 serial) const { return int(serial - base); }

    // The points merged by bucket, in pixels from the data's x = 0; path[i] is serial base + i.
    std::deque<chart::BucketPoint> path;
    qint64 base = 0;
    std::deque<Turn> turns;
    std::vector<QPointF> out;
    // What the path was made for: the points first..end-1, the series' epoch, the scales.
    bool valid = false;
    qint64 begin = 0;
    qint64 end = 0;
    quint32 madeEpoch = 0;
    chart::ColumnMap grid;
    chart::ColumnMap values;
    double within = 0; // the tolerance left after the buckets
    double width = 0;  // of a bucket
};
