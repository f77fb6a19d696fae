// Chart benchmark: paint cost per frame of GraphWidget beside a raw-GL baseline, QCustomPlot
// and Qt Charts on one scrolling workload, and ingest cost per value. Prints one line per
// measurement ("paint <name> ..." / "ingest <name> ..."); run_bench.sh builds the table.
#ifdef HAVE_QCUSTOMPLOT
// qcustomplot.h still uses Qt's foreach, which the build turns off; it has to come first.
#undef QT_NO_FOREACH
#include <qcustomplot.h>
#endif

#include "chartcomponent.h"
#include "chartpaint.h"
#include "graphwidget.h"
#include "rawglchart.h"

#include "benchsupport.h"
#include <QApplication>

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QtMath>

#ifdef HAVE_QTCHARTS
#include <QtCharts>
#endif
#ifdef HAVE_CALLGRIND
#include <valgrind/callgrind.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using bench::PaintCounter;

constexpr int Graphs = 10;
constexpr int Drawn = 10000;
constexpr int Stored = 180000; // the chart component's ring, per graph
constexpr int PerFrame = 10;
constexpr float Dt = 0.001f; // seconds between points of one graph
// The x window holds 6000 points: of the newest Drawn, 4000 lie left of it, as in a chart that
// receives values faster than the chart component's defaults assume.
constexpr float Window = 6000 * Dt;
constexpr float LineWidth = 3;
constexpr float MinY = -1, MaxY = 10;

float valueAt(int g, int k)
{
    const float t = k * Dt;
    return g + 0.8f * std::sin(t * (1.5f + 0.4f * g) + g) + 0.1f * std::sin(t * 37.0f + g);
}

QColor colourOf(int g)
{
    return QColor::fromHsv(g * 36, 255, 200);
}

bool drawSteps = false; // GraphWidget draws its lines as steps
// The look-back workload: full rings, the live paint beside a look back at all of them.
bool lookBackWorkload = false;
// The lanes workload: GraphWidget's live paint on one value axis beside the same in lanes.
bool lanesWorkload = false;
// The live window's workload drawn as a look back at that window, by GL geometry and by the
// CPU raster, beside the live paint and the raw-GL reference.
bool windowWorkload = false;

QFont chartFont()
{
    QFont f;
    f.setPointSize(10);
    return f;
}

// One charting library driven through the same steps.
struct Renderer
{
    virtual ~Renderer() = default;
    virtual QWidget *widget() = 0;
    virtual QWidget *paintTarget() { return widget(); }
    virtual void add(int g, float x, float y) = 0;
    virtual void scroll(float minX, float maxX) = 0; // also requests the repaint
};

void setSamples(QOpenGLWidget *w, int samples)
{
    QSurfaceFormat f = w->format();
    f.setSamples(samples);
    w->setFormat(f);
}

struct GraphWidgetRenderer : Renderer
{
    GraphWidget w;
    QVector<QString> names;
    bool lookingBack = false; // the view spans every stored point and follows the newest
    // Looking back, every frame zooms a little, in and out in turn, so that each paints as
    // the first one after a zoom does.
    bool zooming = false;
    int zooms = 0;
    // Looking back at the live window itself rather than at every stored point.
    bool window = false;
    GraphWidgetRenderer(int samples, bool points, bool lookBack = false, bool zoom = false,
                        bool lanes = false)
        : lookingBack(lookBack || zoom), zooming(zoom)
    {
        setSamples(&w, samples);
        w.bufferCapacity = Stored;
        w.drawLimit = Drawn;
        w.drawPoints = points;
        w.steps = drawSteps;
        w.lanes = lanes;
        w.setBounds(0, MinY, Window, MaxY);
        w.font = chartFont();
        w.setXlabel(QStringLiteral("с"));
        for (int g = 0; g < Graphs; ++g) {
            names << QStringLiteral("Graph%1").arg(g);
            w.addGraph(names.last(), colourOf(g), LineWidth);
        }
    }
    QWidget *widget() override { return &w; }
    void add(int g, float x, float y) override { w.addPoint(names.at(g), x, y); }
    void scroll(float minX, float maxX) override
    {
        if (window)
            w.lookAt(minX, MinY, maxX, MaxY);
        else if (lookingBack)
            w.lookAt(maxX - Stored * Dt * (zooming && ++zooms % 2 ? 0.995f : 1.0f), MinY, maxX,
                     MaxY);
        else
            w.minX = minX;
        w.update();
    }
};

