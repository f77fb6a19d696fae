#pragma once

#include <QString>
#include <QStringList>

// The server address that visuals is started with, read from its command line.
struct ServerOptions
{
    QString ip = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("8080");
    // The parser's error text when the arguments could not be parsed; the defaults hold then,
    // whatever options were given.
    QString error;

    // Reads the options "i"/"ip" and "p"/"port" from `arguments` (the program name first).
    // Both values stay text, unchecked, as given.
    static ServerOptions parse(const QStringList &arguments);

    // The failure as one line for standard error; empty when parsing succeeded.
    QString errorLine() const;
};
