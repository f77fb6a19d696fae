#include "chartmath.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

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

float firstTick(float min, double step)
{
    return float(std::ceil(double(min) / step) * step);
}

QVector<float> tickValues(float first, double step, float max, int maxCount)
{
    QVector<float> ticks;
    const double last = double(max) + TickTolerance;
    float v = first;
    while (double(v) <= last && ticks.size() < maxCount) {
        ticks.append(v);
        const float next = float(double(v) + step);
        if (!(next > v))
            break;
        v = next;
    }
    return ticks;
}

QVector<float> gridVertices(const QVector<float> &xTicks, const QVector<float> &yTicks, float minX,
                            float maxX, float minY, float maxY)
{
    QVector<float> out;
    out.reserve(4 * (xTicks.size() + yTicks.size()));
    for (float y : yTicks)
        out << minX << y << maxX << y;
    for (float x : xTicks)
        out << x << minY << x << maxY;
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

QString tickLabel(float value, double step)
{
    const double v = std::abs(double(value)) < std::abs(step) * 1e-3 ? 0.0 : double(value);
    return QString::number(v, 'g', 3).replace(QLatin1Char('.'), QLatin1Char(','));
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

QPointF toPixel(const PlotFrame &frame, float x, float y, int width, int height)
{
    return QPointF(width * (double(x) - frame.left) / (double(frame.right) - frame.left),
                   height * (double(frame.top) - y) / (double(frame.top) - frame.bottom));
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
