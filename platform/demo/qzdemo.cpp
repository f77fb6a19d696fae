// qzdemo: runs the demo of all three modules (see usage below and the README).
#include "democheck.h"
#include "demorunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char usage[] =
    R"(Runs the demo of all three modules: qzplatform hosting ev3module and bcimodule with
the flow platform/flows/demo.json, the brick simulator, the BCI server simulator and visuals.

  qzdemo [--port N] [--work DIR]
      until visuals is closed or Ctrl+C is pressed
  qzdemo --headless [SECONDS] [--out DIR] [--on-display] [--port N] [--work DIR]
      runs SECONDS (default 20) under an Xvfb of its own, saves a screenshot of every window
      into DIR (default WORK/screenshots; --out docs/screenshots renews the README's
      pictures), then checks the trace: exit 0 when values went along every wire, 1 when not,
      77 when everything else passed but the BCI simulator could not run (port 336).
      SIGTERM, SIGINT or SIGHUP stop every part and the X server; exit 143, 130 or 129 (the
      first signal's; one that comes while the parts stop changes nothing).
  qzdemo --check DIR [--no-bci]
      only the check, of the run whose files are in DIR.

--on-display: use the X display in DISPLAY (the test suite's Xvfb) instead of a new one.
--port: the platform's port (default 8080; 0 takes a free one). --work: where the flow, the
picture frames, the trace and the logs go (default BUILD_DIR/demo); kept after the run.
)";

int signalPipe[2] = {-1, -1};

// The signal's number goes through the pipe, so that one coming soon after cannot stand in for
// the first.
void onSignal(int number)
{
    const char byte = char(number);
    const ssize_t written = ::write(signalPipe[0], &byte, 1);
    Q_UNUSED(written)
}

int badUsage()
{
    std::fputs(usage, stderr);
    return 2;
}

bool isNumber(const QString &text)
{
    bool ok = false;
    text.toUInt(&ok);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString buildDir = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..");

    DemoRunner::Options options;
    options.buildDir = buildDir;
    options.sourceDir = QStringLiteral(QZ_SOURCE_DIR);
    options.workDir = buildDir + QStringLiteral("/demo");
    bool onDisplay = false;
    QString checkDir;
    bool noBci = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == QLatin1String("--headless")) {
            options.headless = true;
            if (hasValue && isNumber(args[i + 1]))
                options.seconds = args[++i].toInt();
        } else if (a == QLatin1String("--out") && hasValue) {
            options.outDir = args[++i];
        } else if (a == QLatin1String("--on-display")) {
            onDisplay = true;
        } else if (a == QLatin1String("--port") && hasValue && isNumber(args[i + 1]) &&
                   args[i + 1].toUInt() <= 65535) {
            options.port = quint16(args[++i].toUInt());
        } else if (a == QLatin1String("--work") && hasValue) {
            options.workDir = args[++i];
        } else if (a == QLatin1String("--check") && hasValue) {
            checkDir = args[++i];
        } else if (a == QLatin1String("--no-bci")) {
            noBci = true;
        } else {
            return badUsage();
        }
    }

    if (!checkDir.isEmpty()) {
        const DemoCheck::Result result = DemoCheck::checkFolder(checkDir, noBci);
        for (const QString &line : result.lines)
            std::fprintf(stdout, "%s\n", qPrintable(line));
        return result.status;
    }
    if (options.headless && options.seconds < 5) {
        std::fputs("qzdemo: run at least 5 seconds\n", stderr);
        return 2;
    }
    // The run's wait is one timer of milliseconds in an int.
    constexpr int MaxSeconds = std::numeric_limits<int>::max() / 1000;
    if (options.headless && options.seconds > MaxSeconds) {
        std::fprintf(stderr, "qzdemo: run at most %d seconds (24 days)\n", MaxSeconds);
        return 2;
    }
    options.workDir = QDir(options.workDir).absolutePath();
    if (options.outDir.isEmpty())
        options.outDir = options.workDir + QStringLiteral("/screenshots");
    options.outDir = QDir(options.outDir).absolutePath();

    // A headless run starts an X server of its own and stops it at the end, so that this one
    // process is all that a signal has to reach.
    options.ownDisplay = options.headless && !onDisplay;

    DemoRunner runner(options);
    // Ctrl+C, SIGTERM and SIGHUP end the run through the runner, which stops what it started;
    // a headless run then exits with 128 + the signal's number.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &runner, [&runner] {
            char byte = 0;
            if (::read(signalPipe[1], &byte, 1) == 1)
                runner.stop(128 + byte);
        });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    }
    return runner.run();
}
