#include "ev3linklog.h"

bool Ev3LinkLog::admits(const QString &line)
{
    if (said.contains(line))
        return false;
    said.insert(line);
    return true;
}

QString Ev3LinkLog::searching(const QString &searched, qint64 nowMs)
{
    if (announced && searched == links)
        return QString();
    announced = true;
    links = searched;
    sinceMs = nowMs;
    return QStringLiteral("Looking for an EV3 on ") + links;
}

QString Ev3LinkLog::reminder(qint64 nowMs) const
{
    if (!announced)
        return QString();
    return QStringLiteral("Still looking for an EV3 on %1, for %2 s now")
        .arg(links)
        .arg((nowMs - sinceMs + 500) / 1000);
}

void Ev3LinkLog::connected()
{
    announced = false;
    said.clear();
}

void Ev3LinkLog::ended()
{
    said.clear();
}
