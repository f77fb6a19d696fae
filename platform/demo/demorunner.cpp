#include "demorunner.h"

#include "demobrick.h"
#include "democheck.h"
#include "qtcompat.h"

#include <QDataStream>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <limits>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// A child in a process group of its own: Ctrl+C in the terminal reaches the runner alone,
// which then stops the parts in its own order. A runner that is killed outright cannot stop
// them: the kernel sends them SIGTERM when it goes (Linux), unless it went before the child
// asked for that.
class PartProcess : public qz::ChildSetupProcess
{
public:
    using ChildSetupProcess::ChildSetupProcess;

protected:
    void setupChild() override
    {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != runner)
            ::_exit(127);
#endif
    }

private:
    const pid_t runner = ::getpid();
};

void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

void complain(const QString &text)
{
    std::fprintf(stderr, "qzdemo: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The last lines of a log, from its newest parts.
QStringList lastLines(const QString &path, int n)
{
    QStringList lines;
    QStringList files = RotatingLog::files(path);
    while (lines.size() < n && !files.isEmpty()) {
        QFile file(files.takeLast());
        if (!file.open(QIODevice::ReadOnly))
            break;
        QStringList more = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        while (!more.isEmpty() && more.last().isEmpty())
            more.removeLast();
        lines = more + lines;
    }
    return lines.mid(qMax(0, lines.size() - n));
}

} // namespace

DemoRunner::DemoRunner(const Options &options, QObject *parent)
    : QObject(parent), options(options), environment(QProcessEnvironment::systemEnvironment())
{
    // The brick simulator answers on loopback only, so the link looks there too; and over
    // Wi-Fi only, so that a brick on this machine's USB gets none of the demo's commands.
    environment.insert(QStringLiteral("EV3_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("EV3_LINK"), QStringLiteral("wifi"));
}

DemoRunner::~DemoRunner()
{
    stopAll();
    qDeleteAll(parts);
}

QString DemoRunner::bin(const QString &program) const
{
    return options.buildDir + QStringLiteral("/bin/") + program;
}

DemoRunner::Part &DemoRunner::start(const QString &name, const QStringList &args,
                                    const QString &output, const QString &errors)
{
    return startProgram(name, bin(name), args, output, errors);
}

DemoRunner::Part &DemoRunner::startProgram(const QString &name, const QString &program,
                                           const QStringList &args, const QString &output,
                                           const QString &errors)
{
    auto *part = new Part;
    part->name = name;
    part->log = output;
    part->errors = errors;
    part->process = new PartProcess(this);
    parts.append(part);
    QProcess *p = part->process;
    p->setProcessEnvironment(environment);
    if (errors.isEmpty()) {
        p->setProcessChannelMode(QProcess::MergedChannels);
    } else {
        p->setStandardErrorFile(errors);
    }
    // Error lines of a part that is dropped stay in the log's first part, for the check.
    part->output = std::make_unique<RotatingLog>(output, LogPartBytes, LogPartsKept,
                                                 QByteArrayList{"\"event\":\"error\""});
    if (!part->output->open())
        complain(QStringLiteral("cannot write %1").arg(output));
    connect(p, &QProcess::readyReadStandardOutput, this, [this, part] {
        const QByteArray bytes = part->process->readAllStandardOutput();
        part->output->write(bytes);
        // Only the start is looked at; the rest goes straight to the file.
        if (part->text.size() < 64 * 1024) {
            part->text += bytes;
            part->events += part->reader.feed(bytes);
        }
        Q_EMIT progress();
    });
    connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &DemoRunner::progress);
    connect(p, &QProcess::errorOccurred, this, &DemoRunner::progress);
    p->start(program, args);
    return *part;
}

bool DemoRunner::startXvfb()
{
    // An authority file with one cookie for any display (family "wild", no number), so that it
    // can be written before Xvfb has picked its display: the server takes every cookie of the
    // file, and a client matches the wild entry on any display.
    QByteArray cookie(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(cookie.data()),
                                          cookie.size() / 4);
    QByteArray entry;
    QDataStream stream(&entry, QIODevice::WriteOnly);      // big-endian, as the file wants
    stream << quint16(0xffff) << quint16(0) << quint16(0); // family wild, no address, no number
    stream << quint16(18);
    stream.writeRawData("MIT-MAGIC-COOKIE-1", 18);
    stream << quint16(cookie.size());
    stream.writeRawData(cookie.constData(), cookie.size());
    const QString authority = QDir(options.workDir).filePath(QStringLiteral("xauthority"));
    QFile file(authority);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(entry) != entry.size() || !file.flush()) {
        complain(QStringLiteral("cannot write %1").arg(authority));
        return false;
    }
    file.close();

    // -displayfd 1: Xvfb takes the first free display and writes its number to standard output
    // once it takes connections.
    const QDir work(options.workDir);
    display = &startProgram(
        QStringLiteral("Xvfb"), QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-auth"), authority,
         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("1600x1300x24")},
        work.filePath(QStringLiteral("xvfb.out")), work.filePath(QStringLiteral("xvfb.log")));
    const auto number = [this] { return QString::fromLatin1(display->text.trimmed()); };
    waitFor([&] { return display->text.contains('\n') || !running(*display); }, 10000);
    if (!display->text.contains('\n')) {
        if (stopStatus < 0) {
            if (display->process->error() == QProcess::FailedToStart)
                complain(QStringLiteral("Xvfb cannot run (%1); it comes with the package xvfb")
                             .arg(display->process->errorString()));
            else
                reportEnded(*display);
        }
        return false;
    }
    environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number());
    // The parts show on that display, whatever platform the runner itself was told to use.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XAUTHORITY"), authority);
    say(QStringLiteral("Xvfb is running on display :%1").arg(number()));
    return true;
}

