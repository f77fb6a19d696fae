#include "chartmath.h"

#include <QPointF>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <vector>

namespace chart {

double tickStepX(double range)
{
    const double raw = range / 20;
    if (!(raw > 0))
        return 2;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / p;
    return r <= 2 ? 2 * p : r <= 5 ? 5 * p : 10 * p;
}

float tickStepY(float range)
{
    const float raw = range / 20;
    if (!(raw > 0))
        return 2;
    const float p = float(std::pow(10.0, std::floor(std::log10(double(raw)))));
    const float r = raw / p;
    return r <= 2 ? 2 * p : r <= 5 ? 5 * p : 10 * p;
}

double firstTick(double min, double step)
{
    return std::ceil(min / step) * step;
}

QVector<double> tickValues(double first, double step, double max, int maxCount)
{
    QVector<double> ticks;
    const double last = max + TickTolerance;
    for (int k = 0; k < maxCount; ++k) {
        const double v = first + k * step;
        if (!(v <= last))
            break;
        // The grid is drawn in float: a tick that lands on the previous one's float is no line.
        if (k > 0 && !(float(v) > float(ticks.last())))
            break;
        ticks.append(v);
    }
    return ticks;
}

QVector<float> gridVertices(const QVector<double> &xTicks, const QVector<double> &yTicks,
                            float minX, float maxX, float minY, float maxY)
{
    QVector<float> out;
    out.reserve(4 * (xTicks.size() + yTicks.size()));
    for (double y : yTicks)
        out << minX << float(y) << maxX << float(y);
    for (double x : xTicks)
        out << float(x) << minY << float(x) << maxY;
    return out;
}

QVector<float> initialGridVertices()
{
    QVector<float> out;
    for (int i = 0; i <= 40; i += 2) {
        const float v = i / 20.0f - 1;
        out << v << -1.0f << v << 1.0f;
    }
    for (int i = 0; i <= 40; i += 2) {
        const float v = i / 20.0f - 1;
        out << -1.0f << v << 1.0f << v;
    }
    return out;
}

int stepDecimals(double step)
{
    step = std::abs(step);
    if (!(step > 0) || !std::isfinite(step))
        return 0;
    // The bias keeps 0.1, or the float 0.01f just below 0.01, whose logarithms come out a hair
    // below -1 and -2, at one and two places.
    return qBound(0, -int(std::floor(std::log10(step) + 1e-6)), 15);
}

QString tickLabel(double value, double step)
{
    double v = std::abs(value) < std::abs(step) * 1e-3 ? 0.0 : value;
    if (v == 0)
        v = 0; // no "-0"
    const int decimals = stepDecimals(step);
    const double a = std::abs(v);
    QString text = QString::number(v, 'g', 3);
    const bool exponent = text.contains(QLatin1Char('e'));
    const bool exact = std::abs(text.toDouble() - v) < 0.5 * std::pow(10.0, -decimals);
    if (!exact || (exponent && a >= 1 && a < 1e7)) {
        if (a < 1e7) {
            text = QString::number(v, 'f', decimals);
            if (decimals > 0) {
                // As 'g' does: "3600" rather than "3600,0", "0,5" rather than "0,50".
                int end = text.size();
                while (text.at(end - 1) == QLatin1Char('0'))
                    --end;
                if (text.at(end - 1) == QLatin1Char('.'))
                    --end;
                text.truncate(end);
            }
        } else {
            // Every digit before the decimal comma and the step's after it.
            const int digits = int(std::floor(std::log10(a))) + 1 + decimals;
            text = QString::number(v, 'g', qBound(3, digits, 17));
        }
    }
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

PlotFrame plotFrame(float minX, float maxX, float minY, float maxY, int width, int height,
                    int textWidth, int textHeight)
{
    const float mx = (maxX - minX) * textWidth / width;
    const float my = (textHeight + 2) * (maxY - minY) / height;
    PlotFrame f;
    f.left = minX - mx;
    f.right = maxX + mx;
    f.bottom = minY - my;
    f.top = maxY + my;
    // QMatrix4x4::ortho leaves the matrix alone for an empty rectangle; the data is then
    // drawn in normalised device coordinates and the text has to follow.
    f.identity = f.left == f.right || f.bottom == f.top;
    if (f.identity) {
        f.left = f.bottom = -1;
        f.right = f.top = 1;
    }
    return f;
}

QMatrix4x4 projectionMatrix(const PlotFrame &frame)
{
    QMatrix4x4 m;
    if (!frame.identity)
        m.ortho(frame.left, frame.right, frame.bottom, frame.top, 0, 1);
    return m;
}

QPointF toPixel(const PlotFrame &frame, double x, double y, int width, int height)
{
    return QPointF(width * (x - frame.left) / (double(frame.right) - frame.left),
                   height * (double(frame.top) - y) / (double(frame.top) - frame.bottom));
}

namespace {

bool apart(const QRectF &a, const QRectF &b)
{
    return b.left() - a.right() >= LabelGap || a.left() - b.right() >= LabelGap ||
           b.top() - a.bottom() >= LabelGap || a.top() - b.bottom() >= LabelGap;
}

TickLabel placed(double value, const QString &text, const QPointF &origin,
                 const QFontMetrics &metrics)
{
    return {value, text, origin,
            QRectF(origin.x(), origin.y() - metrics.ascent(), metrics.horizontalAdvance(text),
                   metrics.height())};
}

// The labels of every stride-th tick, counted from zero, for the smallest stride of 1, 2, 5,
// 10, 20, 50, ... whose neighbouring labels stay apart.
template <typename Place>
QVector<TickLabel> thinned(const QVector<double> &ticks, double step, Place place)
{
    QVector<TickLabel> all;
    all.reserve(ticks.size());
    for (double t : ticks)
        all.append(place(t));
    for (qint64 stride = 1;; stride *= 10) {
        for (qint64 s : {stride, 2 * stride, 5 * stride}) {
            QVector<TickLabel> out;
            for (const TickLabel &l : qAsConst(all))
                if (std::llround(l.value / step) % s == 0)
                    out.append(l);
            bool ok = true;
            for (int i = 1; i < out.size() && ok; ++i)
                ok = apart(out.at(i - 1).rect, out.at(i).rect);
            if (ok)
                return out;
        }
    }
}

} // namespace

LabelLayout layoutLabels(const QVector<double> &xTicks, double stepX, const QVector<double> &yTicks,
                         double stepY, const QString &xLabel, float minX, float maxX, float minY,
                         const PlotFrame &frame, int width, int height, const QFontMetrics &metrics)
{
    const int fh = metrics.height();
    LabelLayout out;
    out.y = thinned(yTicks, stepY, [&](double y) {
        const QString text = tickLabel(y, stepY);
        const QPointF p = toPixel(frame, minX, y, width, height);
        return placed(y, text,
                      QPointF(p.x() - metrics.horizontalAdvance(text) - 4, p.y() + fh / 2 - 2),
                      metrics);
    });
    out.axis =
        placed(0, xLabel, toPixel(frame, maxX, minY, width, height) + QPointF(2, 0), metrics);
    out.x = thinned(xTicks, stepX, [&](double x) {
        const QString text = tickLabel(x, stepX);
        const QPointF p = toPixel(frame, x, minY, width, height);
        return placed(x, text, QPointF(p.x() - metrics.horizontalAdvance(text) / 2, p.y() + fh - 3),
                      metrics);
    });
    // In the lower left corner the first x label can meet the lowest y label, in the lower
    // right the last one the axis label.
    auto touches = [&](const TickLabel &l) {
        if (!xLabel.isEmpty() && !apart(l.rect, out.axis.rect))
            return true;
        for (const TickLabel &y : qAsConst(out.y))
            if (!apart(l.rect, y.rect))
                return true;
        return false;
    };
    out.x.erase(std::remove_if(out.x.begin(), out.x.end(), touches), out.x.end());
    return out;
}

QVector<RingWrite> ringWrites(int writePos, int capacity, int points)
{
    Q_ASSERT(points <= capacity && writePos >= 0 && writePos < capacity);
    points = std::min(points, capacity);
    QVector<RingWrite> out;
    if (points <= 0)
        return out;
    const int room = capacity - writePos;
    if (points > room) {
        // The tail of the ring, its mirror slot with the point bound for slot 0, then the start.
        out.append({writePos, room, 0, room});
        out.append({0, points - room, room, -1});
    } else if (writePos == 0) {
        if (points == capacity) {
            out.append({0, points, 0, 0});
        } else {
            out.append({0, points, 0, -1});
            out.append({capacity, 0, 0, 0});
        }
    } else {
        out.append({writePos, points, 0, -1});
    }
    return out;
}

QVector<DrawSpan> drawSpans(int writePos, int stored, int capacity, int drawLimit, bool join)
{
    QVector<DrawSpan> out;
    const int n = drawLimit > 0 ? std::min(drawLimit, stored) : stored;
    if (n <= 0)
        return out;
    if (n <= writePos) {
        out.append({writePos - n, n});
        return out;
    }
    const int tail = n - writePos;
    out.append({capacity - tail, tail + (join && writePos > 0 ? 1 : 0)});
    if (writePos > 0)
        out.append({0, writePos});
    return out;
}

} // namespace chart

namespace chart {

RingPoints drawnPoints(const float *xy, int capacity, int writePos, int stored, int drawLimit)
{
    RingPoints p;
    p.xy = xy;
    p.capacity = capacity;
    p.count = drawLimit > 0 ? std::min(drawLimit, stored) : stored;
    p.first = writePos - p.count;
    if (p.first < 0)
        p.first += capacity;
    return p;
}

int firstAtOrRight(const RingPoints &points, float minX)
{
    int lo = 0;
    int hi = points.count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (points.x(mid) < minX)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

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

QString shortestFloat(float value)
{
    for (int digits = 6; digits < 9; ++digits) {
        const QString text = QString::number(double(value), 'g', digits);
        if (text.toFloat() == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

QString readoutText(const QString &name, double x, float y, const QString &unit)
{
    QString time = QString::number(x, 'f', 3).replace(QLatin1Char('.'), QLatin1Char(','));
    if (!unit.isEmpty())
        time += QLatin1Char(' ') + unit;
    return name + QStringLiteral("\nt = ") + time + QStringLiteral("\ny = ") +
           shortestFloat(y).replace(QLatin1Char('.'), QLatin1Char(','));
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

bool originTooFar(double origin, double minX, double maxX)
{
    return std::abs(minX - origin) > 64 * (maxX - minX);
}

} // namespace chart
