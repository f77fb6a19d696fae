// Export benchmark: the longest pause of the window's event loop while the chart component
// exports its full rings (10 inputs x 180 000 points) as CSV or PNG and values keep arriving,
// through the synchronous path that the menu used to take (everything on the window's thread)
// and through the export on a worker, in the same run; also how long each export takes.
//   bench_export [--rounds n]      (under Xvfb: xvfb-run -a bench_export)
#include "chartcomponent.h"
#include "chartexport.h"
#include "graphwidget.h"

#include "benchsupport.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

constexpr int Inputs = 10;
constexpr int Stored = 180000; // the chart component's ring, per input

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The chart component with every ring full, fed as the framework feeds it: the value stored,
// its receive time stamped when the event loop gets to it, then the hook.
struct Chart
{
    ChartComponent c;
    QVector<QString> inputs;
    QVector<ObjectInfo *> objects;
    QElapsedTimer clock;
    quint32 offset = 0; // receive times go on from the filled history

    Chart()
    {
        *static_cast<int *>(c.object("channels")->writePointer) = Inputs;
        c.objectChangeEvent(QStringLiteral("channels"));
        c.onCreate();
        c.chartWindow()->resize(800, 600);
        for (int i = 0; i < Inputs; ++i) {
            inputs << QStringLiteral("value%1").arg(i);
            objects << c.object(inputs.last());
        }
        for (int k = 0; k < Stored; ++k)
            for (int i = 0; i < Inputs; ++i)
                feed(i, 1000 + quint32(k), k);
        offset = 1000 + Stored;
        clock.start();
        bench::runUntil([&] { return c.chart()->isGlReady(); }, 10000);
    }
    void feed(int i, quint32 time, int k)
    {
        ObjectInfo *o = objects.at(i);
        *static_cast<float *>(o->writePointer) = float(i) + 0.8f * std::sin(0.0021f * k + i);
        o->receiveTime = time;
        c.objectReceiveEvent(inputs.at(i));
    }
    // One value per input, stamped now.
    void arrive()
    {
        const quint32 now = offset + quint32(clock.elapsed());
        for (int i = 0; i < Inputs; ++i)
            feed(i, now, int(now));
    }
    QVector<QString> names() const
    {
        QVector<QString> out;
        for (int i = 0; i < Inputs; ++i)
            out << *static_cast<const QString *>(
                c.object(QStringLiteral("name%1").arg(i))->readPointer);
        return out;
    }
};

// The synchronous CSV export as the menu ran it before: every input's stored points copied,
// formatted and written on the window's thread.
bool synchronousCsv(Chart &chart, const QString &path)
{
    GraphWidget *w = chart.c.chart();
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    QByteArray chunk("time_s,input,value\n");
    QSet<QString> written;
    for (const QString &name : chart.names()) {
        if (!ok || written.contains(name))
            continue;
        written.insert(name);
        const QByteArray field = chart::csvField(name);
        const QVector<QPointF> points = w->storedPoints(name);
        for (const QPointF &p : points) {
            chunk += QByteArray::number(p.x(), 'f', 3);
            chunk += ',';
            chunk += field;
            chunk += ',';
            chunk += chart::shortestFloat(float(p.y())).toLatin1();
            chunk += '\n';
            if (chunk.size() >= 1 << 16) {
                ok = file.write(chunk) == chunk.size();
                chunk.resize(0);
                if (!ok)
                    break;
            }
        }
    }
    return ok && file.write(chunk) == chunk.size() && file.commit();
}

// The synchronous picture as the menu saved it before: grabbed, encoded and written here.
bool synchronousPicture(Chart &chart, const QString &path)
{
    GraphWidget *w = chart.c.chart();
    QWidget *parent = w->parentWidget();
    const QPixmap picture = parent->grab(QRect(w->mapTo(parent, QPoint(0, 0)), w->size()));
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit();
}

// Starts an export: done() is called once its file is written.
using Export = std::function<void(const std::function<void()> &done)>;

struct Result
{
    double pauseMs = 0; // longest gap between the timer's ticks
    double totalMs = 0; // from the start of the export to its file
};

