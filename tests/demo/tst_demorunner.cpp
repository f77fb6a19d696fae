// The demo runner's wait: it ends on the condition, the time or stop(), and however many
// passes it makes over a long run, it leaves no timer behind.
#include "demorunner.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

namespace {

// The timers running in this thread for the runner and its children, and for the objects that
// Qt keeps for single-shot timers (children of the thread's event dispatcher).
int activeTimers(const QObject &runner)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    int n = dispatcher->registeredTimers(const_cast<QObject *>(&runner)).size();
    for (QObject *o : runner.findChildren<QObject *>())
        n += dispatcher->registeredTimers(o).size();
    for (QObject *o : dispatcher->findChildren<QObject *>())
        n += dispatcher->registeredTimers(o).size();
    return n;
}

} // namespace

class tst_DemoRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manyPassesLeaveNoTimers();
    void stopEndsAWaitThatAllowsIt();
};

void tst_DemoRunner::manyPassesLeaveNoTimers()
{
    DemoRunner runner(DemoRunner::Options{});
    // Progress as often as the parts of a busy demo give it: each is a pass of the wait.
    int passes = 0;
    QTimer pulse;
    connect(&pulse, &QTimer::timeout, &runner, [&runner, &passes] {
        ++passes;
        Q_EMIT runner.progress();
    });
    pulse.start(0);
    const int before = activeTimers(runner);
    for (int goal = 200; goal <= 20 * 200; goal += 200)
        QVERIFY(runner.waitFor([&passes, goal] { return passes >= goal; }, 600000));
    QCOMPARE(activeTimers(runner), before);
}

void tst_DemoRunner::stopEndsAWaitThatAllowsIt()
{
    DemoRunner runner(DemoRunner::Options{});
    QTimer::singleShot(0, &runner, [&runner] { runner.stop(143); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!runner.waitFor([] { return false; }, 60000));
    QVERIFY(clock.elapsed() < 30000);
    // Once stopped, a wait that allows it ends at once; the parts' time to end is waited out,
    // whatever stop() is called again meanwhile.
    QVERIFY(!runner.waitFor([] { return false; }, 60000));
    bool ended = false;
    QTimer::singleShot(0, &runner, [&runner] { runner.stop(130); });
    QTimer::singleShot(100, &runner, [&runner, &ended] {
        ended = true;
        Q_EMIT runner.progress();
    });
    QVERIFY(runner.waitFor([&ended] { return ended; }, 60000, false));
}

QTEST_GUILESS_MAIN(tst_DemoRunner)
#include "tst_demorunner.moc"
