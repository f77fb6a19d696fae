#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// A log of whole lines whose disk use stays bounded however long the run: once the file
// reaches `maxBytes` at the end of a line it is put aside and a new one begun. The first part
// of the run is kept (name.first.ext: what a program says at its start), and the newest
// `keep` parts before the current one (name.1.ext is the newest); older ones are removed. Lines
// of a removed part that hold one of the `carried` texts (errors, say) are added to the first
// part, up to another `maxBytes`, so that a reader of the kept files still sees them.
class RotatingLog
{
public:
    RotatingLog(const QString &path, qint64 maxBytes, int keep,
                const QByteArrayList &carried = QByteArrayList());

    // Begins the log, removing every part of an earlier one. False when it cannot be written.
    bool open();
    // Appends; a part is begun only after a line's end, so no line is ever split.
    void write(const QByteArray &bytes);

    QString path() const { return file.fileName(); }
    // The files of the log at `path` that exist, oldest first: first, the numbered parts from
    // the highest number down, current.
    static QStringList files(const QString &path);
    // Bytes a log of these settings keeps at most, beyond one write's worth.
    static qint64 bound(qint64 maxBytes, int keep) { return maxBytes * (keep + 3); }

private:
    // name.<tag>.ext beside the log.
    static QString part(const QString &path, const QString &tag);
    // Matches the file names of the parts (not the current file); captures the tag.
    static QRegularExpression partPattern(const QString &path);
    void rotate();
    void carry(const QString &dropped);

    QFile file;
    qint64 maxBytes;
    int keep;
    QByteArrayList carried;
    qint64 carriedBytes = 0;
};