bool DemoRunner::running(const Part &part) const
{
    return part.process->state() != QProcess::NotRunning;
}

bool DemoRunner::waitFor(const std::function<bool()> &ready, int ms, bool endsOnStop)
{
    if (ready())
        return true;
    if (endsOnStop && stopStatus >= 0)
        return false;
    // One loop and one deadline for the whole wait: the condition is looked at on every bit of
    // progress inside the loop. (A single-shot timer per pass would live on until its whole
    // time is up, and a long demo makes thousands of passes an hour.)
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &DemoRunner::progress, &loop, [&] {
        if ((endsOnStop && stopStatus >= 0) || ready())
            loop.quit();
    });
    deadline.start(ms);
    loop.exec();
    return ready();
}

const DemoRunner::Part *DemoRunner::ended() const
{
    for (const Part *p : parts)
        if (p->watched && !running(*p))
            return p;
    return nullptr;
}

void DemoRunner::reportEnded(const Part &part) const
{
    // Its errors say why, when it wrote any.
    const QString log =
        part.errors.isEmpty() || QFileInfo(part.errors).size() == 0 ? part.log : part.errors;
    complain(QStringLiteral("%1 has stopped; the end of %2:").arg(part.name, log));
    for (const QString &line : lastLines(log, 5))
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

void DemoRunner::stop(int status)
{
    if (stopStatus < 0)
        stopStatus = status;
    Q_EMIT progress();
}

void DemoRunner::stopAll()
{
    // The X server last, so that visuals does not see its display go first.
    QList<Part *> programs = parts;
    programs.removeOne(display);
    stopParts(programs);
    if (display)
        stopParts({display});
}

void DemoRunner::stopParts(const QList<Part *> &which)
{
    // Last started first: visuals' module leaves before the platform goes.
    for (int i = which.size() - 1; i >= 0; --i)
        if (running(*which[i]))
            which[i]->process->terminate();
    const auto allEnded = [&which, this] {
        for (const Part *p : which)
            if (running(*p))
                return false;
        return true;
    };
    // Their time to end is not cut short by another signal.
    waitFor(allEnded, 3000, false);
    for (Part *p : which) {
        if (running(*p)) {
            p->process->kill();
            p->process->waitForFinished(1000);
        }
    }
}

int DemoRunner::run()
{
    using Step = bool (DemoRunner::*)();
    static const Step steps[] = {&DemoRunner::checkPrograms, &DemoRunner::prepareWork,
                                 &DemoRunner::startDisplay,  &DemoRunner::startBci,
                                 &DemoRunner::startBrick,    &DemoRunner::startPlatform,
                                 &DemoRunner::startVisuals};
    for (const Step step : steps)
        if (stopStatus >= 0 || !(this->*step)())
            return endStatus();
    return options.headless ? runHeadless() : runInteractive();
}

int DemoRunner::endStatus() const
{
    // An interactive run that is told to stop ends normally.
    if (stopStatus >= 0)
        return options.headless ? stopStatus : 0;
    return 1;
}

bool DemoRunner::checkPrograms()
{
    QStringList needed{"qzplatform", "ev3sim", "bcisim", "visuals", "qzframes"};
    // qzshot (built only with the xcb headers) arranges the windows and takes the headless
    // run's screenshots.
    if (options.headless)
        needed << QStringLiteral("qzshot");
    for (const QString &program : qAsConst(needed)) {
        if (!QFileInfo(bin(program)).isExecutable()) {
            complain(QStringLiteral("%1 is missing; build first").arg(bin(program)));
            return false;
        }
    }
    return true;
}

bool DemoRunner::prepareWork()
{
    QDir work(options.workDir);
    if (!work.mkpath(QStringLiteral("."))) {
        complain(QStringLiteral("cannot make %1").arg(options.workDir));
        return false;
    }
    // Only what an earlier run left, in case the folder given holds anything else.
    QDir(work.filePath(QStringLiteral("frames"))).removeRecursively();
    for (const char *file :
         {"demo.json", "flow.json", "trace.jsonl", "bcisim.log", "ev3sim.log", "ev3sim.err",
          "qzplatform.log", "visuals.log", "qzshot.log", "xauthority", "xvfb.out", "xvfb.log"}) {
        const QStringList parts = RotatingLog::files(work.filePath(QLatin1String(file)));
        for (const QString &part : parts)
            // The flow to run may be an earlier run's copy.
            if (QFileInfo(part).absoluteFilePath() != options.flowFile)
                QFile::remove(part);
    }
    return readFlow();
}

bool DemoRunner::readFlow()
{
    const QDir work(options.workDir);
    const bool own = !options.flowFile.isEmpty();
    const QString source =
        own ? options.flowFile : options.sourceDir + QStringLiteral("/platform/flows/demo.json");
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        complain(QStringLiteral("cannot read the flow %1: %2").arg(source, file.errorString()));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // The check reads the run's copy: "demo.json" for the demo's flow, "flow.json" for another.
    const QString copy =
        work.filePath(own ? QStringLiteral("flow.json") : QStringLiteral("demo.json"));
    QFile out(copy);
    const bool inPlace = QFileInfo(copy).absoluteFilePath() == QFileInfo(source).absoluteFilePath();
    if (!inPlace && (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                     out.write(bytes) != bytes.size() || !out.flush())) {
        complain(QStringLiteral("cannot write %1: %2").arg(copy, out.errorString()));
        return false;
    }
    out.close();
    // The demo's flow runs from its copy, beside the picture frames it names; the user's own
    // runs where it is, beside the files it names.
    flowPath = own ? source : copy;
    if (!own && !makeFrames(QJsonDocument::fromJson(bytes).object()))
        return false;
    QList<FlowError> errors;
    if (!FlowLoader::load(flowPath, flow, errors)) {
        for (const FlowError &e : qAsConst(errors))
            complain(e.text());
        return false;
    }
    return true;
}

bool DemoRunner::makeFrames(const QJsonObject &json)
{
    const QDir work(options.workDir);
    int frames = 0;
    for (const QJsonValue &v : json.value(QLatin1String("injections")).toArray())
        if (v.toObject().value(QLatin1String("to")).toString() == QLatin1String("camera.image"))
            frames += v.toObject().value(QLatin1String("files")).toArray().size();
    PartProcess qzframes; // like the parts: Ctrl+C reaches the runner alone
    qzframes.setStandardOutputFile(QProcess::nullDevice());
    qzframes.start(bin(QStringLiteral("qzframes")),
                   {QStringLiteral("--out"), work.filePath(QStringLiteral("frames")),
                    QStringLiteral("--count"), QString::number(frames), QStringLiteral("--size"),
                    QStringLiteral("480x270")});
    if (!qzframes.waitForFinished(60000) || qzframes.exitStatus() != QProcess::NormalExit ||
        qzframes.exitCode() != 0) {
        complain(QStringLiteral("qzframes could not make the picture frames"));
        return false;
    }
    return true;
}

bool DemoRunner::startDisplay()
{
    return !options.ownDisplay || startXvfb();
}

bool DemoRunner::startBci()
{
    const QDir work(options.workDir);
    say(QStringLiteral("Starting the BCI server simulator on 127.0.0.1:336"));
    bcisim = &start(QStringLiteral("bcisim"), {}, work.filePath(QStringLiteral("bcisim.log")));
    bci = waitFor([&] { return bcisim->text.contains("listening") || !running(*bcisim); }, 2000) &&
          running(*bcisim);
    if (bci)
        return true;
    // A BCI simulator that cannot run is no failure of the rest.
    bcisim->watched = false;
    if (stopStatus >= 0)
        return true;
    if (::geteuid() != 0)
        say(QStringLiteral("Port 336 needs root, so the BCI simulator is not running (once: "
                           "sudo setcap cap_net_bind_service=+ep %1); the rest runs.")
                .arg(bin(QStringLiteral("bcisim"))));
    else
        say(QStringLiteral("The BCI simulator is not running (%1); the rest runs.")
                .arg(lastLines(bcisim->log, 1).value(0)));
    return true;
}

bool DemoRunner::startBrick()
{
    const QDir work(options.workDir);
    say(QStringLiteral("Starting the brick simulator (UDP 3015, TCP 5555)"));
    // The devices the flow reads and drives, on the ports it names.
    const DemoBrick::Arguments brick = DemoBrick::forFlow(flow);
    for (const QString &warning : brick.warnings)
        say(QStringLiteral("Brick simulator: ") + warning);
    ev3sim = &start(QStringLiteral("ev3sim"), brick.arguments,
                    work.filePath(QStringLiteral("ev3sim.log")),
                    work.filePath(QStringLiteral("ev3sim.err")));
    const auto brickListens = [&] {
        for (const QJsonObject &e : qAsConst(ev3sim->events))
            if (e.value(QLatin1String("event")).toString() == QLatin1String("connection") &&
                e.value(QLatin1String("state")).toString() == QLatin1String("listening"))
                return true;
        return false;
    };
    if (!waitFor([&] { return brickListens() || !running(*ev3sim); }, 5000)) {
        if (stopStatus < 0)
            complain(QStringLiteral("the brick simulator did not say it listens"));
        return false;
    }
    if (!running(*ev3sim)) {
        reportEnded(*ev3sim);
        return false;
    }
    return true;
}

bool DemoRunner::startPlatform()
{
    const QDir work(options.workDir);
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(options.port),
                     QStringLiteral("--plugin-dir"), options.buildDir + QStringLiteral("/lib"),
                     QStringLiteral("--flow"), flowPath,
                     // A chart declares its inputs "value1"... only once its window is up and
                     // its "channels" setting has come; on a busy machine with software GL that
                     // can take more than a second.
                     QStringLiteral("--check-after"), QStringLiteral("5000"),
                     QStringLiteral("--trace")};
    // The plug-ins of the modules a flow of the user's own names and does not load itself.
    const QPair<const char *, const char *> plugins[] = {{"Ev3LegoModule", "ev3module"},
                                                         {"qzTaliom", "bcimodule"}};
    for (const auto &plugin : plugins) {
        bool used = false;
        for (const FlowInstance &instance : qAsConst(flow.instances))
            used = used || instance.module == QLatin1String(plugin.first);
        bool loaded = false;
        for (const QString &named : qAsConst(flow.plugins))
            loaded = loaded || QFileInfo(named).fileName().contains(QLatin1String(plugin.second));
        if (used && !loaded)
            args << QStringLiteral("--plugin") << QLatin1String(plugin.second);
    }
    platform =
        &start(QStringLiteral("qzplatform"), args, work.filePath(QStringLiteral("trace.jsonl")),
               work.filePath(QStringLiteral("qzplatform.log")));
    // The trace's first line says where it listens.
    const auto listening = [&] {
        const QJsonObject first = platform->events.value(0);
        return first.value(QLatin1String("event")).toString() == QLatin1String("listening")
                   ? first.value(QLatin1String("port")).toInt()
                   : -1;
    };
    waitFor([&] { return listening() >= 0 || !running(*platform); }, 5000);
    port = listening();
    if (port < 0) {
        if (stopStatus < 0) {
            complain(QStringLiteral("qzplatform did not start:"));
            for (const QString &line : lastLines(platform->errors, 5))
                std::fprintf(stderr, "%s\n", qPrintable(line));
        }
        return false;
    }
    say(QStringLiteral("qzplatform is listening on 127.0.0.1:%1; trace and logs in %2")
            .arg(port)
            .arg(options.workDir));
    return true;
}

