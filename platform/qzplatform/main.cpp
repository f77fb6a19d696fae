#include "flowloader.h"
#include "modulebaseappqel.h"
#include "moduleconnection.h"
#include "modulelisting.h"
#include "platformlog.h"
#include "platformserver.h"
#include "pluginhost.h"
#include "signalbridge.h"
#include "tracewriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

bool parseListen(const QString &text, QHostAddress &address, quint16 &port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return false;
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535)
        return false;
    port = quint16(p);
    return true;
}

// Where in-process modules reach the server: a wildcard address is reached over loopback.
QString connectAddress(const QHostAddress &listening)
{
    if (listening == QHostAddress::Any || listening == QHostAddress::AnyIPv4)
        return QStringLiteral("127.0.0.1");
    if (listening == QHostAddress::AnyIPv6)
        return QStringLiteral("::1");
    return listening.toString();
}

void printError(TraceWriter *trace, const QString &text)
{
    std::fprintf(stderr, "qzplatform: %s\n", qPrintable(text));
    if (trace)
        trace->write(QStringLiteral("error"), {{QStringLiteral("text"), text}});
}

// False when there is nothing to list.
bool printListing(const PlatformServer &server, const PluginHost &host)
{
    QString out;
    QSet<QString> listed;
    for (const ModuleConnection *c : server.modules()) {
        QString origin = QStringLiteral("connected");
        for (const PluginHost::Plugin &p : host.plugins())
            if (p.module && p.module->name() == c->moduleName())
                origin = QStringLiteral("plug-in ") + p.file;
        out += ModuleListing::format(c->moduleName(), origin, c->kinds());
        listed.insert(c->moduleName());
    }
    for (const PluginHost::Plugin &p : host.plugins())
        if (p.module && !listed.contains(p.module->name()))
            out += ModuleListing::format(p.module->name(),
                                         QStringLiteral("plug-in %1, not connected").arg(p.file),
                                         PlatformProtocol::KindDesc::allOf(*p.module));
    std::fputs(out.toUtf8().constData(), stdout);
    std::fflush(stdout);
    return !out.isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzplatform"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Platform server and plug-in host: runs modules and a flow between them."));
    parser.addHelpOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1:8080; with --list, a free port "
                       "of 127.0.0.1)."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption pluginOption(QStringLiteral("plugin"),
                                          QStringLiteral("Plug-in to load (repeatable)."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption pluginDirOption(
        QStringLiteral("plugin-dir"),
        QStringLiteral("Directory for bare plug-in names (repeatable)."), QStringLiteral("DIR"));
    const QCommandLineOption flowOption(QStringLiteral("flow"), QStringLiteral("Flow file to run."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Write the trace to standard output."));
    const QCommandLineOption listOption(
        QStringLiteral("list"), QStringLiteral("Print the modules' kinds and objects, then exit."));
    const QCommandLineOption listWaitOption(
        QStringLiteral("list-wait"),
        QStringLiteral("With --list, wait this long for other modules to connect."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption checkAfterOption(
        QStringLiteral("check-after"),
        QStringLiteral("Check the flow's objects this long after an instance is created."),
        QStringLiteral("MS"), QStringLiteral("1000"));
    parser.addOptions({listenOption, pluginOption, pluginDirOption, flowOption, traceOption,
                       listOption, listWaitOption, checkAfterOption});
    parser.process(app);

    QFile stdoutFile;
    std::unique_ptr<TraceWriter> trace;
    if (parser.isSet(traceOption)) {
        stdoutFile.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        trace = std::make_unique<TraceWriter>(&stdoutFile);
    }

    // A listing needs no fixed port: its own plug-ins are told the one it got, and modules
    // that connect by themselves find it in the log line "listening on".
    const QString listen = parser.isSet(listenOption) ? parser.value(listenOption)
                           : parser.isSet(listOption) ? QStringLiteral("127.0.0.1:0")
                                                      : QStringLiteral("127.0.0.1:8080");
    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(listen, address, port)) {
        printError(trace.get(), QStringLiteral("--listen: \"%1\" is not HOST:PORT").arg(listen));
        return 1;
    }
    bool ok = false;
    const int listWait = parser.value(listWaitOption).toInt(&ok);
    if (!ok || listWait < 0) {
        printError(trace.get(), QStringLiteral("--list-wait: not a number of ms"));
        return 1;
    }
    const int checkAfter = parser.value(checkAfterOption).toInt(&ok);
    if (!ok || checkAfter < 0) {
        printError(trace.get(), QStringLiteral("--check-after: not a number of ms"));
        return 1;
    }

    Flow flow;
    if (parser.isSet(flowOption)) {
        QList<FlowError> errors;
        if (!FlowLoader::load(parser.value(flowOption), flow, errors)) {
            for (const FlowError &e : qAsConst(errors))
                printError(trace.get(), e.text());
            return 1;
        }
    }

    PlatformServer server;
    server.setTrace(trace.get());
    server.setCheckAfterMs(checkAfter);
    if (!server.listen(address, port)) {
        printError(trace.get(),
                   QStringLiteral("cannot listen on %1: %2").arg(listen, server.errorString()));
        return 1;
    }

    PluginHost host;
    const QString appDir = QCoreApplication::applicationDirPath();
    // The installed plug-in folder, then the build tree's lib/ and the program's own folder.
    host.setSearchDirs(
        parser.values(pluginDirOption) +
        QStringList{QDir::cleanPath(appDir + QStringLiteral("/" QZ_PLUGIN_DIR_FROM_BIN)),
                    QDir::cleanPath(appDir + QStringLiteral("/../lib")), appDir});
    const QStringList named = parser.values(pluginOption);
    for (const QString &name : named) {
        QString error;
        if (!host.load(name, &error)) {
            printError(trace.get(), error);
            return 1;
        }
    }
    for (int i = 0; i < flow.plugins.size(); ++i) {
        QString error;
        if (!host.load(flow.plugins[i], &error)) {
            printError(trace.get(), FlowError{flow.fileName, QStringLiteral("plugins[%1]").arg(i),
                                              QString(), error}
                                        .text());
            return 1;
        }
    }
    // A listing that names no plug-in lists every one of the search dirs; one that cannot be
    // loaded is said, left out, and makes the listing fail.
    const bool listAll = parser.isSet(listOption) && named.isEmpty() && flow.plugins.isEmpty();
    int refused = 0;
    const QStringList found = listAll ? host.discover() : QStringList();
    for (const QString &file : found) {
        QString error;
        if (!host.load(file, &error)) {
            printError(trace.get(), QStringLiteral("--list: ") + error);
            ++refused;
        }
    }
    bool flowFits = true;
    for (const PluginHost::Plugin &p : host.plugins()) {
        if (trace)
            trace->write(
                QStringLiteral("pluginLoaded"),
                {{QStringLiteral("file"), p.file}, {QStringLiteral("module"), p.module->name()}});
        const QList<FlowError> errors = FlowLoader::checkModule(
            flow, p.module->name(), PlatformProtocol::KindDesc::allOf(*p.module));
        for (const FlowError &e : errors)
            printError(trace.get(), e.text());
        flowFits = flowFits && errors.isEmpty();
    }
    if (!flowFits)
        return 1;

    server.setFlow(flow);
    // SIGINT and SIGTERM end the event loop, so that the normal shutdown runs and the trace ends.
    SignalBridge signalBridge;
    QObject::connect(&signalBridge, &SignalBridge::received, &app, [&app] { app.quit(); });
    if (!signalBridge.listen({SIGINT, SIGTERM}))
        qCWarning(lcServer).noquote()
            << signalBridge.errorString() +
                   QStringLiteral("; SIGINT and SIGTERM will not end cleanly");

    // Outside the branch: the handlers below use these while the event loop runs.
    QSet<QString> waiting;
    bool finishing = false;
    std::function<void()> finish;
    if (parser.isSet(listOption)) {
        for (const PluginHost::Plugin &p : host.plugins())
            waiting.insert(p.module->name());
        finish = [&] {
            if (finishing)
                return;
            finishing = true;
            QTimer::singleShot(listWait, &app, [&] {
                const bool listed = printListing(server, host);
                if (refused > 0)
                    printError(trace.get(), QStringLiteral("--list: %1 of the %2 plug-ins found "
                                                           "could not be loaded")
                                                .arg(refused)
                                                .arg(found.size()));
                else if (!listed)
                    printError(trace.get(),
                               listAll ? QStringLiteral("--list: no plug-in found in %1")
                                             .arg(host.searchDirList().join(QStringLiteral(", ")))
                                       : QStringLiteral("--list: no module to list"));
                app.exit(listed && refused == 0 ? 0 : 1);
            });
        };
        QObject::connect(&server, &PlatformServer::moduleDeclared, &app,
                         [&](const QString &module) {
                             waiting.remove(module);
                             if (waiting.isEmpty())
                                 finish();
                         });
        QTimer::singleShot(5000, &app, [&] {
            if (!waiting.isEmpty())
                qCWarning(lcHost).noquote()
                    << QStringLiteral("not declared within 5 s: ") +
                           QStringList(waiting.values()).join(QStringLiteral(", "));
            finish();
        });
        if (waiting.isEmpty())
            finish();
    }

    host.connectAll(connectAddress(server.serverAddress()), server.serverPort());
    const int status = app.exec();

    server.closeAll(QStringLiteral("the platform is stopping"));
    host.unloadAll();
    if (trace)
        trace->write(QStringLiteral("stopped"));
    return status;
}
