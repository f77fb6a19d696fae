// Soak of a chart flooded with values: ten inputs at 1 kHz each, delivered the way the
// framework delivers received values, for a minute (--seconds). Every five seconds it prints
// resident memory against the memory after the first interval, the worst lateness of a 10 ms
// timer against the same timer idle before the flood (how responsive the window stays), and
// frames painted per second. Exits 1 when memory grows by more than --max-growth or the
// event loop stalls for more than --max-stall-ms.
#include "chartcomponent.h"
#include "modulebaseqel.h"

#include "benchsupport.h"
#include <QApplication>

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>


#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using bench::PaintCounter;
using bench::residentKiB;

constexpr int Inputs = 10;
constexpr int RateHz = 1000;
constexpr int IntervalMs = 5000;
constexpr int ProbeMs = 10;

// The longest gap between two ticks of a ProbeMs timer, beyond ProbeMs, since the last take().
class StallProbe
{
public:
    StallProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last - ProbeMs);
            last = now;
        });
        clock.start();
        timer.start(ProbeMs);
    }
    qint64 take()
    {
        const qint64 w = worst;
        worst = 0;
        return w;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
};

void runFor(qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Length of the flood (default 60)."),
                                           QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption growthOption(
        QStringLiteral("max-growth"),
        QStringLiteral("Largest memory at the end over memory after 5 s (default 1.2)."),
        QStringLiteral("ratio"), QStringLiteral("1.2"));
    const QCommandLineOption stallOption(
        QStringLiteral("max-stall-ms"),
        QStringLiteral("Longest stall of the event loop allowed (default 250)."),
        QStringLiteral("ms"), QStringLiteral("250"));
    parser.addOptions({secondsOption, growthOption, stallOption});
    parser.process(app);
    const int seconds = std::max(10, parser.value(secondsOption).toInt());

    ModuleBaseQel module(QStringLiteral("GraphModule"));
    module.declareComponent(new ChartComponent(nullptr));
    const quint16 id = module.createComponent(module.typeIds.first());
    auto *chart = qobject_cast<ChartComponent *>(module.component(id));
    if (!chart || !module.receiveValue(id, QStringLiteral("channels"), Inputs)) {
        std::fprintf(stderr, "soak_chartflood: no chart with %d inputs\n", Inputs);
        return 1;
    }
    QStringList names;
    for (int i = 0; i < Inputs; ++i)
        names << QStringLiteral("value") + QString::number(i);
    PaintCounter painted;
    chart->chart()->installEventFilter(&painted);

    // Reference: the same probe with the window up and no values.
    StallProbe probe;
    runFor(2000);
    const qint64 idleStall = std::max<qint64>(1, probe.take());
    std::printf("idle: worst stall %lld ms, %d frames\n", idleStall, painted.paints);

    QElapsedTimer flood;
    flood.start();
    qint64 delivered = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    // Catches up with the wall clock on every tick, so that the rate holds whatever the timer's
    // granularity.
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        const qint64 due = flood.elapsed() * RateHz / 1000;
        for (; delivered < due; ++delivered) {
            const float t = float(delivered) / RateHz;
            for (int i = 0; i < Inputs; ++i)
                module.receiveValue(id, names.at(i), i + std::sin(t * (1.0f + i)));
        }
    });
    feed.start(1);

    qint64 reference = -1;
    qint64 worstStall = 0;
    qint64 lastRss = 0;
    int lastPaints = painted.paints;
    std::printf("%6s %9s %8s %9s %8s %10s %9s\n", "t s", "rss MiB", "x at 5s", "stall ms", "x idle",
                "frames/s", "x due");
    for (int t = IntervalMs; t <= seconds * 1000; t += IntervalMs) {
        runFor(t - flood.elapsed());
        lastRss = residentKiB();
        if (reference < 0)
            reference = lastRss;
        const qint64 stall = probe.take();
        worstStall = std::max(worstStall, stall);
        const double frames = (painted.paints - lastPaints) * 1000.0 / IntervalMs;
        lastPaints = painted.paints;
        std::printf("%6d %9.1f %8.3f %9lld %8.1f %10.1f %9.3f\n", t / 1000, lastRss / 1024.0,
                    double(lastRss) / reference, stall, double(stall) / idleStall, frames,
                    double(delivered) / (flood.elapsed() * RateHz / 1000.0));
        std::fflush(stdout);
    }
    feed.stop();
    const double growth = double(lastRss) / reference;
    std::printf("values %lld per input; memory x%.3f from 5 s to the end; worst stall %lld ms "
                "(x%.1f idle)\n",
                delivered, growth, worstStall, double(worstStall) / idleStall);
    const bool ok = growth <= parser.value(growthOption).toDouble() &&
                    worstStall <= parser.value(stallOption).toLongLong();
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
