#pragma once

#include <QFontMetrics>
#include <QMatrix4x4>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

// The chart's axes without a GL context: tick steps and values, grid lines, the data projection
// with its pixel mapping, and the texts of labels and read-outs.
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
// The time line's read-out: "t = " and the time to the millisecond with the axis unit, then
// one line per series, "name: value", a dash for a series with no point at or before it.
QString timeText(double t, const QString &unit, int decimals = 3);
// Decimals of a time that tell apart a thousandth of a view `span` wide: to the millisecond
// at least, to the microsecond in a view of a few milliseconds.
int timeDecimals(double span);
QString valueText(const QString &name, bool found, float y);

// Data rectangle of the orthographic projection, with `left` and `right` pixels of room beside
// the data (for the value labels and the x axis label) and one text line plus 2 pixels above
// and below. identity is set when the rectangle is empty on either axis: the projection is
// then the identity matrix.
struct PlotFrame
{
    float left = -1;
    float right = 1;
    float bottom = -1;
    float top = 1;
    bool identity = true;
};
PlotFrame plotFrame(float minX, float maxX, float minY, float maxY, int width, int height, int left,
                    int right, int textHeight);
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
// The same with the value labels laid out already (those of lanes, say).
LabelLayout layoutLabels(const QVector<double> &xTicks, double stepX, QVector<TickLabel> yLabels,
                         const QString &xLabel, float maxX, float minY, const PlotFrame &frame,
                         int width, int height, const QFontMetrics &metrics);
// Value labels of the y ticks, right-aligned left of the plot's edge at minX, thinned out so
// that none comes near another.
QVector<TickLabel> valueLabels(const QVector<double> &yTicks, double stepY, float minX,
                               const PlotFrame &frame, int width, int height,
                               const QFontMetrics &metrics);

} // namespace chart
