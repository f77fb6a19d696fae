#include "chartview.h"

#include <cmath>

bool ChartView::setPaused(bool on, Bounds &shown, const ChartStore &store)
{
    if (on == (current == Mode::Paused))
        return false;
    if (on) {
        held = shown;
        ends.clear();
        for (const ChartSeries &g : store.graphList())
            ends.insert(g.id, g.added);
        current = Mode::Paused;
    } else {
        shown = held;
        current = Mode::Live;
    }
    return true;
}

QPointF ChartView::pixelOf(double x, double y) const
{
    if (painted.width <= 0)
        return QPointF();
    return chart::toPixel(painted.frame, x, y, painted.width, painted.height);
}

int ChartView::legendEntryAt(const QPointF &pos) const
{
    for (int i = 0; i < painted.legend.size(); ++i) {
        // Half the gap between entries either side, and a little above and below the text.
        if (painted.legend.at(i).rect.adjusted(-8, -3, 8, 3).contains(pos))
            return i;
    }
    return -1;
}

bool ChartView::readoutAt(const ChartStore &store, int drawLimit, const QPointF &pos, double radius,
                          Readout *found) const
{
    if (painted.width <= 0)
        return false;
    double best = radius * radius;
    bool any = false;
    const chart::PlotFrame &f = painted.frame;
    // Data x of a pixel column: the inverse of toPixel.
    const double xPerPixel = (double(f.right) - f.left) / painted.width;
    const double dataX = f.left + pos.x() * xPerPixel;
    const double reach = radius * std::abs(xPerPixel);
    const double origin = store.origin();
    for (const QString &name : store.order()) {
        auto it = store.graphList().constFind(name);
        if (it == store.graphList().constEnd() || !it->visible)
            continue;
        const ChartSeries &g = *it;
        const chart::RingPoints points = this->points(g, drawLimit);
        int from = 0;
        int to = points.count;
        if (g.ascending) {
            // Only the points within the radius in x need a look.
            from = chart::firstAtOrRight(points, float(dataX - reach - origin));
            to = chart::firstAtOrRight(points, float(dataX + reach - origin));
            to = std::min(points.count, to + 1);
        }
        for (int i = from; i < to; ++i) {
            const double x = origin + double(points.x(i));
            if (x < painted.minX || x > painted.maxX)
                continue;
            const QPointF p = chart::toPixel(f, x, points.y(i), painted.width, painted.height);
            const double dx = p.x() - pos.x();
            const double dy = p.y() - pos.y();
            const double d = dx * dx + dy * dy;
            // The later of two points at the same place: the one drawn on top.
            if (d <= best) {
                best = d;
                any = true;
                if (found)
                    *found = Readout{name, x, points.y(i), p};
            }
        }
    }
    return any;
}
