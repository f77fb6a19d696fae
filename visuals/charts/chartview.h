#pragma once

#include "chartaxis.h"
#include "chartlanes.h"
#include "chartstore.h"

#include <QColor>
#include <QHash>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

// What the chart shows: the live window that its user scrolls, that window paused, or a window
// the user zoomed and panned to look back; the live bounds that points widen meanwhile; what
// the last paint drew, for the pointer, and where the pointer rests. Needs no GL context.
class ChartView
{
public:
    enum class Mode { Live, Paused, LookingBack };
    // Data bounds of the plot area.
    struct Bounds
    {
        float minX = 0;
        float maxX = 1;
        float minY = 0;
        float maxY = 1;
    };
    // A legend entry as the last paint drew it.
    struct LegendEntry
    {
        QString name;
        QRectF rect;
        bool shown = true;
    };
    // The drawn point nearest to a widget position, as the last paint placed it.
    struct Readout
    {
        QString name;
        double x = 0;
        float y = 0;
        QPointF pixel;
    };
    // A visible series' value at a time: its last point at or before it.
    struct TimeValue
    {
        QString name;
        QColor color;
        bool found = false;
        double x = 0;
        float y = 0;
    };
    // Every visible series' value at the time under the pointer.
    struct TimeReadout
    {
        bool shown = false;
        double t = 0;
        QVector<TimeValue> values;
    };
    // What a paint drew, in widget pixels.
    struct Painted
    {
        chart::PlotFrame frame;
        int width = 0;
        int height = 0;
        Bounds bounds;
        QVector<LegendEntry> legend;
        TimeReadout time;
        // One per visible series with lanes on, top to bottom; empty on one value axis.
        QVector<chart::Lane> lanes;
    };

    Mode mode() const { return current; }
    bool isLive() const { return current == Mode::Live; }
    // While not live, the live x bounds are held here and points widen them; so are the y
    // bounds, and also in the live view while autoscale sets what is shown.
    bool holdsX() const { return current != Mode::Live; }
    bool holdsY() const { return current != Mode::Live || autoscale; }
    void widenHeldX(double x)
    {
        if (x < held.minX)
            held.minX = float(x);
        if (x > held.maxX)
            held.maxX = float(x);
    }
    void widenHeldY(float y)
    {
        if (y < held.minY)
            held.minY = y;
        if (y > held.maxY)
            held.maxY = y;
    }
    // Pauses the live view: shown stays and the live bounds are held from it. Resuming from a
    // paused view or a look back returns to the live bounds. False when nothing changed.
    bool setPaused(bool on, Bounds &shown, const ChartStore &store);
    // Leaves the live or paused view for a look back that starts at shown. False when the view
    // was looking back already.
    bool lookBack(const Bounds &shown);
    // Gives shown the held live bounds (the values too unless autoscale sets them). False
    // when the view was live.
    bool returnToLive(Bounds &shown);
    // The bounds given by the chart's user: both the shown and the held ones.
    void setBounds(const Bounds &bounds) { held = bounds; }
    // The store was cleared: a paused view shows it empty.
    void cleared()
    {
        ends.clear();
        laneHeld.clear();
    }
    // Values scaled to what is in view, at every paint, until turned off; then the live view
    // shows the value bounds that points widened meanwhile.
    void setAutoscale(bool on, Bounds &shown);
    bool isAutoscaled() const { return autoscale; }

    // How many of the series' points the view shows: all, or while paused those added before
    // it paused.
    qint64 end(const ChartSeries &g) const
    {
        return current == Mode::Paused ? ends.value(g.id, 0) : g.added;
    }
    // The newest points a live or paused view draws per series (0: all); looking back, all.
    int limit(int drawLimit) const { return current == Mode::LookingBack ? 0 : drawLimit; }
    // The series' points that the view shows, the newest drawLimit of them (all for 0) unless
    // looking back.
    chart::RingPoints points(const ChartSeries &g, int drawLimit) const
    {
        return g.points(end(g), limit(drawLimit));
    }
    // The value range of the visible series' points within shown's x range, with a margin
    // (chart::padRange); false when there are none.
    bool valueRange(const ChartStore &store, int drawLimit, const Bounds &shown, float *low,
                    float *high) const;
    // With lanes: each visible series' range, in drawing order. Zoomed or panned while not
    // live, what the user made it; else fitted to its points in view with autoscale, or the
    // range of every value it was given; each with a margin.
    QVector<chart::LaneRange> laneRanges(const ChartStore &store, int drawLimit,
                                         const Bounds &shown) const;
    // The last paint's lane at pixel row y zoomed around the value there, or moved by a
    // pointer's move of deltaY pixels from `start`; it keeps that range until the view is
    // live again.
    void zoomLane(int lane, double y, double factor);
    void dragLane(int lane, const chart::LaneRange &start, double deltaY);
    // Index in painted.lanes of the band at pixel row y, or -1.
    int laneAt(double y) const { return chart::laneAt(painted.lanes, y); }
    // Each visible series' shown point within minX..maxX (and minY..maxY), oldest first, x as
    // given to addPoint.
    QVector<QPointF> pointsInView(const ChartStore &store, const QString &name, int drawLimit,
                                  const Bounds &shown) const;
    // The bounds within which the series called name is in view: shown, or in lanes with the
    // value range of its lane.
    Bounds boundsOf(const QString &name, const Bounds &shown) const;
    // Every visible series' value at time t, in drawing order.
    TimeReadout valuesAt(const ChartStore &store, int drawLimit, double t) const;

