#include "chartview.h"

#include <algorithm>
#include <cmath>

namespace {

// Zooms lo..hi around anchor by factor, within what floats near it tell apart and 1e12.
void zoom(float &lo, float &hi, double anchor, double factor)
{
    const double span = double(hi) - double(lo);
    const double magnitude =
        std::max({std::abs(double(lo)), std::abs(double(hi)), std::abs(anchor)});
    // 1e-5 of the magnitude is some 80 float steps there.
    const double next = std::clamp(span * factor, std::max(magnitude * 1e-5, 1e-9), 1e12);
    if (!(span > 0)) {
        lo = float(anchor - next / 2);
        hi = float(anchor + next / 2);
        return;
    }
    const double k = next / span;
    lo = float(anchor - (anchor - lo) * k);
    hi = float(anchor + (hi - anchor) * k);
}

} // namespace

void ChartView::holdLive(const Bounds &shown)
{
    held.minX = shown.minX;
    held.maxX = shown.maxX;
    // With autoscale the live value bounds are held already.
    if (!autoscale) {
        held.minY = shown.minY;
        held.maxY = shown.maxY;
    }
}

bool ChartView::setPaused(bool on, Bounds &shown, const ChartStore &store)
{
    if (!on)
        return returnToLive(shown);
    if (current != Mode::Live)
        return false;
    holdLive(shown);
    ends.clear();
    for (const ChartSeries &g : store.graphList())
        ends.insert(g.id, g.added);
    current = Mode::Paused;
    return true;
}

bool ChartView::lookBack(const Bounds &shown)
{
    if (current == Mode::LookingBack)
        return false;
    if (current == Mode::Live)
        holdLive(shown);
    current = Mode::LookingBack;
    return true;
}

bool ChartView::returnToLive(Bounds &shown)
{
    if (current == Mode::Live)
        return false;
    laneHeld.clear();
    shown.minX = held.minX;
    shown.maxX = held.maxX;
    if (!autoscale) {
        shown.minY = held.minY;
        shown.maxY = held.maxY;
    }
    current = Mode::Live;
    return true;
}

void ChartView::setAutoscale(bool on, Bounds &shown)
{
    if (on == autoscale)
        return;
    if (current == Mode::Live) {
        if (on) {
            held.minY = shown.minY;
            held.maxY = shown.maxY;
        } else {
            shown.minY = held.minY;
            shown.maxY = held.maxY;
        }
    }
    autoscale = on;
}

namespace {

// The value range of a series' points within minX..maxX (relative to the store's origin).
bool seriesRange(const chart::RingPoints &p, bool ascending, float minX, float maxX, float *low,
                 float *high)
{
    int from = 0;
    int to = p.count;
    if (ascending) {
        from = chart::firstAtOrRight(p, minX);
        to = chart::firstRightOf(p, maxX);
    }
    return chart::valueRange(p, from, to, minX, maxX, low, high);
}

} // namespace

bool ChartView::valueRange(const ChartStore &store, int drawLimit, const Bounds &shown, float *low,
                           float *high) const
{
    bool any = false;
    const double origin = store.origin();
    const float minX = float(shown.minX - origin);
    const float maxX = float(shown.maxX - origin);
    for (const ChartSeries &g : store.graphList()) {
        if (!g.visible)
            continue;
        float lo = 0;
        float hi = 0;
        if (!seriesRange(points(g, drawLimit), g.ascending, minX, maxX, &lo, &hi))
            continue;
        *low = any ? std::min(*low, lo) : lo;
        *high = any ? std::max(*high, hi) : hi;
        any = true;
    }
    if (any)
        chart::padRange(low, high);
    return any;
}

