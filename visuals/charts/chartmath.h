#pragma once

#include <QFontMetrics>
#include <QMatrix4x4>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

#include <cmath>

// The arithmetic of the chart that needs no GL context: axis ticks, grid lines, label texts,
// the data projection with its pixel mapping, and which ring slots are written and drawn.
namespace chart {

// Grid lines the grid buffer holds per axis. Twenty intervals give 21 lines; the 0.0001
// tolerance of the tick loops adds a few more on ranges below about 0.002 (0.001 gives 23).
constexpr int GridLinesPerAxis = 32;
constexpr int GridFloats = 2 * GridLinesPerAxis * 4;
// Slack above the upper bound that still gets a tick.
constexpr double TickTolerance = 0.0001;

// Tick step of 1, 2 or 5 times a power of ten, at least range / 20; 2 for a range of zero or
// less. The x axis works in double precision, the y axis in single precision, as the two
// round differently at r = 2 and r = 5.
double tickStepX(double range);
float tickStepY(float range);

// ceil(min / step) * step.
double firstTick(double min, double step);

// Ticks first + k * step, k = 0, 1, ..., computed in double so that hours from zero a tick
// still lies on its multiple of the step, while they stay within max plus the tolerance; at
// most maxCount, and none past a step too small to move the float that the grid draws.
QVector<double> tickValues(double first, double step, double max, int maxCount = GridLinesPerAxis);

// Horizontal lines (minX, y)-(maxX, y) for each y tick, then vertical lines (x, minY)-(x, maxY)
// for each x tick, flattened as x, y pairs.
QVector<float> gridVertices(const QVector<double> &xTicks, const QVector<double> &yTicks,
                            float minX, float maxX, float minY, float maxY);

// The grid that initializeGL allocates: 21 vertical and 21 horizontal lines across -1..1.
QVector<float> initialGridVertices();

// Decimal places that tell multiples of step apart: 1 for 0.5, 2 for 0.05, 0 for 2 or 10.
int stepDecimals(double step);

// Tick label with a decimal comma. 3 significant digits ("0", "0,5", "12,5", "-2") when they
// read back as the tick's value to the step's precision; otherwise as many digits as the step
// needs, with no exponent below 10^7 ("1000", "1002"; "3600,5"). A value within a thousandth of
// a step of zero is 0.
QString tickLabel(double value, double step = 0);
// The shortest text that reads back as the same float, with a decimal point: "0.1", "-2.5",
// "1e+10".
QString shortestFloat(float value);
// Tooltip of a point: its graph's name, then x to the millisecond with the axis unit and y,
// both with a decimal comma.
QString readoutText(const QString &name, double x, float y, const QString &unit);

// Data rectangle of the orthographic projection, with room the width of the text "9999" on
// the left and right and one text line plus 2 pixels above and below. identity is set when
// the rectangle is empty on either axis: the projection is then the identity matrix.
struct PlotFrame
{
    float left = -1;
    float right = 1;
    float bottom = -1;
    float top = 1;
    bool identity = true;
};
PlotFrame plotFrame(float minX, float maxX, float minY, float maxY, int width, int height,
                    int textWidth, int textHeight);
QMatrix4x4 projectionMatrix(const PlotFrame &frame);
// Widget pixel (origin top left, y downwards) of the data point (x, y).
QPointF toPixel(const PlotFrame &frame, double x, double y, int width, int height);

// Least room, in pixels, between the rectangles of two labels.
constexpr int LabelGap = 4;

// A label as drawn: the text, its baseline origin and the rectangle it covers.
struct TickLabel
{
    double value = 0;
    QString text;
    QPointF origin;
    QRectF rect;
};

// Where the tick labels and the x axis label go. x tick labels stand centred under their
// grid lines below the plot, y tick labels right-aligned 4 pixels left of it, the x axis
// label just right of the lower right corner. Where neighbouring tick labels would come
// closer than LabelGap, only every second, fifth or tenth tick is labelled (counted from
// zero, so that the labelled values stay put while the axis scrolls); an x tick label that
// would touch a y tick label or the axis label is left out.
struct LabelLayout
{
    QVector<TickLabel> x;
    QVector<TickLabel> y;
    TickLabel axis;
};
LabelLayout layoutLabels(const QVector<double> &xTicks, double stepX, const QVector<double> &yTicks,
                         double stepY, const QString &xLabel, float minX, float maxX, float minY,
                         const PlotFrame &frame, int width, int height,
                         const QFontMetrics &metrics);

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

// Whether x stored relative to origin has become too coarse for the window minX..maxX: once
// the window is more than 64 widths from the origin, floats lose more than 2^-17 of the
// width there. A window of zero width is too far from any other origin.
bool originTooFar(double origin, double minX, double maxX);

} // namespace chart
