#pragma once

#include "chartlinecache.h"
#include "chartpaintplan.h"
#include "chartraster.h"

#include <QHash>
#include <QImage>
#include <QThreadPool>

#include <functional>
#include <vector>

// Draws a plan's rastered series on the CPU into one picture of the plot, on as many threads
// as there are cores: first each series' shape from its own points, then each thread draws
// every shape, in order, into columns of the raster of its own. Owns its worker threads,
// started at its first use; they wait between paints and are joined when the job goes, so
// none outlives it.
class ChartRasterJob
{
public:
    ChartRasterJob();
    ~ChartRasterJob();
    ChartRasterJob(const ChartRasterJob &) = delete;
    ChartRasterJob &operator=(const ChartRasterJob &) = delete;

    // What the series look like.
    struct Style
    {
        bool drawLines = true;
        bool drawPoints = true;
        bool steps = false;
    };
    // The picture of plan.rasterOrder's series, premultiplied RGBA, over area(): the plot's
    // framebuffer pixels, with `samples` samples per pixel.
    QImage draw(const ChartPaintPlan &plan, const Style &style, int samples);
    QRect area() const { return raster.area(); }
    // The line caches keep what a look back drew for the next one; a paint without the raster
    // frees them, as does a series that goes.
    void forgetLines() { lineCaches.clear(); }
    void forgetLines(int id) { lineCaches.remove(id); }
    // Workers the pool may have besides the calling thread.
    int workerCount() const { return workers.maxThreadCount(); }

private:
    // What the raster draws of a series: its thinned-out lines and the unions of its points,
    // in framebuffer pixels. Reads only its arguments and writes only the cache: it runs on
    // worker threads.
    struct Shape
    {
        std::vector<ChartRaster::Line> lines;
        std::vector<std::pair<std::vector<QPointF>, std::vector<QPointF>>> bands;
    };
    static Shape shape(const ChartSeries &g, const chart::RingPoints &points, qint64 first,
                       ChartLineCache &cache, const Style &style, const chart::ColumnMap &pixelsX,
                       const chart::ColumnMap &pixelsY);
    // Runs work(0) to work(count - 1), spread over the calling thread and the workers, and
    // returns once all have run.
    void inParallel(int count, const std::function<void(int)> &work);
    // Starts every worker the pool may have, at once.
    void startWorkers();

    ChartRaster raster;
    QHash<int, ChartLineCache> lineCaches; // by series id, of those in the raster
    QThreadPool workers;
    bool workersStarted = false;
};