struct RawGlRenderer : Renderer
{
    RawGlChart w{Graphs, 180000, Drawn, LineWidth};
    RawGlRenderer(int samples, bool points)
    {
        setSamples(&w, samples);
        w.setYRange(MinY, MaxY);
        w.font = chartFont();
        w.drawPoints = points;
    }
    QWidget *widget() override { return &w; }
    void add(int g, float x, float y) override { w.addPoint(g, x, y); }
    void scroll(float minX, float maxX) override
    {
        w.setXRange(minX, maxX);
        w.update();
    }
};

#ifdef HAVE_QCUSTOMPLOT
struct QCustomPlotRenderer : Renderer
{
    QCustomPlot w;
    QCustomPlotRenderer(int samples, bool points)
    {
        if (samples == 0)
            w.setNotAntialiasedElements(QCP::aeAll);
        for (int g = 0; g < Graphs; ++g) {
            QCPGraph *graph = w.addGraph();
            graph->setPen(QPen(colourOf(g), LineWidth));
            graph->setName(QStringLiteral("Graph%1").arg(g));
            if (points)
                graph->setScatterStyle(
                    QCPScatterStyle(QCPScatterStyle::ssSquare, colourOf(g), colourOf(g), 10));
        }
        w.legend->setVisible(true);
        w.yAxis->setRange(MinY, MaxY);
    }
    QWidget *widget() override { return &w; }
    void add(int g, float x, float y) override { w.graph(g)->addData(x, y); }
    void scroll(float minX, float maxX) override
    {
        for (int g = 0; g < Graphs; ++g)
            w.graph(g)->data()->removeBefore(minX);
        w.xAxis->setRange(minX, maxX);
        w.replot(QCustomPlot::rpQueuedReplot);
    }
};
#endif

#ifdef HAVE_QTCHARTS
struct QtChartsRenderer : Renderer
{
    QtCharts::QChart *chart = new QtCharts::QChart; // owned by view
    QtCharts::QChartView view{chart};
    QtCharts::QValueAxis *axisX = new QtCharts::QValueAxis; // owned by chart
    QVector<QtCharts::QLineSeries *> series;                // owned by chart
    QVector<QList<QPointF>> staged; // the newest Drawn points of each series
    QtChartsRenderer(int samples, bool points, bool openGl) : staged(Graphs)
    {
        view.setRenderHint(QPainter::Antialiasing, samples > 0);
        auto *axisY = new QtCharts::QValueAxis;
        axisY->setRange(MinY, MaxY);
        chart->addAxis(axisX, Qt::AlignBottom);
        chart->addAxis(axisY, Qt::AlignLeft);
        for (int g = 0; g < Graphs; ++g) {
            auto *s = new QtCharts::QLineSeries;
            s->setUseOpenGL(openGl);
            s->setPen(QPen(colourOf(g), LineWidth));
            s->setName(QStringLiteral("Graph%1").arg(g));
            s->setPointsVisible(points);
            chart->addSeries(s);
            s->attachAxis(axisX);
            s->attachAxis(axisY);
            series << s;
        }
    }
    QWidget *widget() override { return &view; }
    QWidget *paintTarget() override { return view.viewport(); }
    void add(int g, float x, float y) override { staged[g].append(QPointF(x, y)); }
    void scroll(float minX, float maxX) override
    {
        // replace() is the series' one-update path; appending point by point redraws per point.
        for (int g = 0; g < Graphs; ++g) {
            QList<QPointF> &points = staged[g];
            if (points.size() > Drawn)
                points.erase(points.begin(), points.end() - Drawn);
            series[g]->replace(points);
        }
        axisX->setRange(minX, maxX);
    }
};
#endif