QVector<chart::LaneRange> ChartView::laneRanges(const ChartStore &store, int drawLimit,
                                                const Bounds &shown) const
{
    QVector<chart::LaneRange> out;
    const double origin = store.origin();
    const float minX = float(shown.minX - origin);
    const float maxX = float(shown.maxX - origin);
    for (const QString &name : store.order()) {
        auto it = store.graphList().constFind(name);
        if (it == store.graphList().constEnd() || !it->visible)
            continue;
        // A name the order holds twice is one series: one lane.
        if (std::any_of(out.cbegin(), out.cend(),
                        [&](const chart::LaneRange &l) { return l.name == name; }))
            continue;
        chart::LaneRange l;
        l.name = name;
        l.color = it->color;
        auto held = laneHeld.constFind(name);
        if (current != Mode::Live && held != laneHeld.constEnd()) {
            l.low = held->first;
            l.high = held->second;
        } else {
            bool any = false;
            if (autoscale)
                any =
                    seriesRange(points(*it, drawLimit), it->ascending, minX, maxX, &l.low, &l.high);
            else if (it->lowY <= it->highY) {
                l.low = it->lowY;
                l.high = it->highY;
                any = true;
            }
            if (any)
                chart::padRange(&l.low, &l.high);
            else {
                l.low = 0;
                l.high = 1;
            }
        }
        out << l;
    }
    return out;
}

void ChartView::zoomLane(int lane, double y, double factor)
{
    if (lane < 0 || lane >= painted.lanes.size())
        return;
    const chart::Lane &l = painted.lanes.at(lane);
    const chart::PlotFrame &f = l.frame;
    const double anchor = f.top - y * (double(f.top) - f.bottom) / painted.height;
    Bounds b;
    b.minY = l.range.low;
    b.maxY = l.range.high;
    zoomValues(b, anchor, factor);
    laneHeld.insert(l.range.name, qMakePair(b.minY, b.maxY));
}

void ChartView::dragLane(int lane, const chart::LaneRange &start, double deltaY)
{
    if (lane < 0 || lane >= painted.lanes.size() || painted.height <= 0)
        return;
    const chart::PlotFrame &f = painted.lanes.at(lane).frame;
    const double dy = deltaY * (double(f.top) - f.bottom) / painted.height;
    laneHeld.insert(start.name, qMakePair(float(start.low + dy), float(start.high + dy)));
}

QVector<QPointF> ChartView::pointsInView(const ChartStore &store, const QString &name,
                                         int drawLimit, const Bounds &shown) const
{
    QVector<QPointF> out;
    auto it = store.graphList().constFind(name);
    if (it == store.graphList().constEnd() || !it->visible)
        return out;
    const double origin = store.origin();
    const chart::RingPoints p = points(*it, drawLimit);
    int from = 0;
    int to = p.count;
    if (it->ascending) {
        from = chart::firstAtOrRight(p, float(shown.minX - origin));
        to = chart::firstRightOf(p, float(shown.maxX - origin));
    }
    const Bounds b = boundsOf(name, shown);
    for (int i = from; i < to; ++i) {
        const double x = origin + double(p.x(i));
        const float y = p.y(i);
        if (x >= b.minX && x <= b.maxX && y >= b.minY && y <= b.maxY)
            out << QPointF(x, double(y));
    }
    return out;
}

ChartView::Bounds ChartView::boundsOf(const QString &name, const Bounds &shown) const
{
    // In lanes, each series is in view within its own lane's range.
    Bounds b = shown;
    for (const chart::Lane &l : painted.lanes)
        if (l.range.name == name) {
            b.minY = l.range.low;
            b.maxY = l.range.high;
        }
    return b;
}

ChartView::TimeReadout ChartView::valuesAt(const ChartStore &store, int drawLimit, double t) const
{
    TimeReadout out;
    out.shown = true;
    out.t = t;
    const double origin = store.origin();
    const float at = float(t - origin);
    for (const QString &name : store.order()) {
        auto it = store.graphList().constFind(name);
        if (it == store.graphList().constEnd() || !it->visible)
            continue;
        TimeValue v;
        v.name = name;
        v.color = it->color;
        const chart::RingPoints p = points(*it, drawLimit);
        int found = -1;
        if (it->ascending) {
            found = chart::firstRightOf(p, at) - 1;
        } else {
            // The latest of the points with the highest x at or before t.
            for (int i = 0; i < p.count; ++i)
                if (p.x(i) <= at && (found < 0 || p.x(i) >= p.x(found)))
                    found = i;
        }
        if (found >= 0) {
            v.found = true;
            v.x = origin + double(p.x(found));
            v.y = p.y(found);
        }
        out.values << v;
    }
    return out;
}

void ChartView::zoomTime(Bounds &b, double anchor, double factor)
{
    zoom(b.minX, b.maxX, anchor, factor);
}

void ChartView::zoomValues(Bounds &b, double anchor, double factor)
{
    zoom(b.minY, b.maxY, anchor, factor);
}

