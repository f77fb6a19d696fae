#pragma once

#include "chartring.h"

#include <QPointF>
#include <QVector>

#include <cmath>
#include <deque>
#include <functional>
#include <vector>

// The geometry that thins out what a paint draws: lines and the union of the points' squares
// in few vertices, every one within a fraction of a pixel of the full picture.
namespace chart {

// Maps x to pixels (or y): position = (x - left) * scale, column = floor(position).
struct ColumnMap
{
    double left = 0;
    double scale = 1;
    double at(float x) const { return (double(x) - left) * scale; }
    double column(float x) const { return std::floor(at(x)); }
};

// Appends the vertices (x, y pairs) of a line through points from..count-1 that keeps only
// the points where the line turns by more than it shows: every point left out lies within
// `tolerance` pixels of the segment drawn in its place, and no further along that segment
// than its end. A line drawn as the kept points' strip then has its edges within `tolerance`
// of those of the full strip; at a quarter of a pixel that is at most 2 of the 4 samples of
// an edge pixel. pixelsX and pixelsY map x and y to pixels (only their differences count).
// x must never go back.
void simplifiedLine(const RingPoints &points, int from, const ColumnMap &pixelsX,
                    const ColumnMap &pixelsY, double tolerance, QVector<float> &out);

// Whether points from..to-1 lie more than one to a bucket `bucket` pixels wide: then merging
// them by bucket first pays.
bool denseLine(const RingPoints &points, int from, int to, const ColumnMap &pixelsX, double bucket);

// A point of a line merged by bucket: in pixels and as given; `opens` for the first of its
// bucket.
struct BucketPoint
{
    QPointF pixel;
    float x;
    float y;
    bool opens;
};
// Appends the points of from..to-1 merged by bucket: buckets `bucket` pixels wide from x = 0 of
// pixelsX on, each one's points (x never going back) become its first, lowest, highest and
// last, in their order, and a bucket of one point stays as it is. A line through them stays
// within the bucket's width of the line through all. Returns whether a bucket held more than
// one point.
bool bucketPoints(const RingPoints &points, int from, int to, const ColumnMap &pixelsX,
                  const ColumnMap &pixelsY, double bucket, std::vector<BucketPoint> &path);

// The points that a line thinned out within `tolerance` pixels keeps of path[from..to-1] (x
// never going back): calls keep(i, cause) for each, first and last included, where the points
// up to `cause` decided that the line turns at i, and no later one can change that (to for the
// last).
void pathTurns(const std::deque<BucketPoint> &path, int from, int to, double tolerance,
               const std::function<void(int kept, int cause)> &keep);

// The thinned-out line of simplifiedLine, in pixels; points within one bucket `bucket` pixels
// wide are merged first (simplifiedLine takes a 32nd of a pixel), and the tolerance holds for
// both together.
std::vector<QPointF> thinnedLine(const RingPoints &points, int from, const ColumnMap &pixelsX,
                                 const ColumnMap &pixelsY, double tolerance, double bucket);

// Appends, as pairs of vertices, the segments between points from-1..count-1 (from at least
// 1) whose ends lie more than `within` pixels apart in x or in y. The others lie under the
// squares of their ends when within is the side of the square less the line's width: each
// half of such a segment, widened by half the line's width to either side, stays inside the
// square of its nearer end.
void segmentsApart(const RingPoints &points, int from, const ColumnMap &pixelsX,
                   const ColumnMap &pixelsY, double within, QVector<float> &out);

// Appends triangles (x, y pairs, three to a triangle) that cover what the squares of side
// 2 * half pixels around points from..count-1 cover together, each pixel once, in few
// triangles: the union's two edges (its highest and lowest square sides over each x) thinned
// out like a line, within `tolerance` pixels, and the band between them triangulated. Its
// outline lies within the tolerance of the squares' everywhere; at a quarter of a pixel that
// is at most 2 of the 4 samples of an edge pixel. Where two points in a row lie more than a
// square apart, their squares may not touch: the points on either side make separate unions,
// drawn one over the other. x must never go back.
void squareUnion(const RingPoints &points, int from, const ColumnMap &pixelsX,
                 const ColumnMap &pixelsY, double half, double tolerance, QVector<float> &out);

// The union that squareUnion fills, before it is thinned out: for each run of points whose
// squares touch, its lowest and highest square sides over x as staircases in pixels (x never
// going back; a step is two vertices at the same x), both from the run's left to its right
// end. Points within a sixteenth of a pixel in x are merged, which moves the edges by at most
// half of that.
void squareUnionEdges(const RingPoints &points, int from, const ColumnMap &pixelsX,
                      const ColumnMap &pixelsY, double half,
                      const std::function<void(const std::vector<QPointF> &lower,
                                               const std::vector<QPointF> &upper)> &edges);

} // namespace chart