std::unique_ptr<Renderer> makeRenderer(const QString &name, int samples, bool points)
{
    if (name == QLatin1String("graphwidget") || name == QLatin1String("live"))
        return std::make_unique<GraphWidgetRenderer>(samples, points);
    if (name == QLatin1String("lookback"))
        return std::make_unique<GraphWidgetRenderer>(samples, points, true);
    if (name == QLatin1String("zoom"))
        return std::make_unique<GraphWidgetRenderer>(samples, points, false, true);
    if (name == QLatin1String("lanes"))
        return std::make_unique<GraphWidgetRenderer>(samples, points, false, false, true);
    if (name == QLatin1String("graphwidget-gl")) {
        // The live paint without the raster, as on a GPU.
        auto r = std::make_unique<GraphWidgetRenderer>(samples, points);
        r->w.chartPaint().rasterUse = ChartPaint::RasterUse::Never;
        return r;
    }
    if (name == QLatin1String("window-gl") || name == QLatin1String("window-raster")) {
        auto r = std::make_unique<GraphWidgetRenderer>(samples, points);
        r->window = true;
        r->w.chartPaint().rasterUse = name == QLatin1String("window-gl")
                                          ? ChartPaint::RasterUse::Never
                                          : ChartPaint::RasterUse::Always;
        return r;
    }
    if (name == QLatin1String("rawgl"))
        return std::make_unique<RawGlRenderer>(samples, points);
#ifdef HAVE_QCUSTOMPLOT
    if (name == QLatin1String("qcustomplot"))
        return std::make_unique<QCustomPlotRenderer>(samples, points);
#endif
#ifdef HAVE_QTCHARTS
    if (name == QLatin1String("qtcharts-gl"))
        return std::make_unique<QtChartsRenderer>(samples, points, true);
    if (name == QLatin1String("qtcharts"))
        return std::make_unique<QtChartsRenderer>(samples, points, false);
#endif
    return nullptr;
}

QStringList rendererNames()
{
    if (lookBackWorkload)
        return {"live", "lookback", "zoom"};
    if (lanesWorkload)
        return {"graphwidget", "lanes"};
    if (windowWorkload) {
        QStringList names{"rawgl", "graphwidget", "graphwidget-gl", "window-gl", "window-raster"};
#ifdef HAVE_QCUSTOMPLOT
        names << "qcustomplot";
#endif
        return names;
    }
    QStringList names{"rawgl", "graphwidget"};
#ifdef HAVE_QCUSTOMPLOT
    names << "qcustomplot";
#endif
#ifdef HAVE_QTCHARTS
    names << "qtcharts-gl"
          << "qtcharts";
#endif
    return names;
}

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    const int n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Waits for the GPU work of the frame, whichever GL context drew it last.
void finishGl()
{
    if (QOpenGLContext *c = QOpenGLContext::currentContext())
        c->functions()->glFinish();
}

