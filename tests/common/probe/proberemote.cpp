// A probe module in a process of its own: connects to --server and stays until it is killed.
#include "probemodule.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Server address."),
                                    QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8080"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Module name."),
                                  QStringLiteral("NAME"), QStringLiteral("ProbeRemote"));
    parser.addOptions({server, name});
    parser.process(app);
    const QString address = parser.value(server);
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    ProbeModule module(parser.value(name), address.left(colon), address.mid(colon + 1));
    // The server closes the connection when it stops; so does this module.
    QObject::connect(&module, &ModuleBaseAppQel::disconnectedFromServer, &app,
                     &QCoreApplication::quit);
    module.tryConnect();
    return app.exec();
}
