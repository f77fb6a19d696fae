#pragma once

#include "flowloader.h"
#include "rotatinglog.h"
#include "tracereader.h"

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

// Runs the demo of all three modules: the BCI server simulator, the brick simulator, qzplatform
// with both plug-ins and the demo flow (or a flow of the user's own), and visuals, each as a
// process of its own with its log in the work folder. It knows a part is up by what the part itself
// says (qzplatform's "listening" trace line, the simulators' listening lines), watches every part
// while the demo runs, and stops everything it started in one place, visuals first.
class DemoRunner : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString buildDir;  // holds bin/ and lib/
        QString sourceDir; // holds platform/flows/demo.json
        QString flowFile;  // a flow of the user's own to run instead; empty: the demo's
        QString workDir;   // the flow, the picture frames, the trace and the logs
        QString outDir;    // the headless run's screenshots
        quint16 port = 8080;
        bool headless = false;
        // Headless: start an X server of its own (Xvfb) for the run instead of using DISPLAY.
        bool ownDisplay = false;
        int seconds = 20;
    };

    explicit DemoRunner(const Options &options, QObject *parent = nullptr);
    ~DemoRunner() override;

    // Runs until visuals is closed, a part fails or stop() is called; headless, for the
    // options' seconds, then takes the screenshots and checks the run. Returns the exit status:
    // 0, 1 (a part failed, or the check), 77 (all passed but the BCI simulator could not run),
    // or the status given to stop() in a headless run.
    int run();
    // Ends the run from a signal handler's notifier: `status` is the run's status when
    // headless (an interactive run that is stopped ends normally); a later call changes
    // nothing. Everything started is stopped when the runner goes.
    void stop(int status);

    // Runs the event loop until ready() holds, `ms` have passed or (when `endsOnStop`) stop()
    // has been called; ready() is looked at on every progress(). Returns ready().
    bool waitFor(const std::function<bool()> &ready, int ms, bool endsOnStop = true);

    // Each program's output is kept as its first part, the newest LogPartsKept parts of
    // LogPartBytes and the current one (RotatingLog), however long the demo runs.
    static constexpr qint64 LogPartBytes = 4 * 1024 * 1024;
    static constexpr int LogPartsKept = 3;

Q_SIGNALS:
    // Something to look at: a part wrote, a part ended, or stop() was called.
    void progress();

private:
    // One program of the demo.
    struct Part
    {
        QString name;
        QProcess *process = nullptr;         // child of the runner
        QString log;                         // all it writes, or its standard output
        QString errors;                      // its standard error, when apart
        std::unique_ptr<RotatingLog> output; // what it writes goes there
        TraceReader reader;                  // its output as JSON lines
        QByteArray text;                     // the start of its output, for the announcement
        QList<QJsonObject> events;           // the start of its output, as JSON lines
        bool watched = true;                 // its end ends the demo
    };

    // The steps of a run, in order. Each says what went wrong and returns false when the run
    // cannot go on; run() also ends between two steps once stop() has been called.
    bool checkPrograms();
    bool prepareWork();
    bool startDisplay();
    bool startBci();
    bool startBrick();
    bool startPlatform();
    bool startVisuals();
    int runInteractive();
    int runHeadless();
    bool takeScreenshots();
    // visuals' own window and one for each chart and image window of the flow.
    int windowCount() const;
    // The status of a run that ends before its last step.
    int endStatus() const;

    // Reads the flow the run shows: the demo's, copied into the work folder once its picture
    // frames are made, or the user's own, left where it is (its files are relative to it).
    bool readFlow();
    bool makeFrames(const QJsonObject &json);

    // `output` gets what it writes, `errors` (if given) its standard error apart.
    Part &start(const QString &name, const QStringList &args, const QString &output,
                const QString &errors = QString());
    // The same for a program that is not ours, found in PATH.
    Part &startProgram(const QString &name, const QString &program, const QStringList &args,
                       const QString &output, const QString &errors);
    // Xvfb on a free display, which only the holders of the run's cookie may use; sets DISPLAY
    // and XAUTHORITY for the parts started after it. False (and said why) when it cannot run.
    bool startXvfb();
    bool running(const Part &part) const;
    // The first watched part that has ended, or null.
    const Part *ended() const;
    void reportEnded(const Part &part) const;
    void stopAll();
    void stopParts(const QList<Part *> &which);
    QString bin(const QString &program) const;

    Options options;
    QList<Part *> parts;             // owned; in the order started
    Part *display = nullptr;         // in parts; the X server of a headless run, stopped last
    Part *bcisim = nullptr;          // in parts
    Part *ev3sim = nullptr;          // in parts
    Part *platform = nullptr;        // in parts
    Part *visuals = nullptr;         // in parts
    QProcessEnvironment environment; // of every part
    QString flowPath;                // the flow qzplatform runs
    Flow flow;                       // as loaded from flowPath
    bool bci = false;                // the BCI simulator runs
    int port = -1;                   // where qzplatform listens
    int stopStatus = -1;
};