// shotDir: where to save the picture after the warm-up, to see that all draw the same.
void paintBench(const QString &name, int samples, bool points, int warmup, int rounds, int frames,
                bool callgrind, const QString &shotDir)
{
    std::unique_ptr<Renderer> r = makeRenderer(name, samples, points);
    if (!r) {
        std::printf("paint %s unavailable\n", qPrintable(name));
        return;
    }
    QWidget *w = r->widget();
    w->resize(800, 600);
    PaintCounter counter;
    r->paintTarget()->installEventFilter(&counter);
    w->show();
    int k = 0; // points per graph so far
    auto frame = [&] {
        for (int g = 0; g < Graphs; ++g)
            for (int j = 0; j < PerFrame; ++j)
                r->add(g, (k + j) * Dt, valueAt(g, k + j));
        k += PerFrame;
        const float x = (k - 1) * Dt;
        r->scroll(std::max(0.0f, x - Window), std::max(x, Window));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        finishGl();
    };
    // The full window of points first, so that every frame draws Drawn points per graph; for
    // the look back, full rings.
    const int first = (lookBackWorkload ? Stored : Drawn) - PerFrame;
    for (int g = 0; g < Graphs; ++g)
        for (int i = 0; i < first; ++i)
            r->add(g, i * Dt, valueAt(g, i));
    k = first;
    for (int i = 0; i < warmup; ++i)
        frame();
    if (!shotDir.isEmpty())
        (qobject_cast<QOpenGLWidget *>(w) ? qobject_cast<QOpenGLWidget *>(w)->grabFramebuffer()
                                          : w->grab().toImage())
            .save(QStringLiteral("%1/%2-s%3%4.png")
                      .arg(shotDir, name)
                      .arg(samples)
                      .arg(points ? "-points" : ""));

    QVector<double> ms;
    counter.paints = 0;
#ifdef HAVE_CALLGRIND
    // Instrumentation is global, so the renderer's worker threads count too (run with
    // --instr-atstart=no).
    if (callgrind)
        CALLGRIND_START_INSTRUMENTATION;
#else
    Q_UNUSED(callgrind);
#endif
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < frames; ++i)
            frame();
        ms << t.nsecsElapsed() / 1e6 / frames;
    }
#ifdef HAVE_CALLGRIND
    if (callgrind)
        CALLGRIND_STOP_INSTRUMENTATION;
#endif
    std::printf("paint %s samples=%d points=%d frames=%d ms=%.3f paints_per_frame=%.2f\n",
                qPrintable(name), samples, points ? 1 : 0, rounds * frames, median(ms),
                double(counter.paints) / (rounds * frames));
    std::fflush(stdout);
}

constexpr int IngestValues = 1000000; // per round, spread over the graphs
bool countIngest = false;             // callgrind: one dump per ingest path

// One way of taking in values: feed(i) takes value i, reset() drops what was taken.
struct IngestPath
{
    const char *name;
    std::function<void(int)> feed;
    std::function<void()> reset;
};

// The paths take turns within each round, so that a slower spell of a shared machine falls
// on all of them; prints the median ns per value of each. Under callgrind, one more round of
// each is counted on its own and dumped under its name.
void timeIngest(const QVector<IngestPath> &paths, int rounds)
{
    const int n = IngestValues;
#ifdef HAVE_CALLGRIND
    if (countIngest) {
        for (const IngestPath &p : paths) {
            p.reset();
            for (int i = 0; i < n; ++i)
                p.feed(i);
            p.reset();
            CALLGRIND_START_INSTRUMENTATION;
            CALLGRIND_ZERO_STATS;
            for (int i = 0; i < n; ++i)
                p.feed(i);
            CALLGRIND_DUMP_STATS_AT(p.name);
            CALLGRIND_STOP_INSTRUMENTATION;
        }
    }
#endif
    QVector<QVector<double>> ns(paths.size());
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < paths.size(); ++k) {
            paths[k].reset();
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < n; ++i)
                paths[k].feed(i);
            ns[k] << double(t.nsecsElapsed()) / n;
        }
    }
    for (int k = 0; k < paths.size(); ++k)
        std::printf("ingest %s ns=%.1f\n", paths[k].name, median(ns[k]));
    std::fflush(stdout);
}

