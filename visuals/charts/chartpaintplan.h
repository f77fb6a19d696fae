#pragma once

#include "chartaxis.h"
#include "chartblocks.h"
#include "chartlanes.h"
#include "chartring.h"
#include "chartstore.h"
#include "chartthinning.h"
#include "chartview.h"

#include <QHash>
#include <QMatrix4x4>
#include <QRectF>
#include <QVector>

#include <functional>
#include <vector>

namespace chart {

// How far, in pixels, a thinned-out line or outline of points may run from the full one: a
// quarter of a pixel moves an edge across at most 2 of the 4 samples of a pixel.
constexpr double LineTolerance = 0.25;
// Side of the square drawn for a point, in pixels: gl_PointSize in the shaders.
constexpr double PointSize = 10;
// For the raster, points within 3/16 of a pixel in x are merged before the line is thinned
// out within the last sixteenth of the tolerance: fewer turns for the raster to draw.
constexpr double RasterBucket = 3.0 / 16;
// The raster draws a look back of opaque series with more than this many points in view per
// pixel column of the plot, on a renderer without a GPU.
constexpr double RasterDensity = 8;

// Where a look back, or a live view with points, is drawn on the CPU: by default only on a
// renderer without a GPU, and a look back there only when it is dense; Always and Never, for
// tests, draw them either way.
enum class RasterUse { SoftwareRenderer, Always, Never };

// Appends the steps through points from..count-1 to out: (x0, y0), (x1, y0), (x1, y1), ...
void appendSteps(const RingPoints &points, int from, QVector<float> &out);

} // namespace chart

// What one paint draws, worked out without GL: the projection relative to the store's origin,
// the grid, and for each series in drawing order its slice of points, its lane and its path.
struct ChartPaintPlan
{
    // How a series is drawn: not at all; in the raster's picture; thinned out and opaque from
    // this paint's vertices; or blended from its GPU ring (x went back, or its colour is not
    // opaque), with steps from this paint's vertices.
    enum class Path { None, Raster, Thin, Ring };
    struct Series
    {
        const ChartSeries *g = nullptr; // of the store; null for a path of None
        chart::RingPoints points;
        qint64 first = 0; // numbers points[0] in the series
        // Live and rastered: the segment across the left edge, which fades in, drawn by GL.
        bool fade = false;
        float fadeFrom[2] = {0, 0};
        float fadeTo[2] = {0, 0};
        int lane = -1; // index in lanes, or -1 on one value axis
        Path path = Path::None;
    };

    // What the plan is made from, besides the store and the view.
    struct Input
    {
        ChartView::Bounds bounds; // with lanes, values 0..1 stand for the plot's rows
        int left = 0;             // room beside the plot, in pixels
        int right = 0;
        QVector<chart::Lane> lanes; // framed in the shown bounds
        QVector<double> xTicks;
        QVector<double> yTicks;
        int width = 0;
        int height = 0;
        qreal devicePixelRatio = 1;
        int textHeight = 0;
        int drawLimit = 0;
        // The left edge that the previous live paint gave the program, which cuts this one.
        double programMinX = 0;
        chart::RasterUse rasterUse = chart::RasterUse::SoftwareRenderer;
        bool rasterPossible = true; // the picture can be shown
        bool softwareRenderer = false;
        // The live view may be rastered too: on a software renderer its points' squares cost
        // the GL rasteriser more than the raster.
        bool liveRaster = false;
    };

    // Moves the store's origin near the view when floats there would lose precision, then
    // plans the paint. `drawable` tells, for each visible series in order, whether it can be
    // drawn (the GL side uploads its ring there); blocks are the series' block caches.
    static ChartPaintPlan make(ChartStore &store, const ChartView &view, const Input &in,
                               QHash<int, ChartBlocks> &blocks,
                               const std::function<bool(const ChartSeries &)> &drawable);

    bool lookingBack = false;
    int limit = 0; // the newest points drawn per series; 0 for all
    double origin = 0;
    float relMinX = 0;
    float relMaxX = 1;
    chart::PlotFrame frame; // relative to origin
    QMatrix4x4 matrix;
    QVector<chart::Lane> lanes; // framed relative to origin
    std::vector<QMatrix4x4> laneMatrices;
    std::vector<chart::ColumnMap> lanePixelsY;
    chart::ColumnMap pixelsX;
    chart::ColumnMap pixelsY;
    // The grid's lines, then those between lanes from gridFloats on.
    QVector<float> grid;
    int gridFloats = 0;
    // Live, series are cut at this x with a fade; looking back, nowhere (the lowest float).
    float edge = 0;
    QRectF plotPixels; // the plot in framebuffer pixels
    // What the raster covers, in framebuffer pixels: the plot, and live the room beside it
    // where the edge points' squares are drawn whole.
    QRectF rasterPixels;
    QRectF plotRect; // and in widget pixels
    // Opaque points in view of the look back's ascending series.
    qint64 inView = 0;
    bool rasterised = false;
    std::vector<Series> series; // one per entry of the store's order
    // Indexes in series of those in the raster, in drawing order (at most 255).
    QVector<int> rasterOrder;
};
