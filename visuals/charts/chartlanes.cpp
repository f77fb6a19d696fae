#include "chartlanes.h"

#include <algorithm>
#include <cmath>

namespace chart {

int leftRoom(int labelWidth, const QFontMetrics &metrics)
{
    return std::max(labelWidth, metrics.horizontalAdvance(QStringLiteral("9999"))) + ValueLabelGap +
           WindowGap;
}

int rightRoom(const QString &xLabel, const QFontMetrics &metrics)
{
    // The axis label stands 2 pixels right of the corner.
    return std::max(metrics.horizontalAdvance(QStringLiteral("9999")),
                    2 + metrics.horizontalAdvance(xLabel) + WindowGap);
}

int labelWidth(const QVector<double> &ticks, double step, const QFontMetrics &metrics)
{
    int widest = 0;
    for (double t : ticks)
        widest = std::max(widest, metrics.horizontalAdvance(tickLabel(t, step)));
    return widest;
}

PlotFrame oneAxisFrame(float minX, float maxX, float minY, float maxY, int width, int height,
                       const QString &xLabel, const QFontMetrics &metrics)
{
    const float step = tickStepY(maxY - minY);
    const QVector<double> ticks = tickValues(firstTick(minY, step), step, maxY);
    return plotFrame(minX, maxX, minY, maxY, width, height,
                     leftRoom(labelWidth(ticks, step, metrics), metrics),
                     rightRoom(xLabel, metrics), metrics.height());
}

void padRange(float *low, float *high)
{
    if (*high > *low) {
        const float margin = 0.05f * (*high - *low);
        *low -= margin;
        *high += margin;
        return;
    }
    const float half = std::max(0.5f, 0.05f * std::abs(*low));
    *high = *low + half;
    *low -= half;
}

QVector<Lane> layoutLanes(const QVector<LaneRange> &ranges, double top, double bottom,
                          int textHeight, int maxTicks)
{
    QVector<Lane> lanes;
    const int n = ranges.size();
    if (n == 0)
        return lanes;
    const double height = (bottom - top) / n;
    // About a label height per interval: the 1-2-5 step that it rounds up to, and the
    // thinning of labels that come too near, leave them further apart. Every lane has at
    // least one interval.
    const int perLane = std::max(1, maxTicks / n - 1);
    const int intervals =
        std::clamp(int(height / std::max(1, textHeight)), 1, std::min(5, perLane));
    const double inset = std::min(std::max(3.0, textHeight / 2.0 - 1), height / 4);
    for (int i = 0; i < n; ++i) {
        Lane l;
        l.range = ranges.at(i);
        l.top = top + i * height;
        l.bottom = top + (i + 1) * height;
        l.inset = inset;
        const float span = l.range.high - l.range.low;
        // tickStepY gives at least a twentieth of its range.
        l.step = tickStepY(span * 20 / float(intervals));
        l.ticks = tickValues(firstTick(l.range.low, l.step), l.step, l.range.high, intervals + 1);
        lanes.append(l);
    }
    return lanes;
}

void frameLanes(QVector<Lane> &lanes, const PlotFrame &plot, int height)
{
    for (Lane &l : lanes) {
        PlotFrame f = plot;
        const double highRow = l.top + l.inset;
        const double lowRow = l.bottom - l.inset;
        const double perRow =
            (double(l.range.high) - l.range.low) / std::max(1e-9, lowRow - highRow);
        f.top = float(l.range.high + highRow * perRow);
        f.bottom = float(f.top - height * perRow);
        f.identity = plot.identity || !(f.top > f.bottom);
        l.frame = f;
    }
}

int laneAt(const QVector<Lane> &lanes, double y)
{
    for (int i = 0; i < lanes.size(); ++i)
        if (y >= lanes.at(i).top && y < lanes.at(i).bottom)
            return i;
    return -1;
}

double toPlotY(const PlotFrame &plot, const Lane &lane, double value)
{
    const PlotFrame &f = lane.frame;
    const double fraction = (double(f.top) - value) / (double(f.top) - f.bottom);
    return plot.top - fraction * (double(plot.top) - plot.bottom);
}

QVector<double> gridTicks(const QVector<Lane> &lanes, const PlotFrame &plot)
{
    QVector<double> out;
    for (const Lane &l : lanes)
        for (double t : l.ticks)
            out << toPlotY(plot, l, t);
    return out;
}

QVector<double> separators(const QVector<Lane> &lanes, const PlotFrame &plot, int height)
{
    QVector<double> out;
    for (int i = 1; i < lanes.size(); ++i) {
        const double row = std::floor(lanes.at(i).top) + 0.5;
        out << plot.top - row * (double(plot.top) - plot.bottom) / height;
    }
    return out;
}

} // namespace chart
