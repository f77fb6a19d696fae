#pragma once

#include "chartstore.h"
#include "chartview.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class GraphWidget;
class QIODevice;
class QProgressBar;
class QTimer;

// How far the writing of a file got; shared by the thread that writes and the one that shows
// it.
class ChartExportProgress
{
public:
    void advance(qint64 units) { doneUnits.fetch_add(units, std::memory_order_relaxed); }
    qint64 done() const { return doneUnits.load(std::memory_order_relaxed); }

private:
    std::atomic<qint64> doneUnits{0};
};

// Writes a file's bytes to out, advancing progress as it goes; false when out refused them.
// May run on any thread: it holds what it writes.
using ChartExportWriter = std::function<bool(QIODevice &out, ChartExportProgress &progress)>;

// The points of a CSV export, taken from the chart at once. Each series is a copy that shares
// its ring with the chart until the chart next writes that ring, so taking them costs next to
// nothing, and writing them may run on another thread while points keep arriving.
class ChartCsv
{
public:
    enum class Rows { Everything, InView };
    // On the chart's thread: every stored point of the graphs called names (a name given twice
    // is written once), or those in view: of the visible graphs, within the view's bounds.
    ChartCsv(const GraphWidget &chart, const QVector<QString> &names, Rows rows);
    // The rows to write (in view: at most).
    qint64 rows() const { return total; }
    // UTF-8 rows "time_s,input,value" under that header, oldest first, graph by graph; one
    // unit of progress a row.
    bool write(QIODevice &out, ChartExportProgress &progress) const;

private:
    struct Part
    {
        QByteArray field; // the graph's name as a CSV field
        ChartSeries series;
        chart::RingPoints points; // within series' ring, as the export sees it
        ChartView::Bounds bounds; // in view: where its points are
    };
    QVector<Part> parts;
    double origin = 0;
    bool inView = false;
    qint64 total = 0;
};

namespace chart {
// A CSV field: quoted when it holds a separator, a quote or a line break.
QByteArray csvField(const QString &text);
// Writes picture as PNG, as QImage::save does.
ChartExportWriter pngWriter(const QImage &picture);
} // namespace chart

// Writes files off the chart's thread, one at a time, each whole or not at all, and shows in a
// progress bar how far one got once it takes a while. A job outlives its exporter: its file
// is still written, and a failure then only logged.
class ChartExport : public QObject
{
    Q_OBJECT

public:
    explicit ChartExport(QObject *parent = nullptr);
    ~ChartExport() override;

    // Where progress shows: hidden but while a job runs for longer than a glance.
    void setProgressBar(QProgressBar *bar);
    // Starts writing path on a worker thread; false while another job runs. total counts the
    // writer's units of progress (0: unknown); label is the bar's text format ("%p%": the
    // percentage).
    bool start(const QString &path, ChartExportWriter writer, qint64 total, const QString &label);
    bool isBusy() const { return bool(running); }
    // The file being written; empty when idle.
    QString runningPath() const;
    // Writes path on the calling thread; false with the reason in *error.
    static bool write(const QString &path, const ChartExportWriter &writer,
                      ChartExportProgress &progress, QString *error);

Q_SIGNALS:
    // A job ended, on this object's thread; error says why it failed.
    void finished(const QString &path, bool ok, const QString &error);

private:
    struct Job;
    class Runnable;
    // Follows the running job: its progress, its end.
    void poll();

    std::shared_ptr<Job> running; // shared with the worker while it writes
    QTimer *pollTimer = nullptr;  // child
    QPointer<QProgressBar> bar;   // not owned: a widget of the chart's window
    QElapsedTimer runningFor;
};