bool DemoRunner::startVisuals()
{
    const QDir work(options.workDir);
    say(QStringLiteral("Starting visuals; its windows open once the flow's charts and image "
                       "windows are created"));
    visuals = &start(QStringLiteral("visuals"),
                     {QStringLiteral("--ip"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                      QString::number(port)},
                     work.filePath(QStringLiteral("visuals.log")));
    return true;
}

int DemoRunner::windowCount() const
{
    int windows = 1; // visuals' own window
    for (const FlowInstance &instance : flow.instances)
        windows += instance.module == QLatin1String("GraphModule") &&
                   (instance.type == QLatin1String("Chart") ||
                    instance.type == QLatin1String("ImageWindow"));
    return windows;
}

int DemoRunner::runInteractive()
{
    say(QStringLiteral("Close the visuals window or press Ctrl+C to stop."));
    // Best effort: the windows open on top of each other; tile them over the screen.
    if (QFileInfo(bin(QStringLiteral("qzshot"))).isExecutable()) {
        Part &layout = start(QStringLiteral("qzshot"),
                             {QStringLiteral("--layout-only"), QStringLiteral("--pid"),
                              QString::number(visuals->process->processId()),
                              QStringLiteral("--windows"), QString::number(windowCount()),
                              QStringLiteral("--timeout"), QStringLiteral("15000")},
                             QDir(options.workDir).filePath(QStringLiteral("qzshot.log")));
        layout.watched = false;
    }
    waitFor([&] { return ended() != nullptr; }, std::numeric_limits<int>::max());
    if (stopStatus >= 0)
        return 0;
    const Part *gone = ended();
    // Closing visuals is the normal end, and so is qzplatform ending by itself.
    if (gone == visuals ||
        (gone == platform && platform->process->exitStatus() == QProcess::NormalExit &&
         platform->process->exitCode() == 0))
        return 0;
    reportEnded(*gone);
    return 1;
}

int DemoRunner::runHeadless()
{
    waitFor([&] { return ended() != nullptr; }, options.seconds * 1000);
    if (stopStatus >= 0)
        return stopStatus;
    if (const Part *gone = ended()) {
        reportEnded(*gone);
        return 1;
    }
    const bool shots = takeScreenshots();

    // Stopped before the check, so that the trace is complete and ends with "stopped".
    visuals->process->terminate();
    waitFor([&] { return !running(*visuals); }, 500);
    platform->process->terminate();
    waitFor([&] { return !running(*platform); }, 10000);
    if (stopStatus >= 0)
        return stopStatus;
    const DemoCheck::Result check = DemoCheck::checkFolder(options.workDir, !bci);
    for (const QString &line : check.lines)
        say(line);
    if (!shots) {
        say(QStringLiteral("FAILED: the screenshots"));
        return 1;
    }
    return check.status;
}

bool DemoRunner::takeScreenshots()
{
    QDir out(options.outDir);
    out.mkpath(QStringLiteral("."));
    for (const QString &old :
         out.entryList({QStringLiteral("window-*.png"), QStringLiteral("screen.png")}, QDir::Files))
        out.remove(old);
    PartProcess shot; // like the parts: Ctrl+C reaches the runner alone
    shot.setProcessEnvironment(environment);
    shot.setProcessChannelMode(QProcess::ForwardedChannels);
    shot.start(bin(QStringLiteral("qzshot")),
               {QStringLiteral("--out"), options.outDir, QStringLiteral("--windows"),
                QString::number(windowCount()), QStringLiteral("--timeout"), QStringLiteral("5000"),
                QStringLiteral("--tile"), QStringLiteral("--pid"),
                QString::number(visuals->process->processId())});
    return shot.waitForFinished(30000) && shot.exitStatus() == QProcess::NormalExit &&
           shot.exitCode() == 0;
}
