#include "chartexport.h"

#include <QApplication>
#include <QProgressBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

class tst_ChartExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsOffTheThread();
};

// The writer runs on another thread while this one keeps its event loop; the bar shows how far
// it got once it takes a while, and the file appears only whole.
void tst_ChartExport::runsOffTheThread()
{
    QWidget window;
    auto *bar = new QProgressBar(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ChartExport exporter;
    exporter.setProgressBar(bar);
    QVERIFY(!bar->isVisible());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    std::atomic<QThread *> ranOn{nullptr};
    QSemaphore halfway;
    QSemaphore goOn;
    QSignalSpy finished(&exporter, &ChartExport::finished);
    QVERIFY(exporter.start(
        path,
        [&](QIODevice &out, ChartExportProgress &progress) {
            ranOn = QThread::currentThread();
            out.write("first half\n");
            progress.advance(1);
            halfway.release();
            // Bounded, so that a failed test does not leave the worker waiting forever.
            if (!goOn.tryAcquire(1, 30000))
                return false;
            out.write("second half\n");
            progress.advance(1);
            return true;
        },
        2, QStringLiteral("Writing: %p%")));
    QVERIFY(exporter.isBusy());
    QCOMPARE(exporter.runningPath(), path);
    QVERIFY(!exporter.start(
        path, [](QIODevice &, ChartExportProgress &) { return true; }, 0, QString()));
    QVERIFY(halfway.tryAcquire(1, 30000));
    QVERIFY(ranOn.load() != QThread::currentThread());
    QVERIFY(ranOn.load() != nullptr);
    // Progress shows while this thread's events go on; the file is not there yet.
    QTRY_VERIFY(bar->isVisible());
    QTRY_COMPARE(bar->value(), (bar->maximum() - bar->minimum()) / 2);
    QCOMPARE(bar->text(), QStringLiteral("Writing: 50%"));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(finished.isEmpty());

    goOn.release();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.at(0).at(0).toString(), path);
    QVERIFY(finished.at(0).at(1).toBool());
    QVERIFY(!exporter.isBusy());
    QVERIFY(!bar->isVisible());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("first half\nsecond half\n"));
}

QTEST_MAIN(tst_ChartExport)
#include "tst_chartexport.moc"
