// Sensor polling through the module against the brick simulator: 1, 8 and 32 instances at the
// default 100 ms. Prints, each as a ratio against a reference taken in the same run, the replies
// delivered against the frames sent, the reply rate against a bare timer's, the main thread's
// CPU time per reply against that of a bare timer tick, and the latency from a poll to the
// marked output against the poll interval and against the single instance's latency.

#include "bricksimulatorthread.h"
#include "ev3.h"
#include "ev3legomodule.h"
#include "ev3sensor.h"
#include "ev3sensordistance.h"

#include "benchsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

using bench::runUntil;

constexpr int PollMs = 100;

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs the event loop for `ms`, blocking between events, so that the CPU time measured is the
// work done and not the waiting.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Reference
{
    double ticksPerSecond = 0;
    double cpuNsPerTick = 0;
};

// A bare repeating timer at the poll interval: the pace and the cost floor of one poll.
Reference bareTimer(int ms)
{
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
    QElapsedTimer elapsed;
    const qint64 cpu0 = threadCpuNs();
    elapsed.start();
    timer.start(PollMs);
    // Half a period more, so that the window holds its last tick whatever the phase.
    runFor(ms + PollMs / 2);
    Reference r;
    r.ticksPerSecond = ticks * 1000.0 / std::max<qint64>(1, elapsed.elapsed());
    r.cpuNsPerTick = double(threadCpuNs() - cpu0) / std::max(1, ticks);
    return r;
}

struct Run
{
    int instances = 0;
    int framesSent = 0;
    int replies = 0;
    double repliesPerSecond = 0;
    double cpuNsPerReply = 0;
    double medianLatencyMs = 0;
    double p99LatencyMs = 0;
};

bool measure(int instances, int ms, Run &out)
{
    Ev3LegoModule module;
    QVector<quint16> ids;
    for (int i = 0; i < instances; ++i)
        ids << module.createComponent(Ev3SensorDistance::TypeId);
    if (!runUntil([&] { return module.link()->connectionState() == Ev3::Connected; }, 10000))
        return false;

    QElapsedTimer clock;
    clock.start();
    bool counting = false;
    int sent = 0;
    int replies = 0;
    QVector<double> latencies;
    QHash<quint16, qint64> polledAt; // ns on `clock`, by instance id
    for (quint16 id : ids) {
        auto *sensor = qobject_cast<Ev3Sensor *>(module.component(id));
        // Connected after the sensor's own handler, so this runs right after the read went out.
        auto *poll = sensor->findChild<QTimer *>();
        QObject::connect(poll, &QTimer::timeout, sensor, [&, id] {
            if (!counting)
                return;
            ++sent;
            polledAt.insert(id, clock.nsecsElapsed());
        });
        QObject::connect(sensor, &ComponentBase::outputTouched, sensor, [&, id] {
            // Only replies to the reads counted in the window.
            if (!polledAt.contains(id))
                return;
            ++replies;
            latencies << (clock.nsecsElapsed() - polledAt.take(id)) / 1e6;
        });
    }

    // Let the first reads settle, then count the reads sent in the window and their replies.
    runFor(2 * PollMs);
    counting = true;
    const qint64 cpu0 = threadCpuNs();
    QElapsedTimer window;
    window.start();
    runFor(ms + PollMs / 2);
    counting = false;
    const qint64 cpu = threadCpuNs() - cpu0;
    const qint64 spent = window.elapsed();
    // The replies to the window's last reads are still on their way.
    const int inFlight = polledAt.size();
    runUntil([&] { return polledAt.isEmpty(); }, 1000);

    std::sort(latencies.begin(), latencies.end());
    out.instances = instances;
    out.framesSent = sent;
    out.replies = replies;
    out.repliesPerSecond = (replies - inFlight) * 1000.0 / std::max<qint64>(1, spent);
    out.cpuNsPerReply = double(cpu) / std::max(1, replies - inFlight);
    if (!latencies.isEmpty()) {
        out.medianLatencyMs = latencies.at(latencies.size() / 2);
        out.p99LatencyMs =
            latencies.at(std::min(latencies.size() - 1, latencies.size() * 99 / 100));
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sensor polling of ev3module against the brick simulator on 127.0.0.1 (ports 3015 and "
        "5555 must be free)."));
    parser.addHelpOption();
    QCommandLineOption seconds(QStringLiteral("seconds"),
                               QStringLiteral("Length of each measuring window (default 3)."),
                               QStringLiteral("s"), QStringLiteral("3"));
    parser.addOption(seconds);
    parser.process(app);
    const int ms = std::max(1, parser.value(seconds).toInt()) * 1000;

    BrickSimulatorThread brick;
    brick.simulator()->setDiscoveryInterval(20);
    brick.simulator()->setDeviceType(0, 30); // the distance sensors read an ultrasonic sensor
    if (!brick.start()) {
        std::fprintf(stderr, "cannot start the brick simulator on 127.0.0.1:5555\n");
        return 1;
    }

    bareTimer(500); // warms up the event loop and the timer machinery
    const Reference bare = bareTimer(ms);
    std::printf("reference: bare %d ms timer, %.2f ticks/s, %.1f us CPU per tick\n", PollMs,
                bare.ticksPerSecond, bare.cpuNsPerTick / 1000.0);
    std::printf("%9s %14s %16s %16s %16s %16s %14s\n", "instances", "replies/sent",
                "rate/bare rate", "cpu/bare tick", "median/poll", "p99/poll", "median/1 inst");
    double singleMedian = 0;
    for (int n : {1, 8, 32}) {
        Run run;
        if (!measure(n, ms, run)) {
            std::fprintf(stderr, "%d instances: the link did not connect\n", n);
            return 1;
        }
        if (n == 1)
            singleMedian = run.medianLatencyMs;
        std::printf("%9d %14.4f %16.4f %16.2f %16.5f %16.5f %14.2f\n", n,
                    double(run.replies) / std::max(1, run.framesSent),
                    run.repliesPerSecond / (n * bare.ticksPerSecond),
                    run.cpuNsPerReply / std::max(1.0, bare.cpuNsPerTick),
                    run.medianLatencyMs / PollMs, run.p99LatencyMs / PollMs,
                    run.medianLatencyMs / std::max(1e-6, singleMedian));
        // The module has gone with its link; the brick announces itself again for the next.
        brick.waitForClient(false);
    }
    return 0;
}
