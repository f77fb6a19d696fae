#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

class QIODevice;

// Writes the trace: one JSON object per line, "t" (ms since start) and "event" first, then the
// event's fields in the order given; every line is flushed at once so that a run cut short
// keeps what it wrote.
class TraceWriter
{
public:
    using Fields = QList<QPair<QString, QJsonValue>>;

    // The device is not owned and must outlive the writer.
    explicit TraceWriter(QIODevice *out);

    void write(const QString &event, const Fields &fields = Fields());
    qint64 elapsedMs() const { return clock.elapsed(); }

    // One line without its newline; pure, for tests.
    static QByteArray line(qint64 t, const QString &event, const Fields &fields);
    // A value in its wire encoding as the trace shows it: boolean, number or string, bytes as
    // {"length": n, "sha256": hex}; null when the bytes are not one value of the type.
    static QJsonValue valueJson(int type, const QByteArray &encoded);
    // The shortest decimal that reads back as the same float, so 0.1f shows as 0.1.
    static double shortestFloat(float f);

private:
    QIODevice *out; // not owned
    QElapsedTimer clock;
};
