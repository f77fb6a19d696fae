#include "serveroptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

ServerOptions ServerOptions::parse(const QStringList &arguments)
{
    ServerOptions options;
    const QCommandLineOption ipOption(QStringList{QStringLiteral("i"), QStringLiteral("ip")},
                                      QCoreApplication::translate("Generic", "Server ip-adress."),
                                      QCoreApplication::translate("Generic", "Server ip"),
                                      options.ip);
    const QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                        QCoreApplication::translate("Generic", "Server port."),
                                        QCoreApplication::translate("Generic", "Server port"),
                                        options.port);
    QCommandLineParser parser;
    parser.addOption(ipOption);
    parser.addOption(portOption);

    if (!parser.parse(arguments)) {
        options.error = parser.errorText();
        return options;
    }
    if (parser.isSet(ipOption))
        options.ip = parser.value(ipOption);
    if (parser.isSet(portOption))
        options.port = parser.value(portOption);
    return options;
}

QString ServerOptions::errorLine() const
{
    if (error.isEmpty())
        return QString();
    // Without this line a mistyped option would silently point the program at the defaults.
    QString text = error.simplified();
    return QStringLiteral("visuals: %1 Ignoring the options; using server %2, port %3.")
        .arg(text, ip, port);
}
