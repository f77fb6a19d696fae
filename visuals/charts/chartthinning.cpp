#include "chartthinning.h"

#include "chartblocks.h"

#include <QPointF>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

namespace chart {

namespace {

// Width, in pixels, of the buckets that dense points are merged in before a line or the union of
// their squares is thinned out: points within one bucket lie closer than any
// sample of the picture can tell.
constexpr double Bucket = 1.0 / 16;

double cross(const QPointF &a, const QPointF &b)
{
    return a.x() * b.y() - a.y() * b.x();
}

// The cone of the thinned-out lines, over points from..n-1 given in pixels by at(i) (x never
// going back); calls keep(i, cause) for every point kept, first and last included, where cause
// is the point that the line from i could not take in (n for the last; i for the first): the
// points up to it decided the turn, those after cannot change it. The anchor is the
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
    keep(anchor, anchor);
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
            keep(anchor, i);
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
        keep(last, n);
}

} // namespace

namespace {

// A thinned-out line through points from..count-1: calls keep(pixel, x, y) for every point it
// keeps, in pixels and as given. Dense points are merged by bucket first (bucketPoints).
template <typename Keep>
void thinLine(const RingPoints &points, int from, const ColumnMap &pixelsX,
              const ColumnMap &pixelsY, double tolerance, double bucket, Keep keep)
{
    if (from >= points.count)
        return;
    if (!denseLine(points, from, points.count, pixelsX, bucket)) {
        keepTurns(
            from, points.count, tolerance,
            [&](int i) { return QPointF(pixelsX.at(points.x(i)), pixelsY.at(points.y(i))); },
            [&](int i, int) {
                keep(QPointF(pixelsX.at(points.x(i)), pixelsY.at(points.y(i))), points.x(i),
                     points.y(i));
            });
        return;
    }
    std::vector<BucketPoint> path;
    path.reserve(size_t(std::min(points.count - from, 1 << 16)));
    const bool merged = bucketPoints(points, from, points.count, pixelsX, pixelsY, bucket, path);
    keepTurns(
        0, int(path.size()), merged ? tolerance - bucket : tolerance,
        [&](int i) { return path[size_t(i)].pixel; },
        [&](int i, int) {
            const BucketPoint &k = path[size_t(i)];
            keep(k.pixel, k.x, k.y);
        });
}

} // namespace

bool denseLine(const RingPoints &points, int from, int to, const ColumnMap &pixelsX, double bucket)
{
    // Fewer points than buckets across them: seldom two in one, and not worth the pass.
    const double span = pixelsX.at(points.x(to - 1)) - pixelsX.at(points.x(from));
    return to - from > span / bucket;
}