ChartView::Bounds ChartView::dragged(const Bounds &start, const QPointF &delta) const
{
    if (painted.width <= 0 || painted.height <= 0)
        return start;
    const chart::PlotFrame &f = painted.frame;
    const double dx = delta.x() * (double(f.right) - f.left) / painted.width;
    const double dy = delta.y() * (double(f.top) - f.bottom) / painted.height;
    Bounds b = start;
    b.minX = float(start.minX - dx);
    b.maxX = float(start.maxX - dx);
    b.minY = float(start.minY + dy);
    b.maxY = float(start.maxY + dy);
    return b;
}

QPointF ChartView::pixelOf(double x, double y) const
{
    if (painted.width <= 0)
        return QPointF();
    return chart::toPixel(painted.frame, x, y, painted.width, painted.height);
}

QPointF ChartView::dataAt(const QPointF &pixel) const
{
    if (painted.width <= 0 || painted.height <= 0)
        return QPointF();
    const chart::PlotFrame &f = painted.frame;
    return QPointF(f.left + pixel.x() * (double(f.right) - f.left) / painted.width,
                   f.top - pixel.y() * (double(f.top) - f.bottom) / painted.height);
}

QRectF ChartView::plotRect() const
{
    return QRectF(pixelOf(painted.bounds.minX, painted.bounds.maxY),
                  pixelOf(painted.bounds.maxX, painted.bounds.minY));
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
        // In lanes a series' values map onto its own band.
        const chart::PlotFrame *frame = &f;
        if (!painted.lanes.isEmpty()) {
            frame = nullptr;
            for (const chart::Lane &l : painted.lanes)
                if (l.range.name == name)
                    frame = &l.frame;
            if (!frame)
                continue;
        }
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
            if (x < painted.bounds.minX || x > painted.bounds.maxX)
                continue;
            const QPointF p = chart::toPixel(*frame, x, points.y(i), painted.width, painted.height);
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

bool ChartView::history(const ChartStore &store, double *oldest, double *newest)
{
    bool any = false;
    const double origin = store.origin();
    for (const ChartSeries &g : store.graphList()) {
        const chart::RingPoints p = g.points(g.added, 0);
        if (p.count == 0)
            continue;
        double lo = 0;
        double hi = 0;
        if (g.ascending) {
            lo = p.x(0);
            hi = p.x(p.count - 1);
        } else {
            float low = p.x(0);
            float high = low;
            for (int i = 1; i < p.count; ++i) {
                low = std::min(low, p.x(i));
                high = std::max(high, p.x(i));
            }
            lo = low;
            hi = high;
        }
        lo += origin;
        hi += origin;
        *oldest = any ? std::min(*oldest, lo) : lo;
        *newest = any ? std::max(*newest, hi) : hi;
        any = true;
    }
    return any;
}

double ChartView::maxSpan(double oldest, double newest)
{
    // Wide enough that the history and a margin of this width either side fit.
    return std::max((newest - oldest) / (1 - 2 * HistoryMargin), MinHistorySpan);
}

void ChartView::limitTime(Bounds &b, double oldest, double newest)
{
    double lo = b.minX;
    double hi = b.maxX;
    double span = std::clamp(hi - lo, MinSpan, maxSpan(oldest, newest));
    if (span != hi - lo) {
        const double middle = (lo + hi) / 2;
        lo = middle - span / 2;
        hi = middle + span / 2;
    }
    const double first = oldest - HistoryMargin * span;
    const double last = newest + HistoryMargin * span;
    if (last - first < span) {
        // A short history: in the middle of the view.
        lo = (oldest + newest) / 2 - span / 2;
        hi = lo + span;
    } else if (lo < first) {
        lo = first;
        hi = first + span;
    } else if (hi > last) {
        hi = last;
        lo = last - span;
    }
    b.minX = float(lo);
    b.maxX = float(hi);
}

void ChartView::zoomTimeWithin(Bounds &b, double anchor, double factor, double oldest,
                               double newest)
{
    const double span = double(b.maxX) - b.minX;
    if (span > 0) {
        const double next = std::clamp(span * factor, MinSpan, maxSpan(oldest, newest));
        factor = next / span;
    }
    zoomTime(b, anchor, factor);
    limitTime(b, oldest, newest);
}

void ChartView::panTime(Bounds &b, double share, double oldest, double newest)
{
    const double by = share * (double(b.maxX) - b.minX);
    b.minX = float(b.minX + by);
    b.maxX = float(b.maxX + by);
    limitTime(b, oldest, newest);
}

bool ChartView::fit(const ChartStore &store, Bounds *b)
{
    double oldest = 0;
    double newest = 0;
    if (!history(store, &oldest, &newest))
        return false;
    const double margin = std::max(0.02 * (newest - oldest), MinSpan);
    b->minX = float(oldest - margin);
    b->maxX = float(newest + margin);
    limitTime(*b, oldest, newest);
    bool any = false;
    float low = 0;
    float high = 0;
    for (const ChartSeries &g : store.graphList()) {
        if (!g.visible || !(g.lowY <= g.highY))
            continue;
        low = any ? std::min(low, g.lowY) : g.lowY;
        high = any ? std::max(high, g.highY) : g.highY;
        any = true;
    }
    if (any) {
        chart::padRange(&low, &high);
        b->minY = low;
        b->maxY = high;
    }
    // Every band back to the range of all its values.
    laneHeld.clear();
    return true;
}

void ChartView::zoomLive(Bounds &shown, double factor, double oldest, double newest)
{
    if (chosenWidth == 0)
        unzoomedMinX = shown.minX;
    const double span = double(shown.maxX) - shown.minX;
    const double next = std::clamp((span > 0 ? span : MinSpan) * factor, MinSpan,
                                   maxSpan(oldest, std::max(newest, double(shown.maxX))));
    shown.minX = float(shown.maxX - next);
    chosenWidth = float(next);
}

bool ChartView::dropLiveWidth(Bounds &shown)
{
    if (chosenWidth == 0)
        return false;
    chosenWidth = 0;
    shown.minX = unzoomedMinX;
    return true;
}

void ChartView::placeCursor(double t)
{
    if (cursorTimes.size() < 2) {
        cursorTimes << t;
        return;
    }
    const int nearer = std::abs(t - cursorTimes.at(0)) <= std::abs(t - cursorTimes.at(1)) ? 0 : 1;
    cursorTimes[nearer] = t;
}

bool ChartView::clearCursors()
{
    if (cursorTimes.isEmpty())
        return false;
    cursorTimes.clear();
    return true;
}

ChartView::CursorReadout ChartView::cursorReadout(const ChartStore &store, int drawLimit) const
{
    CursorReadout out;
    for (double t : cursorTimes)
        out.at << valuesAt(store, drawLimit, t);
    if (out.at.size() < 2)
        return out;
    out.both = true;
    out.dt = cursorTimes.at(1) - cursorTimes.at(0);
    const TimeReadout &a = out.at.at(0);
    const TimeReadout &b = out.at.at(1);
    for (int i = 0; i < a.values.size() && i < b.values.size(); ++i) {
        TimeValue d = a.values.at(i);
        d.found = a.values.at(i).found && b.values.at(i).found;
        d.x = b.values.at(i).x - a.values.at(i).x;
        d.y = d.found ? b.values.at(i).y - a.values.at(i).y : 0;
        out.delta << d;
    }
    return out;
}

void ChartView::overviewRange(double oldest, double newest, double *from, double *to)
{
    // Room for the widest view at either end.
    const double margin = HistoryMargin * maxSpan(oldest, newest);
    *from = oldest - margin;
    *to = newest + margin;
}

double ChartView::overviewPixel(double t, double oldest, double newest, int width)
{
    double from = 0;
    double to = 0;
    overviewRange(oldest, newest, &from, &to);
    return width <= 0 ? 0 : (t - from) * width / (to - from);
}

double ChartView::overviewTime(double pixel, double oldest, double newest, int width)
{
    double from = 0;
    double to = 0;
    overviewRange(oldest, newest, &from, &to);
    return width <= 0 ? from : from + pixel * (to - from) / width;
}

ChartView::Bounds ChartView::centredAt(const Bounds &shown, double pixel, double oldest,
                                       double newest, int width)
{
    Bounds b = shown;
    const double span = double(shown.maxX) - shown.minX;
    const double middle = overviewTime(pixel, oldest, newest, width);
    b.minX = float(middle - span / 2);
    b.maxX = float(middle + span / 2);
    limitTime(b, oldest, newest);
    return b;
}
