#include "rotatinglog.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

RotatingLog::RotatingLog(const QString &path, qint64 maxBytes, int keep,
                         const QByteArrayList &carried)
    : file(path), maxBytes(maxBytes), keep(qMax(0, keep)), carried(carried)
{
}

QString RotatingLog::part(const QString &path, const QString &tag)
{
    const QFileInfo info(path);
    const QString name =
        info.suffix().isEmpty()
            ? info.fileName() + QLatin1Char('.') + tag
            : QStringLiteral("%1.%2.%3").arg(info.completeBaseName(), tag, info.suffix());
    return info.dir().filePath(name);
}

QRegularExpression RotatingLog::partPattern(const QString &path)
{
    const QFileInfo info(path);
    const QString pattern =
        info.suffix().isEmpty()
            ? QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.(first|\\d+)")
            : QStringLiteral("%1\\.(first|\\d+)\\.%2")
                  .arg(QRegularExpression::escape(info.completeBaseName()),
                       QRegularExpression::escape(info.suffix()));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

QStringList RotatingLog::files(const QString &path)
{
    const QFileInfo info(path);
    const QRegularExpression pattern = partPattern(path);
    QString first;
    QMap<int, QString> numbered;
    const QStringList names = info.dir().entryList(QDir::Files);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        if (m.captured(1) == QLatin1String("first"))
            first = info.dir().filePath(name);
        else
            numbered.insert(m.captured(1).toInt(), info.dir().filePath(name));
    }
    QStringList out;
    if (!first.isEmpty())
        out << first;
    for (auto it = numbered.cend(); it != numbered.cbegin();)
        out << *--it;
    if (info.isFile())
        out << path;
    return out;
}

bool RotatingLog::open()
{
    // Every part an earlier run left, whatever its number.
    const QStringList old = files(file.fileName());
    for (const QString &f : old)
        QFile::remove(f);
    carriedBytes = 0;
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void RotatingLog::write(const QByteArray &bytes)
{
    if (!file.isOpen())
        return;
    const int end = bytes.lastIndexOf('\n');
    if (end >= 0 && file.pos() + end + 1 >= maxBytes) {
        file.write(bytes.constData(), end + 1);
        rotate();
        file.write(bytes.constData() + end + 1, bytes.size() - end - 1);
    } else {
        file.write(bytes);
    }
    file.flush();
}

void RotatingLog::rotate()
{
    const QString current = file.fileName();
    file.close();
    const QString first = part(current, QStringLiteral("first"));
    if (!QFileInfo::exists(first)) {
        QFile::rename(current, first);
    } else if (keep == 0) {
        carry(current);
        QFile::remove(current);
    } else {
        const QString oldest = part(current, QString::number(keep));
        if (QFileInfo::exists(oldest)) {
            carry(oldest);
            QFile::remove(oldest);
        }
        for (int i = keep - 1; i >= 1; --i)
            QFile::rename(part(current, QString::number(i)), part(current, QString::number(i + 1)));
        QFile::rename(current, part(current, QStringLiteral("1")));
    }
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void RotatingLog::carry(const QString &dropped)
{
    if (carried.isEmpty() || carriedBytes >= maxBytes)
        return;
    QFile in(dropped);
    QFile out(part(file.fileName(), QStringLiteral("first")));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Line by line: the part is large, and what it holds is wanted only in a few lines.
    while (!in.atEnd()) {
        QByteArray line = in.readLine();
        bool wanted = false;
        for (const QByteArray &text : qAsConst(carried))
            wanted = wanted || line.contains(text);
        if (!wanted)
            continue;
        if (!line.endsWith('\n'))
            line += '\n';
        if (carriedBytes + line.size() > maxBytes)
            return;
        out.write(line);
        carriedBytes += line.size();
    }
}
