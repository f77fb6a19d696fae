#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Reads JSON lines as TraceWriter writes them (and the brick simulator's log): fed in pieces
// as a process writes them, or whole from a file. A line that is not one JSON object is an
// error; the reader keeps the events before it and stays failed. Pure, no device.
class TraceReader
{
public:
    // Takes the next bytes and returns the events of the lines they complete.
    QList<QJsonObject> feed(const QByteArray &bytes);
    // After the last feed: a last line without its newline is the end of a stream cut short.
    bool cutShort() const { return !partial.isEmpty(); }
    bool failed() const { return !error.isEmpty(); }
    // "line 3 is not a JSON object", empty while all is well.
    QString errorText() const { return error; }

    // Every event of a finished stream; false (with `why`) for a bad line or a stream cut short.
    static bool readAll(const QByteArray &text, QList<QJsonObject> &events, QString *why = nullptr);
    // The events named `event` among `events`.
    static QList<QJsonObject> select(const QList<QJsonObject> &events, const QString &event);

private:
    QByteArray partial;
    QString error;
    int lineNumber = 0;
};