// A 1 ms timer on the window's thread feeds one value per input every tick and records the
// longest gap between ticks, from just before the export starts until 50 ms after it ended.
Result measure(Chart &chart, const Export &run)
{
    QElapsedTimer since;
    since.start();
    qint64 last = -1;
    qint64 longest = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
        chart.arrive();
    });
    timer.start();
    bench::runUntil([&] { return since.elapsed() > 300; }, 1000);
    longest = 0;
    bool ended = false;
    qint64 started = 0;
    qint64 endedAt = 0;
    QTimer::singleShot(0, [&] {
        started = since.nsecsElapsed();
        run([&] {
            endedAt = since.nsecsElapsed();
            ended = true;
        });
    });
    bench::runUntil([&] { return ended; }, 120000);
    const qint64 after = since.elapsed();
    bench::runUntil([&] { return since.elapsed() > after + 50; }, 1000);
    timer.stop();
    return {double(longest) / 1e6, double(endedAt - started) / 1e6};
}

// The worker's export: started here, done when the exporter reports it.
Export onWorker(Chart &chart, std::function<bool()> start)
{
    return [&chart, start](const std::function<void()> &done) {
        auto *connection = new QMetaObject::Connection;
        *connection = QObject::connect(chart.c.exporter(), &ChartExport::finished, [=] {
            QObject::disconnect(*connection);
            delete connection;
            done();
        });
        if (!start())
            std::printf("the export did not start\n");
    };
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Chart export pause benchmark"));
    parser.addHelpOption();
    const QCommandLineOption roundsOption("rounds", "Rounds (default 5).", "n", "5");
    parser.addOption(roundsOption);
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir dir;
    const QString sync = dir.filePath(QStringLiteral("sync"));
    const QString worker = dir.filePath(QStringLiteral("worker"));
    Chart chart;
    GraphWidget *w = chart.c.chart();

    struct Case
    {
        const char *name;
        Export synchronous;
        Export async;
        bool lookBack; // at every stored point, which the picture then shows
    };
    const Export csvSync = [&](const std::function<void()> &done) {
        if (!synchronousCsv(chart, sync))
            std::printf("the synchronous CSV failed\n");
        done();
    };
    const Export pngSync = [&](const std::function<void()> &done) {
        if (!synchronousPicture(chart, sync))
            std::printf("the synchronous picture failed\n");
        done();
    };
    const Export csvWorker = onWorker(chart, [&] { return chart.c.startCsvExport(worker); });
    const Export pngWorker = onWorker(chart, [&] { return chart.c.startPictureSave(worker); });
    const Export nothing = [](const std::function<void()> &done) { done(); };
    const QVector<Case> cases = {{"csv", csvSync, csvWorker, false},
                                 {"png live", pngSync, pngWorker, false},
                                 {"png history", pngSync, pngWorker, true},
                                 {"csv history", csvSync, csvWorker, true}};

    std::printf("10 x 180 000 points, values arriving every 1 ms; medians of %d rounds\n", rounds);
    std::printf("%-12s | %9s %9s %9s %6s | %9s %9s %6s | %s\n", "export", "idle ms", "sync ms",
                "worker ms", "ratio", "sync all", "worker all", "ratio", "same bytes");
    for (const Case &c : cases) {
        if (c.lookBack)
            w->lookAt(float(w->storedPoints(w->order().first()).first().x()), -1, w->maxX,
                      Inputs + 1);
        else
            w->returnToLive();
        bench::runUntil([] { return false; }, 100);
        // The same bytes, from the same points: nothing arrives between the two.
        bool ended = false;
        c.synchronous([] {});
        c.async([&] { ended = true; });
        bench::runUntil([&] { return ended; }, 120000);
        const bool same = fileBytes(sync) == fileBytes(worker) && !fileBytes(sync).isEmpty();

        QVector<double> idle, syncPause, workerPause, syncTotal, workerTotal;
        for (int r = 0; r < rounds; ++r) {
            idle << measure(chart, nothing).pauseMs;
            const Result s = measure(chart, c.synchronous);
            syncPause << s.pauseMs;
            syncTotal << s.totalMs;
            const Result a = measure(chart, c.async);
            workerPause << a.pauseMs;
            workerTotal << a.totalMs;
        }
        std::printf("%-12s | %9.1f %9.1f %9.1f %6.3f | %9.1f %10.1f %6.2f | %s\n", c.name,
                    median(idle), median(syncPause), median(workerPause),
                    median(workerPause) / median(syncPause), median(syncTotal), median(workerTotal),
                    median(workerTotal) / median(syncTotal), same ? "yes" : "NO");
        std::fflush(stdout);
    }
    chart.c.onDestroy();
    return 0;
}
