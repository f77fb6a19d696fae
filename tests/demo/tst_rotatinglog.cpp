#include "rotatinglog.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The demo's logs: bounded on disk, the first part and the newest ones kept, no line split,
// wanted lines of dropped parts kept, and the parts read back oldest first.
class tst_RotatingLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsTheFirstAndTheNewestParts_data();
    void keepsTheFirstAndTheNewestParts();
    void carriesWantedLinesOfDroppedParts();
    void readsPartsOldestFirstAndBeginsAfresh();
};

namespace {

// "line 0007 ....\n": 20 bytes a line.
QByteArray numbered(int i, const char *tag = "")
{
    QByteArray line = "line " + QByteArray::number(i).rightJustified(4, '0') + ' ' + tag;
    return line.leftJustified(19, '.') + '\n';
}

QByteArray readAll(const QStringList &files)
{
    QByteArray all;
    for (const QString &f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

QStringList names(const QStringList &files)
{
    QStringList out;
    for (const QString &f : files)
        out << QFileInfo(f).fileName();
    return out;
}

} // namespace

void tst_RotatingLog::keepsTheFirstAndTheNewestParts_data()
{
    QTest::addColumn<int>("chunk"); // bytes a write, 0: a line a write
    QTest::newRow("a line a write") << 0;
    QTest::newRow("writes that cut lines") << 7;
    QTest::newRow("writes of several lines") << 130;
}

void tst_RotatingLog::keepsTheFirstAndTheNewestParts()
{
    QFETCH(int, chunk);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.jsonl"));
    RotatingLog log(path, 100, 2);
    QVERIFY(log.open());
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += numbered(i);
    if (chunk == 0) {
        for (int i = 0; i < 200; ++i)
            log.write(numbered(i));
    } else {
        for (int at = 0; at < text.size(); at += chunk)
            log.write(text.mid(at, chunk));
    }

    const QStringList files = RotatingLog::files(path);
    QCOMPARE(names(files),
             QStringList({"trace.first.jsonl", "trace.2.jsonl", "trace.1.jsonl", "trace.jsonl"}));
    qint64 bytes = 0;
    for (const QString &f : files) {
        bytes += QFileInfo(f).size();
        // Every part ends at a line's end; the current file too, as the last write did.
        QVERIFY2(readAll({f}).endsWith('\n') || QFileInfo(f).size() == 0, qPrintable(f));
    }
    QVERIFY2(bytes <= RotatingLog::bound(100, 2) + qMax(chunk, 20),
             qPrintable(QString::number(bytes)));

    // The start of the run, then an unbroken run of the newest lines up to the last one.
    const QByteArray first = readAll({files.first()});
    QVERIFY(text.startsWith(first));
    QVERIFY(first.size() >= 100);
    const QByteArray newest = readAll(files.mid(1));
    QVERIFY(text.endsWith(newest));
    QVERIFY(newest.size() >= 200);
}

void tst_RotatingLog::carriesWantedLinesOfDroppedParts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ev3sim.log"));
    RotatingLog log(path, 100, 1, {"\"event\":\"error\""});
    QVERIFY(log.open());
    for (int i = 0; i < 100; ++i)
        log.write(i == 30 ? QByteArray("{\"event\":\"error\",\"text\":\"dropped\"}\n")
                          : numbered(i));
    QByteArray first = readAll({RotatingLog::files(path).first()});
    QVERIFY2(first.endsWith("{\"event\":\"error\",\"text\":\"dropped\"}\n"), first.constData());
    QVERIFY(!readAll(RotatingLog::files(path).mid(1)).contains("error"));

    // Carried lines take at most one more part's worth.
    for (int i = 0; i < 1000; ++i)
        log.write(numbered(i, "\"event\":\"error\""));
    first = readAll({RotatingLog::files(path).first()});
    QVERIFY2(first.size() <= 200, qPrintable(QString::number(first.size())));
    QVERIFY(first.contains("line 0000"));
}

void tst_RotatingLog::readsPartsOldestFirstAndBeginsAfresh()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bcisim.log"));
    for (const char *name : {"bcisim.first.log", "bcisim.1.log", "bcisim.10.log", "bcisim.2.log",
                             "bcisim.log", "bcisim.old.log", "bcisim.3.jsonl", "other.1.log"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    QCOMPARE(names(RotatingLog::files(path)),
             QStringList({"bcisim.first.log", "bcisim.10.log", "bcisim.2.log", "bcisim.1.log",
                          "bcisim.log"}));

    RotatingLog log(path, 100, 3);
    QVERIFY(log.open());
    log.write("new\n");
    QCOMPARE(names(RotatingLog::files(path)), QStringList({"bcisim.log"}));
    QCOMPARE(readAll({path}), QByteArray("new\n"));
    // Files that are no parts of this log stay.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList({"bcisim.3.jsonl", "bcisim.log", "bcisim.old.log", "other.1.log"}));
}

QTEST_GUILESS_MAIN(tst_RotatingLog)
#include "tst_rotatinglog.moc"
