#include "chartpaintplan.h"

#include <algorithm>
#include <limits>

namespace chart {

void appendSteps(const RingPoints &points, int from, QVector<float> &out)
{
    if (from >= points.count)
        return;
    out << points.x(from) << points.y(from);
    for (int i = from + 1; i < points.count; ++i)
        out << points.x(i) << points.y(i - 1) << points.x(i) << points.y(i);
}

} // namespace chart

ChartPaintPlan ChartPaintPlan::make(ChartStore &store, const ChartView &view, const Input &in,
                                    QHash<int, ChartBlocks> &blocks,
                                    const std::function<bool(const ChartSeries &)> &drawable)
{
    ChartPaintPlan p;
    const ChartView::Bounds &b = in.bounds;
    const int w = in.width;
    const int h = in.height;
    p.lookingBack = view.mode() == ChartView::Mode::LookingBack;
    p.limit = view.limit(in.drawLimit);

    // The series and the grid are drawn relative to an origin near the window, where floats
    // keep their precision however far x has gone.
    if (chart::originTooFar(store.origin(), b.minX, b.maxX))
        store.moveOrigin(b.minX);
    p.origin = store.origin();
    p.relMinX = float(double(b.minX) - p.origin);
    p.relMaxX = float(double(b.maxX) - p.origin);
    QVector<double> relXTicks = in.xTicks;
    for (double &x : relXTicks)
        x -= p.origin;
    p.frame = chart::plotFrame(p.relMinX, p.relMaxX, b.minY, b.maxY, w, h, in.left, in.right,
                               in.textHeight);
    p.matrix = chart::projectionMatrix(p.frame);
    // In lanes each series has its own values' projection onto its band, and the grid the
    // lines of every lane's ticks.
    p.lanes = in.lanes;
    chart::frameLanes(p.lanes, p.frame, h);
    p.grid = chart::gridVertices(relXTicks,
                                 p.lanes.isEmpty() ? in.yTicks : chart::gridTicks(p.lanes, p.frame),
                                 p.relMinX, p.relMaxX, b.minY, b.maxY);
    // The lines between the bands go after the grid's, in a darker grey.
    p.gridFloats = std::min(int(p.grid.size()), chart::GridFloats);
    for (double y : chart::separators(p.lanes, p.frame, h))
        p.grid << p.relMinX << float(y) << p.relMaxX << float(y);
    // The live view cuts the series at the left edge that the previous paint gave the program,
    // with a fade; a look back cuts them at the plot's sides.
    p.edge = p.lookingBack ? -std::numeric_limits<float>::max() : float(in.programMinX - p.origin);

    const double dpr = in.devicePixelRatio;
    p.pixelsX = {p.frame.left, w * dpr / (double(p.frame.right) - p.frame.left)};
    p.pixelsY = {p.frame.top, -h * dpr / (double(p.frame.top) - p.frame.bottom)};
    for (const chart::Lane &l : qAsConst(p.lanes)) {
        p.laneMatrices.push_back(chart::projectionMatrix(l.frame));
        p.lanePixelsY.push_back({l.frame.top, -h * dpr / (double(l.frame.top) - l.frame.bottom)});
    }
    p.plotRect = QRectF(chart::toPixel(p.frame, p.relMinX, b.maxY, w, h),
                        chart::toPixel(p.frame, p.relMaxX, b.minY, w, h));
    p.plotPixels = QRectF(p.plotRect.topLeft() * dpr, p.plotRect.bottomRight() * dpr);

    const QVector<QString> order = store.order();
    const QMap<QString, ChartSeries> &graphs = store.graphList();
    p.series.resize(size_t(order.size()));
    for (int i = 0; i < order.size(); ++i) {
        auto it = graphs.constFind(order.at(i));
        if (it == graphs.constEnd() || !it->visible)
            continue;
        const ChartSeries &g = *it;
        if (!drawable(g))
            continue;
        Series &s = p.series[size_t(i)];
        s.g = &g;
        for (int k = 0; k < p.lanes.size(); ++k)
            if (p.lanes.at(k).range.name == order.at(i))
                s.lane = k;
        chart::RingPoints points = view.points(g, in.drawLimit);
        if (g.ascending) {
            // Followed in the live view too, so that a zoom out finds them ready; only a look
            // back has points dense enough to merge by block.
            ChartBlocks &cache = blocks[g.id];
            cache.follow(g);
            if (p.lookingBack)
                points.blocks = &cache;
        }
        if (p.lookingBack && g.ascending) {
            // The points in view and one beyond either side, whose lines run in.
            const int from = std::max(0, chart::firstAtOrRight(points, p.relMinX) - 1);
            const int to = std::min(points.count, chart::firstRightOf(points, p.relMaxX) + 1);
            s.first = std::min(view.end(g), g.added) - points.count + from;
            points = chart::slice(points, from, to);
            if (g.color.alpha() == 255)
                p.inView += points.count;
        }
        s.points = points;
        // Drawn opaque, so the colour must be.
        s.path = g.ascending && g.color.alpha() == 255 ? Path::Thin : Path::Ring;
    }
    // The raster draws every series into one picture of the plot; lanes clip each to its band.
    const bool rasterUsable = in.rasterPossible && p.lanes.isEmpty();
    const bool software =
        in.rasterUse == chart::RasterUse::Always ||
        (in.rasterUse == chart::RasterUse::SoftwareRenderer && in.softwareRenderer);
    p.rasterised =
        rasterUsable &&
        (p.lookingBack
             ? ((in.rasterUse == chart::RasterUse::Always && p.inView > 0) ||
                (in.rasterUse == chart::RasterUse::SoftwareRenderer && in.softwareRenderer &&
                 p.inView > chart::RasterDensity * p.plotPixels.width()))
             : in.liveRaster && software &&
                   std::any_of(p.series.cbegin(), p.series.cend(),
                               [](const Series &s) { return s.path == Path::Thin; }));
    p.rasterPixels = p.plotPixels;
    if (p.rasterised && !p.lookingBack) {
        // Live, the squares at the newest point and at the value bounds are drawn whole.
        const double overhang = (chart::PointSize / 2 + 1) * dpr;
        p.rasterPixels.adjust(0, -overhang, overhang, overhang);
    }
    if (p.rasterised)
        for (int i = 0; i < int(p.series.size()) && p.rasterOrder.size() < 255; ++i) {
            Series &s = p.series[size_t(i)];
            if (s.path != Path::Thin)
                continue;
            s.path = Path::Raster;
            p.rasterOrder << i;
            if (p.lookingBack)
                continue;
            // Live, the points left of the edge are transparent but for the start of the
            // segment that fades in across it.
            const int visible = chart::firstAtOrRight(s.points, p.edge);
            if (visible > 0 && visible < s.points.count) {
                s.fade = true;
                s.fadeFrom[0] = s.points.x(visible - 1);
                s.fadeFrom[1] = s.points.y(visible - 1);
                s.fadeTo[0] = s.points.x(visible);
                s.fadeTo[1] = s.points.y(visible);
            }
            s.first += visible;
            s.points = chart::slice(s.points, visible, s.points.count);
        }
    return p;
}
