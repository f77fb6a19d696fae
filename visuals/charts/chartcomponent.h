#pragma once

#include "chartexport.h"
#include "componentbase.h"
#include "graphwidget.h"

#include <QPointer>
#include <QString>
#include <QVector>

class ChartOverview;
class QCheckBox;
class QMenu;
class QProgressBar;
class QPushButton;

// The "Chart" component: plots the values of its one to ten inputs over a scrolling time
// window in a GraphWidget of its own window, with controls for lines, points, clearing,
// the first graph's colour and another input, and a context menu for every input's colour,
// pausing, returning from a look back, the whole history, steps, lanes, autoscale and saving
// the picture or the data. While not live, an overview strip under the chart shows the whole
// history and the view's place in it.
class ChartComponent : public ComponentBase
{
    Q_OBJECT

public:
    explicit ChartComponent(QObject *parent = nullptr);
    ~ChartComponent() override;

    void onCreate() override;
    void onDestroy() override;
    void objectReceiveEvent(QString name) override;
    void objectChangeEvent(QString name) override;

    // Appends graph input i = count with its objects "value" + i and "name" + i.
    void addGraph();
    // Drops the last graph input and its objects.
    void removeGraph();
    // Scrolls the x range to the last timeWindow seconds and schedules a repaint.
    void updateGraph();

    GraphWidget *chart() const { return graphWidget; }
    QWidget *chartWindow() const { return window; }

    // The chart's context menu, filled afresh for the current inputs; null before onCreate.
    QMenu *contextMenu();
    // Stops the view (values keep being stored) or jumps back to the newest window.
    void setPaused(bool paused);
    bool isPaused() const;
    // From a paused view or a look back to the newest window.
    void returnToLive();
    // The chart as PNG at its current size, on the window's background; false when the file
    // cannot be written.
    bool savePicture(const QString &path);
    // Which points a CSV export writes.
    using CsvRows = ChartCsv::Rows;
    // Every stored point of every input (or those in view: of the visible inputs, within the
    // view's bounds) as UTF-8 CSV rows "time_s,input,value" under that header, oldest first,
    // input by input; false when the file cannot be written.
    bool exportCsv(const QString &path, CsvRows rows = CsvRows::Everything);
    // The same two, written on a worker thread from the picture or the points as they are
    // now, while values keep arriving; false while another export runs. exporter() tells when
    // the file is written; a failure is logged and shown over the window.
    bool startPictureSave(const QString &path);
    bool startCsvExport(const QString &path, CsvRows rows = CsvRows::Everything);
    ChartExport *exporter() const { return exports; }
    // The colour a new input i starts with.
    static QColor defaultColor(int i);

private:
    // Index of the input called name, or -1.
    int inputIndex(const QString &name) const;
    // "Добавить график" adds inputs only up to the maximum of "channels".
    void updateAddButton();
    // Opens the colour dialog for input i and applies what it answers.
    void chooseColor(int i);
    void askPicturePath();
    void askCsvPath(CsvRows rows);
    // The chart at its current size on the window's background, as the screen shows it.
    QImage picture() const;
    // Reports an export that failed.
    void exportFinished(const QString &path, bool ok, const QString &error);
    // The window title says whether the chart is live, paused or looking back; back to live,
    // the view scrolls to the newest window.
    void viewChanged();
    // The window title names the inputs and the program, then the view when not live.
    void updateTitle();

    QVector<float> values;
    int channels = 1;
    float timeWindow = 10.0f;
    QVector<QString> names;
    quint32 startTime = 0;
    float currentX = 0.0f;
    bool enableLines = true;
    bool enablePoints = true;
    bool steps = false;
    bool lanes = false;
    QPointer<QWidget> window;          // owned; deleted later in onDestroy
    QPointer<GraphWidget> graphWidget; // child of window
    QCheckBox *pointsBox = nullptr;    // child of window
    QCheckBox *linesBox = nullptr;     // child of window
    QPushButton *addButton = nullptr;  // child of window
    QMenu *menu = nullptr;             // child of window
    QProgressBar *exportBar = nullptr; // child of window
    ChartExport *exports = nullptr;    // child of this
    // What the running export writes, for its failure's messages.
    bool exportingPicture = false;
    ChartOverview *overview = nullptr; // child of window; shown while not live
    // "value" + i for each input, so that a received name is matched without building names.
    QVector<QString> valueNames;
    // The bound objects "value" + i, for their receive times.
    QVector<ObjectInfo *> valueObjects; // owned by the framework; removed in removeGraph
    // Per input: the last value received was not finite (logged once per run of them).
    QVector<bool> nonFiniteRun;
};
