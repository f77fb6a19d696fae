#pragma once

#include "chartaxis.h"

#include <QColor>
#include <QFontMetrics>
#include <QString>
#include <QVector>

// The chart's layout without a GL context: the room beside the plot that its labels need,
// value ranges with a margin, and the lanes: one band of the plot per visible series, each
// with its own value range and labels, sharing the time axis.
namespace chart {

// Pixels between the plot's left edge and the value labels' right edge, and left of them
// inside the window.
constexpr int ValueLabelGap = 4;
constexpr int WindowGap = 2;

// Room left of the plot for value labels as wide as `labelWidth`, never less than for
// "9999"; room right of it for the x axis label beside the lower right corner.
int leftRoom(int labelWidth, const QFontMetrics &metrics);
int rightRoom(const QString &xLabel, const QFontMetrics &metrics);
// The widest of the labels of these ticks.
int labelWidth(const QVector<double> &ticks, double step, const QFontMetrics &metrics);

// The frame of a plot on one value axis with the room that its labels need, as a paint lays
// it out.
PlotFrame oneAxisFrame(float minX, float maxX, float minY, float maxY, int width, int height,
                       const QString &xLabel, const QFontMetrics &metrics);

// Widens low..high by 5 % of its height on either side, so that points at its edges are
// drawn whole; a single value gets a range around it: 5 % of its size, at least 0.5.
void padRange(float *low, float *high);

// A series' value range, as the view gives it.
struct LaneRange
{
    QString name;
    QColor color;
    float low = 0;
    float high = 1;
};

// A lane as a paint lays it out: its band of pixel rows, its value labels' ticks, and the
// frame that maps its values onto the band (the plot's x, its own y).
struct Lane
{
    LaneRange range;
    double top = 0;    // first pixel row of the band
    double bottom = 0; // row below the band's last
    // Rows inside the band that the value range leaves free above and below: room for half a
    // point, or half a label where the band has it.
    double inset = 0;
    float step = 2;
    QVector<double> ticks;
    PlotFrame frame;
};

// Splits the plot's rows top..bottom into one band per range, the first at the top, and gives
// each the ticks of a few labels that fit its height (textHeight each), all lanes together at
// most maxTicks (which leaves the grid room for the lines between them).
QVector<Lane> layoutLanes(const QVector<LaneRange> &ranges, double top, double bottom,
                          int textHeight, int maxTicks = GridLinesPerAxis);
// Sets each lane's frame: the x of `plot`, its range's values onto its band's rows within
// the inset, in a widget `height` pixels high.
void frameLanes(QVector<Lane> &lanes, const PlotFrame &plot, int height);
// The lane whose band holds pixel row y, or -1.
int laneAt(const QVector<Lane> &lanes, double y);
// y in `plot`'s data of the lane value `value`: where the grid of a lane is drawn.
double toPlotY(const PlotFrame &plot, const Lane &lane, double value);
// Every lane's ticks as y in `plot`'s data, top lane first: the grid's horizontal lines.
QVector<double> gridTicks(const QVector<Lane> &lanes, const PlotFrame &plot);
// y in `plot`'s data of the line between each two bands, down the middle of the pixel row
// where the lower band starts, in a widget `height` pixels high.
QVector<double> separators(const QVector<Lane> &lanes, const PlotFrame &plot, int height);

} // namespace chart
