// qzdemo: runs the demo of all three modules, or a flow of the user's own (see --help and the
// README).
#include "democheck.h"
#include "demorunner.h"
#include "signalbridge.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <limits>

namespace {

int badValue(const QString &text)
{
    std::fprintf(stderr, "qzdemo: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzdemo"));
    const QString buildDir = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the demo of all three modules: qzplatform hosting ev3module and bcimodule with the "
        "flow platform/flows/demo.json (or the flow of --flow), the brick simulator, the BCI "
        "server simulator and visuals, until visuals is closed or Ctrl+C is pressed.\n"
        "With --headless it runs SECONDS (default 20) under an Xvfb of its own, saves a "
        "screenshot of every window, then checks the trace. Exit status: 0 when the check "
        "passed, 1 when it failed, a part failed or an option is bad, 77 when everything else "
        "passed but the BCI simulator could not run (port 336); SIGTERM, SIGINT or SIGHUP stop "
        "every part and the X server and end a headless run with 143, 130 or 129 (the first "
        "signal's)."));
    parser.addHelpOption();
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("Run SECONDS under an Xvfb of its own, take the screenshots, check the "
                       "run."));
    const QCommandLineOption flowOption(
        QStringLiteral("flow"),
        QStringLiteral("Run this flow instead of the demo's, with the simulators and visuals; "
                       "the brick simulator gets the devices its EV3 instances name."),
        QStringLiteral("FILE"));
    const QCommandLineOption outOption(
        QStringLiteral("out"),
        QStringLiteral("Where a headless run saves its screenshots (default WORK/screenshots; "
                       "docs/screenshots renews the README's pictures)."),
        QStringLiteral("DIR"));
    const QCommandLineOption onDisplayOption(
        QStringLiteral("on-display"),
        QStringLiteral("Headless on the X display in DISPLAY (the test suite's Xvfb) instead of "
                       "a new one."));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("The platform's port (default 8080; 0 takes a free one)."),
        QStringLiteral("N"), QStringLiteral("8080"));
    const QCommandLineOption workOption(
        QStringLiteral("work"),
        QStringLiteral("Where the flow, the picture frames, the trace and the logs go (default "
                       "BUILD_DIR/demo); kept after the run."),
        QStringLiteral("DIR"), buildDir + QStringLiteral("/demo"));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("Only check the finished run whose files are in DIR."),
        QStringLiteral("DIR"));
    const QCommandLineOption noBciOption(
        QStringLiteral("no-bci"), QStringLiteral("With --check: the run had no BCI simulator."));
    parser.addOptions({headlessOption, flowOption, outOption, onDisplayOption, portOption,
                       workOption, checkOption, noBciOption});
    parser.addPositionalArgument(QStringLiteral("seconds"),
                                 QStringLiteral("With --headless, how long to run (default 20)."),
                                 QStringLiteral("[SECONDS]"));
    parser.process(app);

    if (parser.isSet(checkOption)) {
        const DemoCheck::Result result =
            DemoCheck::checkFolder(parser.value(checkOption), parser.isSet(noBciOption));
        for (const QString &line : result.lines)
            std::fprintf(stdout, "%s\n", qPrintable(line));
        return result.status;
    }

    DemoRunner::Options options;
    options.buildDir = buildDir;
    options.sourceDir = QStringLiteral(QZ_SOURCE_DIR);
    options.headless = parser.isSet(headlessOption);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1 || (!positional.isEmpty() && !options.headless))
        return badValue(QStringLiteral("only a headless run takes SECONDS; see --help"));
    if (!positional.isEmpty()) {
        bool ok = false;
        const uint seconds = positional.first().toUInt(&ok);
        // The run's wait is one timer of milliseconds in an int.
        constexpr int MaxSeconds = std::numeric_limits<int>::max() / 1000;
        if (!ok)
            return badValue(
                QStringLiteral("SECONDS: \"%1\" is not a number").arg(positional.first()));
        if (seconds > uint(MaxSeconds))
            return badValue(QStringLiteral("run at most %1 seconds (24 days)").arg(MaxSeconds));
        options.seconds = int(seconds);
    }
    if (options.headless && options.seconds < 5)
        return badValue(QStringLiteral("run at least 5 seconds"));
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return badValue(
            QStringLiteral("--port: \"%1\" is not a port number").arg(parser.value(portOption)));
    options.port = quint16(port);
    if (parser.isSet(flowOption))
        options.flowFile = QDir(parser.value(flowOption)).absolutePath();
    options.workDir = QDir(parser.value(workOption)).absolutePath();
    options.outDir =
        QDir(parser.isSet(outOption) ? parser.value(outOption)
                                     : options.workDir + QStringLiteral("/screenshots"))
            .absolutePath();
    // A headless run starts an X server of its own and stops it at the end, so that this one
    // process is all that a signal has to reach.
    options.ownDisplay = options.headless && !parser.isSet(onDisplayOption);

    DemoRunner runner(options);
    // Ctrl+C, SIGTERM and SIGHUP end the run through the runner, which stops what it started;
    // a headless run then exits with 128 + the signal's number.
    SignalBridge signalBridge;
    QObject::connect(&signalBridge, &SignalBridge::received, &runner,
                     [&runner](int number) { runner.stop(128 + number); });
    if (!signalBridge.listen({SIGINT, SIGTERM, SIGHUP}))
        std::fprintf(stderr, "qzdemo: %s; a signal ends the demo without stopping its parts\n",
                     qPrintable(signalBridge.errorString()));
    return runner.run();
}
