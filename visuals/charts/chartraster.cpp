#include "chartraster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The standard pattern of 4 samples, with y from the top: GL counts rows from the bottom.
constexpr double FourX[4] = {0.375, 0.875, 0.125, 0.625};
constexpr double FourY[4] = {0.875, 0.625, 0.375, 0.125};

} // namespace

void ChartRaster::reset(const QRect &area, int samples)
{
    frame = area.isValid() ? area : QRect();
    sampleCount = samples >= 4 ? 4 : 1;
    cover.assign(size_t(frame.width()) * size_t(frame.height()), 0);
}

double ChartRaster::offsetX(int k) const
{
    return sampleCount == 4 ? FourX[k] : 0.5;
}

double ChartRaster::offsetY(int k) const
{
    return sampleCount == 4 ? FourY[k] : 0.5;
}

void ChartRaster::fill(int k, int c, double low, double high, quint8 layer)
{
    // Rows r whose sample r + offset lies within [low, high], in the frame's rows.
    const double offset = offsetY(k) + frame.top();
    const int h = frame.height();
    const int first = std::max(0, int(std::ceil(std::max(low - offset, -1.0))));
    const int last = std::min(h - 1, int(std::floor(std::min(high - offset, double(h)))));
    if (last < first)
        return;
    quint32 *column = cover.data() + size_t(c) * size_t(h);
    if (sampleCount == 1) {
        std::fill(column + first, column + last + 1, quint32(layer) * 0x01010101u);
        return;
    }
    // Sample k is byte k of its pixel's word, in memory order.
    quint8 *bytes = reinterpret_cast<quint8 *>(column) + k;
    for (int r = first; r <= last; ++r)
        bytes[4 * r] = layer;
}

ChartRaster::Line ChartRaster::prepare(const std::vector<QPointF> &path, double width)
{
    // For t = y - y0 and ex = x - x0: along a segment 0 <= ex dx + t dy <= len, across it
    // |t dx - ex dy| <= h.
    Line out;
    out.half = width / 2;
    out.rectangles.reserve(path.size());
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const QPointF p = path[i];
        const QPointF d = path[i + 1] - p;
        const double len = std::sqrt(QPointF::dotProduct(d, d));
        if (!(len > 0))
            continue; // GL draws nothing for it
        const double dx = d.x() / len;
        const double dy = d.y() / len;
        const double across = out.half * std::abs(dy);
        out.rectangles.push_back({p.x(), p.y(), path[i + 1].x(), dx, dy, len,
                                  std::min(p.x(), path[i + 1].x()) - across,
                                  std::max(p.x(), path[i + 1].x()) + across});
        out.right = std::max(out.right, out.rectangles.back().right);
    }
    return out;
}

void ChartRaster::line(const Line &line, quint8 layer, int firstColumn, int endColumn)
{
    const std::vector<Line::Rectangle> &rectangles = line.rectangles;
    const double h = line.half;
    if (rectangles.empty())
        return;
    // Sample column by sample column, left to right: the rectangles that reach it lie in a
    // window that slides along, and their covers are merged before the samples are set, so
    // that each sample is set once however many segments cross it.
    struct Column
    {
        int k;
        double offset;
    };
    std::vector<Column> order;
    for (int k = 0; k < sampleCount; ++k)
        order.push_back({k, offsetX(k)});
    std::sort(order.begin(), order.end(),
              [](const Column &a, const Column &b) { return a.offset < b.offset; });
    const int c0 =
        std::max({0, firstColumn, int(std::floor(rectangles.front().x0 - h)) - frame.left() - 1});
    const int c1 =
        std::min({frame.width() - 1, endColumn - 1, int(std::ceil(line.right)) - frame.left()});
    if (c1 < c0)
        return;
    std::vector<std::pair<double, double>> covers;
    // The first rectangle that may reach the first column: its right is at most x1 + h, and x1
    // never goes back.
    const double start = c0 + frame.left();
    size_t lo =
        size_t(std::partition_point(rectangles.begin(), rectangles.end(),
                                    [&](const Line::Rectangle &r) { return r.x1 + h < start; }) -
               rectangles.begin());
    for (int c = c0; c <= c1; ++c) {
        for (const Column &column : order) {
            const double x = c + column.offset + frame.left();
            while (lo < rectangles.size() && rectangles[lo].x1 + h < x) // right <= x1 + h
                ++lo;
            covers.clear();
            for (size_t i = lo; i < rectangles.size() && rectangles[i].x0 - h <= x; ++i) {
                const Line::Rectangle &r = rectangles[i];
                if (x < r.left || x > r.right)
                    continue;
                const double ex = x - r.x0;
                double low = -1e300;
                double high = 1e300;
                if (std::abs(r.dy) > 1e-12) {
                    const double a = -ex * r.dx / r.dy;
                    const double b = (r.len - ex * r.dx) / r.dy;
                    low = std::min(a, b);
                    high = std::max(a, b);
                } else if (ex * r.dx < 0 || ex * r.dx > r.len) {
                    continue;
                }
                if (r.dx > 1e-12) {
                    low = std::max(low, (-h + ex * r.dy) / r.dx);
                    high = std::min(high, (h + ex * r.dy) / r.dx);
                } else if (std::abs(ex) > h) {
                    continue;
                }
                if (high >= low)
                    covers.emplace_back(r.y0 + low, r.y0 + high);
            }
            if (covers.empty())
                continue;
            std::sort(covers.begin(), covers.end());
            double low = covers.front().first;
            double high = covers.front().second;
            for (size_t i = 1; i < covers.size(); ++i) {
                if (covers[i].first > high) {
                    fill(column.k, c, low, high, layer);
                    low = covers[i].first;
                }
                high = std::max(high, covers[i].second);
            }
            fill(column.k, c, low, high, layer);
        }
    }
}