    // Zoom around an anchor, keeping it where it is: the range shrinks by factor (below 1) or
    // grows (above 1), no smaller than floats can tell apart near it and no larger than 1e12.
    static void zoomTime(Bounds &b, double anchor, double factor);
    static void zoomValues(Bounds &b, double anchor, double factor);
    // Moves start by a pointer's move of delta pixels, through the last paint's mapping: what
    // lay under the pointer stays under it.
    Bounds dragged(const Bounds &start, const QPointF &delta) const;

    // The x of the oldest and the newest stored point of any series; false when none is.
    static bool history(const ChartStore &store, double *oldest, double *newest);
    // How far a view may reach beyond the history, as a share of its own width; the narrowest
    // view (5 ms when x is in seconds) and the narrowest that the widest may be.
    static constexpr double HistoryMargin = 0.05;
    static constexpr double MinSpan = 0.005;
    static constexpr double MinHistorySpan = 1;
    // The widest view of a history from oldest to newest: all of it and its margins.
    static double maxSpan(double oldest, double newest);
    // Keeps b's time range within the history: no wider than maxSpan, no narrower than
    // MinSpan, and no further than its margin beyond the oldest and the newest point.
    static void limitTime(Bounds &b, double oldest, double newest);
    // zoomTime within the history: the anchor stays where it is until a bound stops the zoom.
    static void zoomTimeWithin(Bounds &b, double anchor, double factor, double oldest,
                               double newest);
    // Moves b's time range by `share` of its width (negative: back), within the history.
    static void panTime(Bounds &b, double share, double oldest, double newest);
    // The whole history, a little margin either side, and every visible series' values; with
    // lanes every band shows all of its own. False when nothing is stored.
    bool fit(const ChartStore &store, Bounds *b);

    // The width of the live window that the user chose while following, or 0 while the
    // chart's user sets it.
    float liveWidth() const { return chosenWidth; }
    // Zooms the live window by factor around its newest end, within the history; the view
    // stays live and keeps that width until dropLiveWidth.
    void zoomLive(Bounds &shown, double factor, double oldest, double newest);
    // Forgets the chosen width: shown's left edge goes back to where it was before the first
    // zoom. False when no width was chosen.
    bool dropLiveWidth(Bounds &shown);

    // Up to two cursors, A then B, at times; a third moves the nearer one.
    const QVector<double> &cursors() const { return cursorTimes; }
    void placeCursor(double t);
    // False when there were none.
    bool clearCursors();
    // What the cursors read: each one's time and every visible series' value there, and with
    // both, Δt = B − A and each series' Δ (found only where both cursors found a value).
    struct CursorReadout
    {
        QVector<TimeReadout> at; // one per cursor
        bool both = false;
        double dt = 0;
        QVector<TimeValue> delta; // y holds B − A
    };
    CursorReadout cursorReadout(const ChartStore &store, int drawLimit) const;

    // The overview strip of a history from oldest to newest, `width` pixels wide: the times
    // it spans (the history and room for the widest view either side), the pixel column of
    // time t, and the time at a column.
    static void overviewRange(double oldest, double newest, double *from, double *to);
    static double overviewPixel(double t, double oldest, double newest, int width);
    static double overviewTime(double pixel, double oldest, double newest, int width);
    // shown moved so that its middle lies at the strip's column `pixel`, within the history.
    static Bounds centredAt(const Bounds &shown, double pixel, double oldest, double newest,
                            int width);

    // What the last paint drew; a widget position maps to data through it.
    Painted painted;
    // Widget pixel of the data point (x, y) in the last paint; (0, 0) before any.
    QPointF pixelOf(double x, double y) const;
    // Data point at a widget pixel in the last paint.
    QPointF dataAt(const QPointF &pixel) const;
    // The plot's data rectangle in widget pixels, in the last paint.
    QRectF plotRect() const;
    // Index in painted.legend of the entry at pos, or -1.
    int legendEntryAt(const QPointF &pos) const;
    // The drawn point of a visible series nearest to pos, within `radius` pixels.
    bool readoutAt(const ChartStore &store, int drawLimit, const QPointF &pos, double radius,
                   Readout *found) const;

    // Where the pointer rests over the chart, for the time line; hover is false when it is
    // not there.
    bool hover = false;
    QPointF hoverAt;

private:
    // Leaving the live view: its bounds are held from what it showed.
    void holdLive(const Bounds &shown);

    Mode current = Mode::Live;
    bool autoscale = false;
    Bounds held;
    // While paused: per series id, how many points it had been given when the view paused.
    QHash<int, qint64> ends;
    // Lanes zoomed or panned while not live, by series name: low, high.
    QHash<QString, QPair<float, float>> laneHeld;
    // The live window's chosen width (0: none) and its left edge before the first zoom.
    float chosenWidth = 0;
    float unzoomedMinX = 0;
    QVector<double> cursorTimes;
};
