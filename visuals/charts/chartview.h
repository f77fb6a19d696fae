#pragma once

#include "chartaxis.h"
#include "chartstore.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

// What the chart shows: the live window that its user scrolls, or that window paused; the
// live bounds that points widen meanwhile; and what the last paint drew, for the pointer.
// Needs no GL context.
class ChartView
{
public:
    enum class Mode { Live, Paused };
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
    // What a paint drew, in widget pixels.
    struct Painted
    {
        chart::PlotFrame frame;
        int width = 0;
        int height = 0;
        double minX = 0; // left edge of the drawn points
        double maxX = 0;
        QVector<LegendEntry> legend;
    };

    Mode mode() const { return current; }
    bool isLive() const { return current == Mode::Live; }
    // While not live, the live bounds are held here and points widen them.
    bool holdsBounds() const { return current != Mode::Live; }
    void widenHeld(double x, float y)
    {
        if (x < held.minX)
            held.minX = float(x);
        if (x > held.maxX)
            held.maxX = float(x);
        if (y < held.minY)
            held.minY = y;
        if (y > held.maxY)
            held.maxY = y;
    }
    // Pauses (shown stays and the live bounds are held from it) or resumes (shown becomes
    // the held bounds); false when the view was already so.
    bool setPaused(bool on, Bounds &shown, const ChartStore &store);
    // The bounds given by the chart's user: both the shown and the held ones.
    void setBounds(const Bounds &bounds) { held = bounds; }
    // The store was cleared: a paused view shows it empty.
    void cleared() { ends.clear(); }

    // How many of the series' points the view shows: all, or while paused those added before
    // it paused.
    qint64 end(const ChartSeries &g) const
    {
        return current == Mode::Paused ? ends.value(g.id, 0) : g.added;
    }
    // The series' points that the view shows, the newest drawLimit of them (all for 0).
    chart::RingPoints points(const ChartSeries &g, int drawLimit) const
    {
        return g.points(end(g), drawLimit);
    }

    // What the last paint drew; a widget position maps to data through it.
    Painted painted;
    // Widget pixel of the data point (x, y) in the last paint; (0, 0) before any.
    QPointF pixelOf(double x, double y) const;
    // Index in painted.legend of the entry at pos, or -1.
    int legendEntryAt(const QPointF &pos) const;
    // The drawn point of a visible series nearest to pos, within `radius` pixels.
    bool readoutAt(const ChartStore &store, int drawLimit, const QPointF &pos, double radius,
                   Readout *found) const;

private:
    Mode current = Mode::Live;
    Bounds held;
    // While paused: per series id, how many points it had been given when the view paused.
    QHash<int, qint64> ends;
};