void ChartRaster::band(const std::vector<QPointF> &low, const std::vector<QPointF> &high,
                       quint8 layer, int firstColumn, int endColumn)
{
    if (low.size() < 2 || high.size() < 2)
        return;
    // The staircase's y at x, walking on from i: the edge over x is the segment that starts at
    // or before it and ends after it.
    auto at = [](const std::vector<QPointF> &edge, size_t &i, double x) {
        while (i + 2 < edge.size() && edge[i + 1].x() <= x)
            ++i;
        const QPointF &a = edge[i];
        const QPointF &b = edge[i + 1];
        if (!(b.x() > a.x()))
            return b.y();
        const double t = std::clamp((x - a.x()) / (b.x() - a.x()), 0.0, 1.0);
        return a.y() + t * (b.y() - a.y());
    };
    const double left = std::max(low.front().x(), high.front().x());
    const double right = std::min(low.back().x(), high.back().x());
    const int columns = frame.width();
    for (int k = 0; k < sampleCount; ++k) {
        const double ox = offsetX(k) + frame.left();
        const int c0 = std::max({0, firstColumn, int(std::ceil(std::max(left - ox, -1.0)))});
        const int c1 = std::min(
            {columns - 1, endColumn - 1, int(std::floor(std::min(right - ox, double(columns))))});
        // From the last vertex at or left of the first column on.
        auto from = [&](const std::vector<QPointF> &edge) {
            const double x = c0 + ox;
            const auto past = std::upper_bound(
                edge.begin(), edge.end(), x, [](double v, const QPointF &p) { return v < p.x(); });
            return size_t(std::max<std::ptrdiff_t>(0, (past - edge.begin()) - 1));
        };
        size_t i = from(low);
        size_t j = from(high);
        for (int c = c0; c <= c1; ++c) {
            const double x = c + ox;
            fill(k, c, at(low, i, x), at(high, j, x), layer);
        }
    }
}

QImage ChartRaster::resolve(const QVector<QRgb> &colors) const
{
    QImage picture(std::max(frame.width(), 1), std::max(frame.height(), 1),
                   QImage::Format_RGBA8888_Premultiplied);
    picture.fill(Qt::transparent);
    resolveInto(picture.bits(), picture.bytesPerLine(), colors, 0, frame.width());
    return picture;
}

void ChartRaster::resolveInto(uchar *bits, std::ptrdiff_t bytesPerLine, const QVector<QRgb> &colors,
                              int firstColumn, int endColumn) const
{
    const int w = frame.width();
    const int h = frame.height();
    if (w <= 0 || h <= 0 || !bits)
        return;
    // Each layer's premultiplied channels, and as the bytes of a pixel.
    quint32 channels[256][4] = {};
    quint32 packed[256] = {};
    for (int layer = 1; layer < std::min(256, int(colors.size())); ++layer) {
        const QRgb c = colors.at(layer);
        const quint32 a = quint32(qAlpha(c));
        const quint32 v[4] = {quint32(qRed(c)) * a / 255, quint32(qGreen(c)) * a / 255,
                              quint32(qBlue(c)) * a / 255, a};
        uchar bytes[4];
        for (int ch = 0; ch < 4; ++ch) {
            channels[layer][ch] = v[ch];
            bytes[ch] = uchar(v[ch]);
        }
        std::memcpy(&packed[layer], bytes, 4);
    }
    // Column by column, as the samples lie; most pixels have all their samples alike.
    for (int c = std::max(0, firstColumn); c < std::min(w, endColumn); ++c) {
        const quint32 *column = cover.data() + size_t(c) * size_t(h);
        uchar *out = bits + 4 * c;
        for (int r = 0; r < h; ++r, out += bytesPerLine) {
            const quint32 samples = column[r];
            const quint8 *layers = reinterpret_cast<const quint8 *>(column + r);
            if (samples == layers[0] * 0x01010101u) {
                std::memcpy(out, &packed[layers[0]], 4);
                continue;
            }
            quint32 sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const quint32 *v = channels[layers[k]];
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += v[ch];
            }
            for (int ch = 0; ch < 4; ++ch)
                out[ch] = uchar((sum[ch] + 2) / 4);
        }
    }
}

bool chart::isSoftwareRenderer(const QByteArray &renderer, const QByteArray &vendor)
{
    const QByteArray names = renderer.toLower() + '\n' + vendor.toLower();
    for (const char *cpu : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe",
                            "swiftshader", "gdi generic", "basic render", "software renderer"})
        if (names.contains(cpu))
            return true;
    return false;
}
