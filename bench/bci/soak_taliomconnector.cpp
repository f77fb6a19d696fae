// Soak of the BCI poller against the simulator: many polls at a short period, with a server that
// answers or one that never does. Prints replies in flight, resident memory and polls per second,
// each against a reference taken in the same run.

#include "bcisimulator.h"
#include "taliomconnector.h"

#include "benchsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

using bench::residentKiB;
using bench::runUntil;

// Ticks per second of a bare timer at the period: the pace the poller can at best keep.
double referenceRate(int periodMs, int ticks)
{
    QTimer timer;
    int count = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&count] { ++count; });
    QElapsedTimer elapsed;
    elapsed.start();
    timer.start(periodMs);
    runUntil([&] { return count >= ticks; }, qint64(ticks) * periodMs * 4 + 1000);
    return count * 1000.0 / std::max<qint64>(1, elapsed.elapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak of TaliomConnector against bcisim."));
    parser.addHelpOption();
    const QCommandLineOption pollsOption(QStringLiteral("polls"), QStringLiteral("Polls to run."),
                                         QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption periodOption(QStringLiteral("period"),
                                          QStringLiteral("Poll period in ms."),
                                          QStringLiteral("ms"), QStringLiteral("10"));
    const QCommandLineOption modeOption(QStringLiteral("mode"),
                                        QStringLiteral("Simulator mode: script or hang."),
                                        QStringLiteral("mode"), QStringLiteral("script"));
    parser.addOption(pollsOption);
    parser.addOption(periodOption);
    parser.addOption(modeOption);
    parser.process(app);
    const quint64 polls = parser.value(pollsOption).toULongLong();
    const int period = std::max(10, parser.value(periodOption).toInt());
    BciSimulator::Mode mode;
    if (polls == 0 || !BciSimulator::modeFromName(parser.value(modeOption), mode)) {
        std::fprintf(stderr, "soak: bad --polls or --mode\n");
        return 2;
    }

    const double reference = referenceRate(period, std::min<int>(200, int(polls)));

    BciSimulator sim;
    if (!sim.listen(0)) {
        std::fprintf(stderr, "soak: cannot listen: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    sim.setMode(mode);
    TaliomConnector poller;
    poller.setServerPort(sim.port());
    quint64 states = 0, rhythms = 0;
    QObject::connect(&poller, &TaliomConnector::mentalState, &poller, [&](int) { ++states; });
    QObject::connect(&poller, &TaliomConnector::newRhythmValue, &poller,
                     [&](const QString &, int) { ++rhythms; });
    const int bound = 2 * (taliom::requestTimeoutMs(period) / period + 2);

    // Warm up before taking the memory reference, so that first-use allocations do not count.
    poller.setRequestIntervalMs(period);
    runUntil([&] { return poller.pollCount() >= 500 || poller.pollCount() >= polls; }, 600000);
    const quint64 warmPolls = poller.pollCount();
    const qint64 rssStart = residentKiB();
    int mostInFlight = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    quint64 nextReport = warmPolls;
    std::printf("soak: mode %s, period %d ms, %llu polls, bound on replies in flight %d\n",
                qPrintable(BciSimulator::modeName(mode)), period,
                static_cast<unsigned long long>(polls), bound);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        mostInFlight = std::max(mostInFlight, poller.pendingReplyCount());
        if (poller.pollCount() >= nextReport) {
            std::printf("  polls %8llu  in flight %4d  rss/start %.3f\n",
                        static_cast<unsigned long long>(poller.pollCount()),
                        poller.pendingReplyCount(), double(residentKiB()) / double(rssStart));
            std::fflush(stdout);
            nextReport += std::max<quint64>(1, polls / 10);
        }
    });
    sampler.start(5);
    runUntil([&] { return poller.pollCount() >= polls; }, qint64(polls) * period * 10 + 60000);
    const qint64 runMs = elapsed.elapsed();
    const quint64 measured = poller.pollCount() - warmPolls;
    poller.setRequestIntervalMs(INT_MAX);
    sampler.stop();
    const quint64 sent = 2 * poller.pollCount();
    const bool drained = runUntil([&] { return poller.pendingReplyCount() == 0; },
                                  taliom::requestTimeoutMs(period) + 5000);
    const qint64 rssEnd = residentKiB();

    const double rate = measured * 1000.0 / std::max<qint64>(1, runMs);
    std::printf("replies in flight: most %d, bound %d (most/bound %.3f), at the end %d\n",
                mostInFlight, bound, double(mostInFlight) / bound, poller.pendingReplyCount());
    std::printf("resident memory: start %lld KiB, end %lld KiB, end/start %.3f\n",
                static_cast<long long>(rssStart), static_cast<long long>(rssEnd),
                double(rssEnd) / double(rssStart));
    std::printf("polls per second: %.1f, against a bare timer at the period %.3f\n", rate,
                rate / reference);

    // Every request ends either in a body or in a counted failure.
    bool ok = drained && mostInFlight <= bound;
    if (mode == BciSimulator::Mode::Hang) {
        const qint64 expected = 10 - qint64(sent);
        std::printf("failures: counted %lld, expected %lld\n",
                    static_cast<long long>(10 - poller.remainingFailures()),
                    static_cast<long long>(sent));
        ok = ok && poller.remainingFailures() == expected;
    } else {
        std::printf("bodies: %llu state, %llu rhythm of %llu sent each; failures left %d of 10\n",
                    static_cast<unsigned long long>(states),
                    static_cast<unsigned long long>(rhythms),
                    static_cast<unsigned long long>(sent / 2), poller.remainingFailures());
        ok = ok && states == sent / 2 && rhythms == sent / 2 && poller.remainingFailures() == 10;
    }
    std::printf("%s\n", ok ? "soak: ok" : "soak: FAILED");
    return ok ? 0 : 1;
}