void ingestBench(int rounds)
{
    QVector<IngestPath> paths;

    RawGlChart raw(Graphs, 180000, Drawn, LineWidth);
    paths.append({"rawgl", [&](int i) { raw.addPoint(i % Graphs, i * Dt, float(i)); },
                  [&] { raw.clearStaged(); }});

    GraphWidget w;
    w.bufferCapacity = 180000;
    QVector<QString> names;
    for (int g = 0; g < Graphs; ++g) {
        names << QStringLiteral("Graph%1").arg(g);
        w.addGraph(names.last(), colourOf(g), LineWidth);
    }
    paths.append({"graphwidget", [&](int i) { w.addPoint(names.at(i % Graphs), i * Dt, float(i)); },
                  [&] { w.clear(); }});

#ifdef HAVE_QCUSTOMPLOT
    QCustomPlot plot;
    for (int g = 0; g < Graphs; ++g)
        plot.addGraph();
    paths.append({"qcustomplot", [&](int i) { plot.graph(i % Graphs)->addData(i * Dt, double(i)); },
                  [&] {
                      for (int g = 0; g < Graphs; ++g)
                          plot.graph(g)->data()->clear();
                  }});
#endif

    ChartComponent c;
    *static_cast<int *>(c.object("channels")->writePointer) = Graphs;
    c.objectChangeEvent(QStringLiteral("channels"));
    c.onCreate();
    QCoreApplication::processEvents();
    QVector<QString> inputs;
    QVector<ObjectInfo *> objects;
    for (int g = 0; g < Graphs; ++g) {
        inputs << QStringLiteral("value%1").arg(g);
        objects << c.object(inputs.last());
    }
    paths.append({"component",
                  [&](int i) {
                      // What the framework does before the hook: store, stamp the time.
                      ObjectInfo *o = objects.at(i % Graphs);
                      *static_cast<float *>(o->writePointer) = float(i);
                      o->receiveTime = 1000 + quint32(i / Graphs);
                      c.objectReceiveEvent(inputs.at(i % Graphs));
                  },
                  [&] { c.chart()->clear(); }});

    timeIngest(paths, rounds);
    c.onDestroy();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Chart paint and ingest benchmark"));
    parser.addHelpOption();
    const QCommandLineOption only("only",
                                  "Only this renderer (rawgl, graphwidget, qcustomplot, "
                                  "qtcharts-gl, qtcharts; live, lookback, zoom).",
                                  "name");
    const QCommandLineOption samples("samples", "Multisampling samples (default 4).", "n", "4");
    const QCommandLineOption rounds("rounds", "Rounds (default 7).", "n", "7");
    const QCommandLineOption frames("frames", "Frames per round (default 10).", "n", "10");
    const QCommandLineOption warmup("warmup", "Frames before measuring (default 10).", "n", "10");
    const QCommandLineOption callgrind("callgrind", "Collect only over the measured frames.");
    const QCommandLineOption ingest("ingest", "Measure ingest instead of painting.");
    const QCommandLineOption points("points", "Draw points as well as lines.");
    const QCommandLineOption shots("shots", "Save each renderer's picture after the warm-up.",
                                   "dir");
    const QCommandLineOption steps("steps", "GraphWidget draws its lines as steps.");
    const QCommandLineOption lookBack(
        "lookback", "Full rings of 180000 points: GraphWidget's live paint (live) beside a look "
                    "back at all of them (lookback) and one that zooms every frame (zoom).");
    const QCommandLineOption lanes(
        "lanes", "GraphWidget's live paint of the same data on one value axis (graphwidget) "
                 "beside its ten graphs in lanes (lanes).");
    const QCommandLineOption window(
        "window", "The live window drawn as GraphWidget's live paint (graphwidget; without the "
                  "raster, graphwidget-gl) and as a look back at that window by GL geometry "
                  "(window-gl) and by the CPU raster "
                  "(window-raster), beside the raw-GL reference (rawgl) and QCustomPlot.");
    parser.addOptions({only, samples, rounds, frames, warmup, callgrind, ingest, points, shots,
                       steps, lookBack, lanes, window});
    parser.process(app);
    drawSteps = parser.isSet(steps);
    lookBackWorkload = parser.isSet(lookBack);
    lanesWorkload = parser.isSet(lanes);
    windowWorkload = parser.isSet(window);

    if (parser.isSet(ingest)) {
        countIngest = parser.isSet(callgrind);
        ingestBench(parser.value(rounds).toInt());
        return 0;
    }
    const QStringList names =
        parser.isSet(only) ? QStringList{parser.value(only)} : rendererNames();
    for (const QString &name : names)
        paintBench(name, parser.value(samples).toInt(), parser.isSet(points),
                   parser.value(warmup).toInt(), parser.value(rounds).toInt(),
                   parser.value(frames).toInt(), parser.isSet(callgrind), parser.value(shots));
    return 0;
}
