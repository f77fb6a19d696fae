#include "tracereader.h"

#include <QJsonDocument>

QList<QJsonObject> TraceReader::feed(const QByteArray &bytes)
{
    QList<QJsonObject> events;
    if (failed())
        return events;
    partial += bytes;
    int start = 0;
    for (int nl; (nl = partial.indexOf('\n', start)) >= 0; start = nl + 1) {
        ++lineNumber;
        const QByteArray line = partial.mid(start, nl - start).trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        if (!doc.isObject()) {
            error = QStringLiteral("line %1 is not a JSON object").arg(lineNumber);
            partial.clear();
            return events;
        }
        events.append(doc.object());
    }
    partial.remove(0, start);
    return events;
}

bool TraceReader::readAll(const QByteArray &text, QList<QJsonObject> &events, QString *why)
{
    TraceReader reader;
    events = reader.feed(text);
    QString problem = reader.errorText();
    if (problem.isEmpty() && reader.cutShort())
        problem = QStringLiteral("its last line is cut short");
    if (why)
        *why = problem;
    return problem.isEmpty();
}

QList<QJsonObject> TraceReader::select(const QList<QJsonObject> &events, const QString &event)
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : events)
        if (e.value(QLatin1String("event")).toString() == event)
            out.append(e);
    return out;
}
