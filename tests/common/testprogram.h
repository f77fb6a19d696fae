#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace qztest {

// Starts a program that a test runs beside itself (a simulator, qzplatform) with the test's
// environment and `extra` "NAME=value" pairs. In the sanitizer build the program's leak check
// is off: its exit-time leaks are not what such a test looks at, and the suite's own run of
// each program finds them.
void startProgram(QProcess &process, const QString &file, const QStringList &args,
                  const QStringList &extra = QStringList());

} // namespace qztest