bool bucketPoints(const RingPoints &points, int from, int to, const ColumnMap &pixelsX,
                  const ColumnMap &pixelsY, double bucket, std::vector<BucketPoint> &path)
{
    if (from >= to)
        return false;
    auto kept = [&](float x, float y, bool opens) {
        return BucketPoint{QPointF(pixelsX.at(x), pixelsY.at(y)), x, y, opens};
    };
    // x never goes back: when the ends lie near, so does every point between (a bucket's
    // number must fit an int).
    const double far = 1e6;
    const double firstX = pixelsX.at(points.x(from));
    const double lastX = pixelsX.at(points.x(to - 1));
    const bool near = std::abs(firstX) < far && std::abs(lastX) < far;
    // A bucket's number straight from x, and y compared as given: the pixels' y runs with it
    // or against it.
    const double perBucket = pixelsX.scale / bucket;
    const double bucketOrigin = -pixelsX.left * perBucket;
    // The bucket being gathered: its first and last point, its lowest and highest in data
    // and where they came, counted from 1.
    struct Gathered
    {
        float firstX, firstY, lastX, lastY, lowX, lowY, highX, highY;
        int lowAt, highAt, count;
    };
    bool merged = false;
    auto close = [&](const Gathered &g) {
        path.push_back(kept(g.firstX, g.firstY, true));
        if (g.count == 1)
            return;
        merged = true;
        // The lowest and the highest in their order, each once, apart from the ends.
        const bool lowFirst = g.lowAt < g.highAt;
        const int indices[2] = {lowFirst ? g.lowAt : g.highAt, lowFirst ? g.highAt : g.lowAt};
        for (int index : indices) {
            if (index == 1 || index == g.count)
                continue;
            path.push_back(index == g.lowAt ? kept(g.lowX, g.lowY, false)
                                            : kept(g.highX, g.highY, false));
        }
        path.push_back(kept(g.lastX, g.lastY, false));
    };
    // The bucket in locals: this runs for every point in view, or every block of them.
    Gathered g{};
    // x never goes back: a point stays in the bucket while it lies left of the next one's
    // start, in data units.
    double next = -qInf();
    auto nextAfter = [&](float fx) {
        const double where = fx * perBucket + bucketOrigin;
        const double at = std::floor(Q_LIKELY(near) ? where : std::clamp(where, -far, far));
        return (at + 1 - bucketOrigin) / perBucket;
    };
    forEachBlock(
        points, from, to,
        [&](const float *xy, int n, int low, int high) {
            // A block goes whole into the bucket being gathered, or into one of its own.
            const float lastX = xy[2 * (n - 1)];
            int before = g.count;
            if (!(lastX < next)) {
                // Its first point must start a bucket, as it would point by point.
                if (xy[0] < next)
                    return false;
                const double end = nextAfter(xy[0]);
                if (!(lastX < end))
                    return false;
                if (g.count > 0)
                    close(g);
                next = end;
                g = {xy[0], xy[1], xy[0], xy[1], xy[0], xy[1], xy[0], xy[1], 1, 1, 0};
                before = 0;
            }
            if (xy[2 * low + 1] < g.lowY) {
                g.lowX = xy[2 * low];
                g.lowY = xy[2 * low + 1];
                g.lowAt = before + low + 1;
            }
            if (xy[2 * high + 1] > g.highY) {
                g.highX = xy[2 * high];
                g.highY = xy[2 * high + 1];
                g.highAt = before + high + 1;
            }
            g.count = before + n;
            g.lastX = lastX;
            g.lastY = xy[2 * n - 1];
            return true;
        },
        [&](float fx, float fy) {
            if (Q_LIKELY(fx < next)) {
                ++g.count;
                if (fy < g.lowY) {
                    g.lowX = fx;
                    g.lowY = fy;
                    g.lowAt = g.count;
                } else if (fy > g.highY) {
                    g.highX = fx;
                    g.highY = fy;
                    g.highAt = g.count;
                }
                g.lastX = fx;
                g.lastY = fy;
                return;
            }
            if (g.count > 0)
                close(g);
            next = nextAfter(fx);
            g = {fx, fy, fx, fy, fx, fy, fx, fy, 1, 1, 1};
        });
    if (g.count > 0)
        close(g);
    return merged;
}

void pathTurns(const std::deque<BucketPoint> &path, int from, int to, double tolerance,
               const std::function<void(int kept, int cause)> &keep)
{
    keepTurns(
        from, to, tolerance, [&](int i) { return path[size_t(i)].pixel; }, keep);
}

void simplifiedLine(const RingPoints &points, int from, const ColumnMap &pixelsX,
                    const ColumnMap &pixelsY, double tolerance, QVector<float> &out)
{
    thinLine(points, from, pixelsX, pixelsY, tolerance, Bucket / 2,
             [&](const QPointF &, float x, float y) { out << x << y; });
}

std::vector<QPointF> thinnedLine(const RingPoints &points, int from, const ColumnMap &pixelsX,
                                 const ColumnMap &pixelsY, double tolerance, double bucket)
{
    std::vector<QPointF> out;
    thinLine(points, from, pixelsX, pixelsY, tolerance, bucket,
             [&](const QPointF &pixel, float, float) { out.push_back(pixel); });
    return out;
}

