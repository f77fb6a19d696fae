#include "chartrasterjob.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// One share of a parallel run, for a worker; tells `done` when it has run.
class Share : public QRunnable
{
public:
    Share(std::function<void()> work, QSemaphore &done) : work(std::move(work)), done(done) {}
    void run() override
    {
        work();
        done.release();
    }

private:
    std::function<void()> work;
    QSemaphore &done;
};

} // namespace

ChartRasterJob::ChartRasterJob()
{
    // The calling thread takes a share too; workers never expire, so that no thread starts or
    // ends between paints.
    workers.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    workers.setExpiryTimeout(-1);
}

// The workers are joined with the pool.
ChartRasterJob::~ChartRasterJob() = default;

void ChartRasterJob::startWorkers()
{
    // A pool starts a new thread for a task that finds none idle, and a worker that has just
    // told its run is done is not idle yet: started lazily, the pool would keep growing over
    // the first paints. Tasks that each wait for all the others to run need as many threads
    // as the pool may have.
    const int count = workers.maxThreadCount();
    QSemaphore arrived, go, done;
    for (int t = 0; t < count; ++t)
        workers.start(new Share(
            [&arrived, &go] {
                arrived.release();
                go.acquire();
            },
            done));
    arrived.acquire(count);
    go.release(count);
    done.acquire(count);
    workersStarted = true;
}

void ChartRasterJob::inParallel(int count, const std::function<void(int)> &work)
{
    const int threads = std::max(1, std::min(count, workers.maxThreadCount() + 1));
    if (threads > 1 && !workersStarted)
        startWorkers();
    auto share = [&](int first) {
        for (int k = first; k < count; k += threads)
            work(k);
    };
    QSemaphore done;
    for (int t = 1; t < threads; ++t)
        workers.start(new Share([&share, t] { share(t); }, done));
    share(0);
    done.acquire(threads - 1);
}

ChartRasterJob::Shape ChartRasterJob::shape(const ChartSeries &g, const chart::RingPoints &points,
                                            qint64 first, ChartLineCache &cache, const Style &style,
                                            const chart::ColumnMap &pixelsX,
                                            const chart::ColumnMap &pixelsY)
{
    Shape out;
    if (style.drawLines && style.steps) {
        QVector<float> steps;
        chart::appendSteps(points, 0, steps);
        const int count = steps.size() / 2;
        const chart::RingPoints stepPoints{steps.constData(), count + 1, 0, count};
        out.lines.push_back(
            ChartRaster::prepare(chart::thinnedLine(stepPoints, 0, pixelsX, pixelsY,
                                                    chart::LineTolerance, chart::RasterBucket),
                                 g.width));
    } else if (style.drawLines && style.drawPoints) {
        // As over the GL: the squares hide the segments between points close enough.
        QVector<float> apart;
        chart::segmentsApart(points, 1, pixelsX, pixelsY, chart::PointSize - g.width, apart);
        for (int k = 0; k + 3 < apart.size(); k += 4)
            out.lines.push_back(
                ChartRaster::prepare({QPointF(pixelsX.at(apart[k]), pixelsY.at(apart[k + 1])),
                                      QPointF(pixelsX.at(apart[k + 2]), pixelsY.at(apart[k + 3]))},
                                     g.width));
    } else if (style.drawLines) {
        out.lines.push_back(
            ChartRaster::prepare(cache.line(points, first, g.epoch, pixelsX, pixelsY,
                                            chart::LineTolerance, chart::RasterBucket),
                                 g.width));
    }
    if (style.drawPoints)
        chart::squareUnionEdges(
            points, 0, pixelsX, pixelsY, chart::PointSize / 2,
            [&](const std::vector<QPointF> &low, const std::vector<QPointF> &high) {
                out.bands.emplace_back(low, high);
            });
    return out;
}

QImage ChartRasterJob::draw(const ChartPaintPlan &plan, const Style &style, int samples)
{
    // The framebuffer pixels that the plot covers, from those that it covers in part; a hair
    // over an edge, from rounding, takes no pixel more.
    const QRectF &plot = plan.rasterPixels;
    const QPoint topLeft(int(std::floor(plot.left() + 1e-3)), int(std::floor(plot.top() + 1e-3)));
    const QPoint end(int(std::ceil(plot.right() - 1e-3)), int(std::ceil(plot.bottom() - 1e-3)));
    raster.reset(QRect(topLeft, end - QPoint(1, 1)), samples);

    const QVector<int> &order = plan.rasterOrder;
    // Each series' line cache, made before the threads take them.
    std::vector<ChartLineCache *> caches;
    for (int i : order)
        lineCaches[plan.series[size_t(i)].g->id];
    for (int i : order)
        caches.push_back(&lineCaches[plan.series[size_t(i)].g->id]);
    std::vector<Shape> shapes(size_t(order.size()));
    inParallel(int(order.size()), [&](int k) {
        const ChartPaintPlan::Series &s = plan.series[size_t(order.at(k))];
        shapes[size_t(k)] =
            shape(*s.g, s.points, s.first, *caches[size_t(k)], style, plan.pixelsX, plan.pixelsY);
    });
    QVector<QRgb> layers{0};
    for (int i : order)
        layers << plan.series[size_t(i)].g->color.rgba();
    const int columns = raster.area().width();
    const int stripes = std::max(1, std::min(columns / 32, workers.maxThreadCount() + 1));
    QImage picture(std::max(1, columns), std::max(1, raster.area().height()),
                   QImage::Format_RGBA8888_Premultiplied);
    // Taken once: QImage::bits() detaches, which the stripes' threads must not race on.
    uchar *const bits = picture.bits();
    const std::ptrdiff_t bytesPerLine = picture.bytesPerLine();
    inParallel(stripes, [&](int stripe) {
        const int first = columns * stripe / stripes;
        const int last = columns * (stripe + 1) / stripes;
        for (int k = 0; k < order.size(); ++k) {
            const quint8 layer = quint8(k + 1);
            for (const ChartRaster::Line &line : shapes[size_t(k)].lines)
                raster.line(line, layer, first, last);
            for (const auto &band : shapes[size_t(k)].bands)
                raster.band(band.first, band.second, layer, first, last);
        }
        raster.resolveInto(bits, bytesPerLine, layers, first, last);
    });
    return picture;
}
