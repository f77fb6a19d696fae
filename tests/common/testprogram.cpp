#include "testprogram.h"

#include <QProcessEnvironment>

namespace qztest {

void startProgram(QProcess &process, const QString &file, const QStringList &args,
                  const QStringList &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    for (const QString &pair : extra)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(file, args);
}

} // namespace qztest