namespace {

// The turns of a path in pixels whose x never goes back, kept within `tolerance` of the whole
// path, with x rising strictly: a step that stays upright moves on by a 1/1024 pixel, which
// the triangulation needs and no sample sees.
std::vector<QPointF> thinnedPath(const std::vector<QPointF> &path, double tolerance)
{
    std::vector<QPointF> kept;
    keepTurns(
        0, int(path.size()), tolerance, [&](int i) { return path[size_t(i)]; },
        [&](int i, int) {
            QPointF p = path[size_t(i)];
            if (!kept.empty())
                p.rx() = std::max(p.x(), kept.back().x() + 1.0 / 1024);
            kept.push_back(p);
        });
    return kept;
}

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
    // The path's turns, kept within `tolerance` of the whole path.
    std::vector<QPointF> thinnedOut(double tolerance) const { return thinnedPath(path, tolerance); }
    const std::vector<QPointF> &steps() const { return path; }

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

// Bars in pixels: squares of the same side at x, stacked from the centre low to the centre
// high.
struct Bars
{
    std::vector<double> xs;
    std::vector<double> lows;
    std::vector<double> highs;
    bool merged = false; // some bar holds points of different x
    void clear()
    {
        xs.clear();
        lows.clear();
        highs.clear();
        merged = false;
    }
};

// The union of the squares of one run of points, as bars: neighbours lie no more than a
// square's side apart in x and in y, so that the squares over any x are neighbours whose spans
// overlap and the union over x spans from the lowest to the highest of them. Its two edges,
// the lowest and highest square sides over each x, as staircases.
void unionEdges(const Bars &bars, double half, Edge &lower, Edge &upper)
{
    const std::vector<double> &xs = bars.xs;
    const std::vector<double> &lowYs = bars.lows;
    const std::vector<double> &highYs = bars.highs;
    const int n = int(xs.size());
    // Sweep over the bars' left and right sides (each in order, since x never goes back):
    // over [a, b] the bars lo..hi-1 stand, with the running minimum and maximum of their
    // ends in two monotonic queues.
    std::vector<int> lows;
    std::vector<int> highs;
    size_t lowHead = 0;
    size_t highHead = 0;
    int lo = 0;
    int hi = 0;
    double a = xs[0] - half;
    while (true) {
        for (; hi < n && xs[size_t(hi)] - half <= a; ++hi) {
            while (lows.size() > lowHead && lowYs[size_t(lows.back())] >= lowYs[size_t(hi)])
                lows.pop_back();
            lows.push_back(hi);
            while (highs.size() > highHead && highYs[size_t(highs.back())] <= highYs[size_t(hi)])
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
        upper.extend(a, b, highYs[size_t(highs[highHead])] + half);
        lower.extend(a, b, lowYs[size_t(lows[lowHead])] - half);
        a = b;
    }
}

// One pass over points from..count-1: the points in pixels, cut into runs where neighbours lie
// more than a square apart, and within a run merged by bucket into bars; calls run(bars) for
// each run. The squares of the points in one bucket, whose neighbours overlap, cover one bar
// from the lowest to the highest; at the middle of their x it lies within half a bucket of
// them. A bucket of one point is its square, where it is.
template <typename Run>
void forEachRun(const RingPoints &points, int from, const ColumnMap &pixelsX,
                const ColumnMap &pixelsY, double half, Run run)
{
    Bars bars;
    bars.xs.reserve(size_t(std::max(0, points.count - from)));
    bars.lows.reserve(bars.xs.capacity());
    bars.highs.reserve(bars.xs.capacity());
    if (from >= points.count)
        return;
    // Far off any screen, yet near enough that a square's sides stay apart in a double.
    const double far = 1e6;
    auto pixel = [&](double p) { return std::clamp(p, -far, far); };
    // Compared as given, in data units: a square's side, and a bucket's number from x.
    const float sideX = float(2 * half / std::abs(pixelsX.scale));
    const float sideY = float(2 * half / std::abs(pixelsY.scale));
    const double perBucket = pixelsX.scale / Bucket;
    const double bucketOrigin = -pixelsX.left * perBucket;
    const double farBuckets = far / Bucket;
    // The bar being gathered, in data units.
    bool open = false;
    int bucket = 0;
    float firstX = 0;
    float lastX = 0;
    float lastY = 0;
    float low = 0;
    float high = 0;
    auto close = [&] {
        bars.xs.push_back(pixel((pixelsX.at(firstX) + pixelsX.at(lastX)) / 2));
        // The pixels' y may run against the data's.
        const double a = pixel(pixelsY.at(low));
        const double b = pixel(pixelsY.at(high));
        bars.lows.push_back(std::min(a, b));
        bars.highs.push_back(std::max(a, b));
    };
    auto bucketOf = [&](float x) {
        return int(std::clamp(x * perBucket + bucketOrigin, -farBuckets, farBuckets));
    };
    // A block with no two points in a row more than a square apart, in one bucket, goes whole
    // into the bar being gathered or into one of its own.
    auto block = [&](const float *xy, int n, int lowAt, int highAt) {
        const float x = xy[0];
        const float y = xy[1];
        const float lowY = xy[2 * lowAt + 1];
        const float highY = xy[2 * highAt + 1];
        // x never goes back: no step is longer than the whole block, in x or in y.
        const float endX = xy[2 * (n - 1)];
        if (endX - x > sideX || highY - lowY > sideY)
            return false;
        const int b = bucketOf(x);
        if (bucketOf(endX) != b)
            return false;
        if (open && (std::abs(x - lastX) > sideX || std::abs(y - lastY) > sideY))
            return false;
        bars.merged = true;
        if (open && b == bucket) {
            low = std::min(low, lowY);
            high = std::max(high, highY);
        } else {
            if (open)
                close();
            open = true;
            bucket = b;
            firstX = x;
            low = lowY;
            high = highY;
        }
        lastX = endX;
        lastY = xy[2 * n - 1];
        return true;
    };
    forEachBlock(points, from, points.count, block, [&](float x, float y) {
        const int b = bucketOf(x);
        if (open) {
            if (std::abs(x - lastX) > sideX || std::abs(y - lastY) > sideY) {
                close();
                run(bars);
                bars.clear();
            } else if (b == bucket) {
                bars.merged = true;
                lastX = x;
                lastY = y;
                low = std::min(low, y);
                high = std::max(high, y);
                return;
            } else {
                close();
            }
        }
        open = true;
        bucket = b;
        firstX = lastX = x;
        lastY = low = high = y;
    });
    close();
    run(bars);
}

} // namespace

void squareUnion(const RingPoints &points, int from, const ColumnMap &pixelsX,
                 const ColumnMap &pixelsY, double half, double tolerance, QVector<float> &out)
{
    forEachRun(points, from, pixelsX, pixelsY, half, [&](const Bars &bars) {
        Edge lower;
        Edge upper;
        unionEdges(bars, half, lower, upper);
        const double within = bars.merged ? tolerance - Bucket / 2 : tolerance;
        std::vector<QPointF> top = upper.thinnedOut(within);
        std::vector<QPointF> bottom = lower.thinnedOut(within);
        // Both end on the same upright side.
        const double right = std::max(top.back().x(), bottom.back().x());
        top.back().rx() = right;
        bottom.back().rx() = right;
        auto vertex = [&](const QPointF &p) {
            out << float(pixelsX.left + p.x() / pixelsX.scale)
                << float(pixelsY.left + p.y() / pixelsY.scale);
        };
        triangulateBand(bottom, top, vertex);
    });
}

void squareUnionEdges(const RingPoints &points, int from, const ColumnMap &pixelsX,
                      const ColumnMap &pixelsY, double half,
                      const std::function<void(const std::vector<QPointF> &lower,
                                               const std::vector<QPointF> &upper)> &edges)
{
    forEachRun(points, from, pixelsX, pixelsY, half, [&](const Bars &bars) {
        Edge lower;
        Edge upper;
        unionEdges(bars, half, lower, upper);
        edges(lower.steps(), upper.steps());
    });
}

void segmentsApart(const RingPoints &points, int from, const ColumnMap &pixelsX,
                   const ColumnMap &pixelsY, double within, QVector<float> &out)
{
    if (from < 1)
        from = 1;
    if (from > points.count)
        return;
    float lastX = points.x(from - 1);
    float lastY = points.y(from - 1);
    // In data units: within pixels is within / scale of them.
    const float wx = float(within / std::abs(pixelsX.scale));
    const float wy = float(within / std::abs(pixelsY.scale));
    // A block whose every point lies within reach of the one before gives no segment.
    auto block = [&](const float *xy, int n, int low, int high) {
        const float endX = xy[2 * (n - 1)];
        if (std::abs(xy[0] - lastX) > wx || std::abs(xy[1] - lastY) > wy || endX - xy[0] > wx ||
            xy[2 * high + 1] - xy[2 * low + 1] > wy)
            return false;
        lastX = endX;
        lastY = xy[2 * n - 1];
        return true;
    };
    forEachBlock(points, from, points.count, block, [&](float x, float y) {
        if (std::abs(x - lastX) > wx || std::abs(y - lastY) > wy)
            out << lastX << lastY << x << y;
        lastX = x;
        lastY = y;
    });
}

} // namespace chart
