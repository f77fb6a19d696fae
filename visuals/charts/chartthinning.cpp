#include "chartthinning.h"

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace chart {

namespace {

double cross(const QPointF &a, const QPointF &b)
{
    return a.x() * b.y() - a.y() * b.x();
}

// The cone of the thinned-out lines, over points 0..n-1 given in pixels by at(i) (x never
// going back); calls keep(i) for every point kept, first and last included. The anchor is the
// last point kept. Seen from it, the directions that pass within the tolerance of every point
// since narrow to a cone; the line goes on as long as the next point lies in the cone and no
// nearer than any point so far, so that every point left out lies beside the segment, not
// beyond its end. The cone's sides are directions, compared by cross products: it is never
// as wide as a half turn once it has sides.
template <typename At, typename Keep>
void keepTurns(int from, int n, double tolerance, At at, Keep keep)
{
    if (from >= n)
        return;
    const double tolerance2 = tolerance * tolerance;
    int anchor = from;
    QPointF a = at(anchor);
    keep(anchor);
    bool sided = false; // until a point beyond the tolerance, every direction passes
    bool closed = false;
    QPointF low;  // the cone's clockwise side
    QPointF high; // and its counter-clockwise side
    double farthest = 0;
    int last = anchor; // the last point the cone holds
    for (int i = from + 1; i < n;) {
        const QPointF d = at(i) - a;
        const double r2 = QPointF::dotProduct(d, d);
        const bool near = r2 <= tolerance2;
        const bool outside = !near && sided && (closed || cross(low, d) < 0 || cross(d, high) < 0);
        if (r2 < farthest || outside) {
            // Point i cannot join: the line turns at the last point that could.
            anchor = last;
            a = at(anchor);
            keep(anchor);
            sided = false;
            closed = false;
            farthest = 0;
            continue; // point i again, seen from the new anchor
        }
        if (!near) {
            // The directions that pass within the tolerance of point i: d turned either way
            // by asin(tolerance / r).
            const double sine = std::sqrt(tolerance2 / r2);
            const double cosine = std::sqrt(1 - sine * sine);
            const QPointF right(d.x() * cosine + d.y() * sine, d.y() * cosine - d.x() * sine);
            const QPointF left(d.x() * cosine - d.y() * sine, d.y() * cosine + d.x() * sine);
            if (!sided) {
                low = right;
                high = left;
                sided = true;
            } else {
                if (cross(low, right) > 0)
                    low = right;
                if (cross(left, high) > 0)
                    high = left;
                closed = cross(low, high) < 0;
            }
        }
        farthest = r2;
        last = i;
        ++i;
    }
    if (last != anchor)
        keep(last);
}

} // namespace

void simplifiedLine(const RingPoints &points, int from, const ColumnMap &pixelsX,
                    const ColumnMap &pixelsY, double tolerance, QVector<float> &out)
{
    keepTurns(
        from, points.count, tolerance,
        [&](int i) { return QPointF(pixelsX.at(points.x(i)), pixelsY.at(points.y(i))); },
        [&](int i) { out << points.x(i) << points.y(i); });
}

namespace {

// An edge of a union of squares as a path in pixels whose x never goes back; a step up or
// down is two vertices with the same x.
class Edge
{
public:
    // Adds the edge's height over [a, b], after the part up to a.
    void extend(double a, double b, double height)
    {
        if (!path.empty() && path.back().y() == height) {
            path.back().rx() = b;
            return;
        }
        path.emplace_back(a, height);
        path.emplace_back(b, height);
    }
    // The path's turns, kept within `tolerance` of the whole path, with x rising strictly:
    // a step that stays upright moves on by a 1/1024 pixel, which the triangulation needs
    // and no sample sees.
    std::vector<QPointF> thinnedOut(double tolerance) const
    {
        std::vector<QPointF> kept;
        keepTurns(
            0, int(path.size()), tolerance, [this](int i) { return path[size_t(i)]; },
            [&](int i) {
                QPointF p = path[size_t(i)];
                if (!kept.empty())
                    p.rx() = std::max(p.x(), kept.back().x() + 1.0 / 1024);
                kept.push_back(p);
            });
        return kept;
    }

private:
    std::vector<QPointF> path;
};

// Appends triangles that fill the polygon between two paths in pixels whose x rises
// strictly, from the same x to the same x, `high` nowhere below `low` (y up): the
// triangulation of a polygon that a vertical line crosses once, with a stack of the
// vertices that still wait for a diagonal. Every vertex but the two ends gives one triangle.
template <typename Vertex>
void triangulateBand(const std::vector<QPointF> &low, const std::vector<QPointF> &high,
                     Vertex vertex)
{
    struct Corner
    {
        QPointF p;
        bool high;
    };
    // Both paths merged by x, low's first vertex first and high's last one last.
    std::vector<Corner> u;
    u.reserve(low.size() + high.size());
    size_t i = 0;
    size_t j = 0;
    while (i < low.size() || j + 1 < high.size()) {
        if (j + 1 >= high.size() || (i < low.size() && low[i].x() <= high[j].x()))
            u.push_back({low[i++], false});
        else
            u.push_back({high[j++], true});
    }
    u.push_back({high.back(), true});
    auto triangle = [&](size_t a, size_t b, size_t c) {
        vertex(u[a].p);
        vertex(u[b].p);
        vertex(u[c].p);
    };
    std::vector<size_t> stack{0, 1};
    for (size_t k = 2; k + 1 < u.size(); ++k) {
        if (u[k].high != u[stack.back()].high) {
            // Across: every vertex on the stack sees this one.
            for (size_t s = 0; s + 1 < stack.size(); ++s)
                triangle(k, stack[s], stack[s + 1]);
            stack = {k - 1, k};
            continue;
        }
        // Along the same path: diagonals back over the corners that bulge inwards.
        size_t last = stack.back();
        stack.pop_back();
        while (!stack.empty()) {
            const double turn = cross(u[last].p - u[stack.back()].p, u[k].p - u[last].p);
            if (u[k].high ? turn >= 0 : turn <= 0)
                break;
            triangle(k, last, stack.back());
            last = stack.back();
            stack.pop_back();
        }
        stack.push_back(last);
        stack.push_back(k);
    }
    for (size_t s = 0; s + 1 < stack.size(); ++s)
        triangle(u.size() - 1, stack[s], stack[s + 1]);
}

// Appends the union of the squares of points [first, end), in which neighbours lie no more
// than a square's side apart in x and in y, so that the squares over any x are neighbours
// whose spans overlap: the union over x spans from the lowest to the highest of them. Its two
// edges are thinned out like a line and the band between them is triangulated.
void unionOfRun(const RingPoints &points, int first, int end, const ColumnMap &pixelsX,
                const ColumnMap &pixelsY, double half, double tolerance, QVector<float> &out)
{
    const int n = end - first;
    std::vector<double> xs(size_t(n), 0);
    std::vector<double> ys(size_t(n), 0);
    // Far off any screen, yet near enough that a square's sides stay apart in a double.
    const double far = 1e6;
    for (int i = 0; i < n; ++i) {
        xs[size_t(i)] = std::clamp(pixelsX.at(points.x(first + i)), -far, far);
        ys[size_t(i)] = std::clamp(pixelsY.at(points.y(first + i)), -far, far);
    }
    // Sweep over the squares' left and right sides (each in order, since x never goes back):
    // over [a, b] the squares lo..hi-1 stand, with the running minimum and maximum of their
    // centres in two monotonic queues.
    Edge upper;
    Edge lower;
    std::vector<int> lows;
    std::vector<int> highs;
    size_t lowHead = 0;
    size_t highHead = 0;
    int lo = 0;
    int hi = 0;
    double a = xs[0] - half;
    while (true) {
        for (; hi < n && xs[size_t(hi)] - half <= a; ++hi) {
            const double y = ys[size_t(hi)];
            while (lows.size() > lowHead && ys[size_t(lows.back())] >= y)
                lows.pop_back();
            lows.push_back(hi);
            while (highs.size() > highHead && ys[size_t(highs.back())] <= y)
                highs.pop_back();
            highs.push_back(hi);
        }
        while (lo < hi && xs[size_t(lo)] + half <= a)
            ++lo;
        if (lo == hi)
            break;
        while (lows[lowHead] < lo)
            ++lowHead;
        while (highs[highHead] < lo)
            ++highHead;
        double b = xs[size_t(lo)] + half;
        if (hi < n)
            b = std::min(b, xs[size_t(hi)] - half);
        upper.extend(a, b, ys[size_t(highs[highHead])] + half);
        lower.extend(a, b, ys[size_t(lows[lowHead])] - half);
        a = b;
    }

    std::vector<QPointF> top = upper.thinnedOut(tolerance);
    std::vector<QPointF> bottom = lower.thinnedOut(tolerance);
    // Both end on the same upright side.
    const double right = std::max(top.back().x(), bottom.back().x());
    top.back().rx() = right;
    bottom.back().rx() = right;
    auto vertex = [&](const QPointF &p) {
        out << float(pixelsX.left + p.x() / pixelsX.scale)
            << float(pixelsY.left + p.y() / pixelsY.scale);
    };
    triangulateBand(bottom, top, vertex);
}

} // namespace

void squareUnion(const RingPoints &points, int from, const ColumnMap &pixelsX,
                 const ColumnMap &pixelsY, double half, double tolerance, QVector<float> &out)
{
    int first = from;
    while (first < points.count) {
        int end = first + 1;
        for (; end < points.count; ++end) {
            const double dx = pixelsX.at(points.x(end)) - pixelsX.at(points.x(end - 1));
            const double dy = pixelsY.at(points.y(end)) - pixelsY.at(points.y(end - 1));
            if (std::abs(dx) > 2 * half || std::abs(dy) > 2 * half)
                break;
        }
        unionOfRun(points, first, end, pixelsX, pixelsY, half, tolerance, out);
        first = end;
    }
}

void segmentsApart(const RingPoints &points, int from, const ColumnMap &pixelsX,
                   const ColumnMap &pixelsY, double within, QVector<float> &out)
{
    for (int i = std::max(from, 1); i < points.count; ++i) {
        const double dx = pixelsX.at(points.x(i)) - pixelsX.at(points.x(i - 1));
        const double dy = pixelsY.at(points.y(i)) - pixelsY.at(points.y(i - 1));
        if (std::abs(dx) > within || std::abs(dy) > within)
            out << points.x(i - 1) << points.y(i - 1) << points.x(i) << points.y(i);
    }
}

} // namespace chart
