#include "chartexport.h"

#include "chartaxis.h"
#include "graphwidget.h"

#include <QImageWriter>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QRunnable>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcExport, "visuals.charts.export")

// How often the chart's thread looks at a running job, and how long a job runs before its
// progress shows: a shorter one is done before anybody would read the bar.
constexpr int PollMs = 50;
constexpr int ShowAfterMs = 250;
constexpr int BarSteps = 1000;

} // namespace

QByteArray chart::csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') ||
        bytes.contains('\r')) {
        bytes.replace('"', "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

ChartExportWriter chart::pngWriter(const QImage &picture)
{
    return [picture](QIODevice &out, ChartExportProgress &) {
        QImageWriter writer(&out, "PNG");
        return writer.write(picture);
    };
}

ChartCsv::ChartCsv(const GraphWidget &chart, const QVector<QString> &names, Rows rows)
    : origin(chart.origin()), inView(rows == Rows::InView)
{
    // Inputs of one name share a graph: its points are written once.
    QSet<QString> taken;
    for (const QString &name : names) {
        if (taken.contains(name))
            continue;
        taken.insert(name);
        auto it = chart.graphList().constFind(name);
        if (it == chart.graphList().constEnd() || (inView && !it->visible))
            continue;
        Part part{chart::csvField(name), *it, {}, chart.viewBounds(name)};
        // Of the copy, whose ring stays as it is now.
        part.points =
            inView ? chart.viewedPoints(part.series) : part.series.points(part.series.added, 0);
        total += part.points.count;
        parts << part;
    }
}

bool ChartCsv::write(QIODevice &out, ChartExportProgress &progress) const
{
    QByteArray chunk("time_s,input,value\n");
    qint64 rowsInChunk = 0;
    for (const Part &part : parts) {
        const chart::RingPoints &p = part.points;
        const ChartView::Bounds &bounds = part.bounds;
        int from = 0;
        int to = p.count;
        if (inView && part.series.ascending) {
            from = chart::firstAtOrRight(p, float(bounds.minX - origin));
            to = chart::firstRightOf(p, float(bounds.maxX - origin));
        }
        for (int i = from; i < to; ++i) {
            const double x = origin + double(p.x(i));
            const float y = p.y(i);
            if (inView &&
                !(x >= bounds.minX && x <= bounds.maxX && y >= bounds.minY && y <= bounds.maxY))
                continue;
            chunk += QByteArray::number(x, 'f', 3);
            chunk += ',';
            chunk += part.field;
            chunk += ',';
            chunk += chart::shortestFloat(y).toLatin1();
            chunk += '\n';
            ++rowsInChunk;
            if (chunk.size() >= 1 << 16) {
                if (out.write(chunk) != chunk.size())
                    return false;
                chunk.resize(0);
                progress.advance(rowsInChunk);
                rowsInChunk = 0;
            }
        }
    }
    if (out.write(chunk) != chunk.size())
        return false;
    progress.advance(rowsInChunk);
    return true;
}

// A job, shared by the exporter and the worker that runs it.
struct ChartExport::Job
{
    QString path;
    ChartExportWriter writer;
    qint64 total = 0;
    QString label;
    ChartExportProgress progress;
    // Set by the worker last, after ok and error.
    std::atomic<bool> ended{false};
    bool ok = false;
    QString error;
    // The exporter went: nobody hears of the end but the log, once.
    std::atomic<bool> orphaned{false};
    std::atomic<bool> logged{false};
    void logOrphanedFailure()
    {
        if (!ok && !logged.exchange(true))
            qCWarning(lcExport).noquote()
                << QStringLiteral("The export to %1 failed: %2").arg(path, error);
    }
};

class ChartExport::Runnable : public QRunnable
{
public:
    explicit Runnable(std::shared_ptr<Job> job) : job(std::move(job)) {}
    void run() override;

private:
    std::shared_ptr<Job> job;
};

void ChartExport::Runnable::run()
{
    QString error;
    const bool ok = ChartExport::write(job->path, job->writer, job->progress, &error);
    // What the writer holds (a copy of the chart's points, a picture) goes here, not on the
    // chart's thread.
    job->writer = nullptr;
    job->ok = ok;
    job->error = error;
    // Against the exporter's destructor, which sets orphaned and then reads ended: one of
    // the two sees the other.
    job->ended.store(true);
    if (job->orphaned.load())
        job->logOrphanedFailure();
}

ChartExport::ChartExport(QObject *parent) : QObject(parent), pollTimer(new QTimer(this))
{
    pollTimer->setInterval(PollMs);
    connect(pollTimer, &QTimer::timeout, this, &ChartExport::poll);
}

ChartExport::~ChartExport()
{
    if (!running)
        return;
    running->orphaned.store(true);
    if (running->ended.load())
        running->logOrphanedFailure();
}

void ChartExport::setProgressBar(QProgressBar *progressBar)
{
    bar = progressBar;
    if (bar)
        bar->setVisible(false);
}

bool ChartExport::start(const QString &path, ChartExportWriter writer, qint64 total,
                        const QString &label)
{
    if (running)
        return false;
    auto job = std::make_shared<Job>();
    job->path = path;
    job->writer = std::move(writer);
    job->total = total;
    job->label = label;
    running = job;
    runningFor.start();
    pollTimer->start();
    QThreadPool::globalInstance()->start(new Runnable(std::move(job)));
    return true;
}

QString ChartExport::runningPath() const
{
    return running ? running->path : QString();
}

bool ChartExport::write(const QString &path, const ChartExportWriter &writer,
                        ChartExportProgress &progress, QString *error)
{
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && writer(file, progress) && file.commit();
    if (!ok) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
    }
    return ok;
}

void ChartExport::poll()
{
    if (!running)
        return;
    if (running->ended.load(std::memory_order_acquire)) {
        pollTimer->stop();
        if (bar)
            bar->setVisible(false);
        const std::shared_ptr<Job> job = std::move(running);
        running.reset();
        emit finished(job->path, job->ok, job->error);
        return;
    }
    if (!bar || runningFor.elapsed() < ShowAfterMs)
        return;
    if (running->total > 0) {
        bar->setRange(0, BarSteps);
        bar->setValue(
            int(std::min(running->progress.done(), running->total) * BarSteps / running->total));
    } else {
        // Of unknown length: a busy bar.
        bar->setRange(0, 0);
    }
    bar->setFormat(running->label);
    bar->setTextVisible(true);
    bar->setVisible(true);
}
