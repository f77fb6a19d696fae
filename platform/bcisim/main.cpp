#include "bcisimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// A BCI server on 127.0.0.1 for demos and manual runs: answers from its script, or as --mode says;
// GET /mode/<name> on the same port switches the mode while it runs.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bcisim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "BCI server simulator on 127.0.0.1: GET /getlaststate and /getlastrhythm answer from a "
        "script (state 0,1,2,3,2,1 every 4 s; alpha and beta as slow waves). "
        "GET /mode/<mode> switches the mode at run time."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                        QStringLiteral("TCP port on 127.0.0.1 (default 336)."),
                                        QStringLiteral("port"), QStringLiteral("336"));
    const QCommandLineOption modeOption(
        QStringList{QStringLiteral("m"), QStringLiteral("mode")},
        QStringLiteral("script, notbci (the not-in-BCI texts), error (HTTP 500), close (closes "
                       "without an answer), hang (never answers) or cut (closes halfway through "
                       "each body). Default script."),
        QStringLiteral("mode"), QStringLiteral("script"));
    const QCommandLineOption splitOption(
        QStringLiteral("split-ms"),
        QStringLiteral("Send each body in two pieces this many ms apart (default 0: whole)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption startOption(
        QStringLiteral("start-ms"),
        QStringLiteral(
            "Start the script this many ms in (default 0), to reach a later step sooner."),
        QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOption(portOption);
    parser.addOption(modeOption);
    parser.addOption(splitOption);
    parser.addOption(startOption);
    parser.process(app);

    QTextStream err(stderr);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        err << "bcisim: invalid port " << parser.value(portOption) << "\n";
        return 2;
    }
    BciSimulator::Mode mode;
    if (!BciSimulator::modeFromName(parser.value(modeOption), mode)) {
        err << "bcisim: unknown mode " << parser.value(modeOption) << "\n";
        return 2;
    }
    const int splitMs = parser.value(splitOption).toInt(&ok);
    if (!ok || splitMs < 0) {
        err << "bcisim: invalid --split-ms " << parser.value(splitOption) << "\n";
        return 2;
    }

    const qint64 startMs = parser.value(startOption).toLongLong(&ok);
    if (!ok || startMs < 0) {
        err << "bcisim: invalid --start-ms " << parser.value(startOption) << "\n";
        return 2;
    }

    BciSimulator simulator;
    simulator.setScriptOffsetMs(startMs);
    simulator.setMode(mode);
    simulator.setSplitDelayMs(splitMs);
    if (!simulator.listen(quint16(port))) {
        err << "bcisim: cannot listen on 127.0.0.1:" << port << ": " << simulator.errorString();
        if (port != 0 && port < 1024)
            err << " (ports below 1024 need root or CAP_NET_BIND_SERVICE; choose another "
                   "with --port)";
        err << "\n";
        return 1;
    }
    QTextStream(stdout) << "bcisim: listening on 127.0.0.1:" << simulator.port() << ", mode "
                        << BciSimulator::modeName(mode) << "\n";
    std::fflush(stdout);
    return app.exec();
}
