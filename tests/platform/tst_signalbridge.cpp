// Signals into the event loop: each one arrives, in order, with its number; one bridge per
// process; once the bridge is gone its signals are ignored, not fatal.
#include "signalbridge.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

class tst_SignalBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalsArriveInOrder();
    void oneBridgeAtATime();
    void ignoredOnceGone();
};

void tst_SignalBridge::signalsArriveInOrder()
{
    SignalBridge bridge;
    QVERIFY2(bridge.listen({SIGUSR1, SIGUSR2}), qPrintable(bridge.errorString()));
    QSignalSpy received(&bridge, &SignalBridge::received);
    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    ::raise(SIGUSR2);
    // Nothing is emitted from the handler itself, only from the event loop.
    QCOMPARE(received.count(), 0);
    QTRY_COMPARE(received.count(), 3);
    QCOMPARE(received.at(0).at(0).toInt(), int(SIGUSR2));
    QCOMPARE(received.at(1).at(0).toInt(), int(SIGUSR1));
    QCOMPARE(received.at(2).at(0).toInt(), int(SIGUSR2));
}

void tst_SignalBridge::oneBridgeAtATime()
{
    SignalBridge first;
    QVERIFY(first.listen({SIGUSR1}));
    SignalBridge second;
    QVERIFY(!second.listen({SIGUSR1}));
    QVERIFY(!second.errorString().isEmpty());
    // The first one still gets its signals.
    QSignalSpy received(&first, &SignalBridge::received);
    ::raise(SIGUSR1);
    QTRY_COMPARE(received.count(), 1);
}

void tst_SignalBridge::ignoredOnceGone()
{
    {
        SignalBridge bridge;
        QVERIFY(bridge.listen({SIGUSR1}));
    }
    // SIGUSR1's default action would end the test program.
    ::raise(SIGUSR1);
    struct sigaction action = {};
    QCOMPARE(sigaction(SIGUSR1, nullptr, &action), 0);
    QVERIFY(action.sa_handler == SIG_IGN);
    // A new bridge may listen again.
    SignalBridge again;
    QVERIFY2(again.listen({SIGUSR1}), qPrintable(again.errorString()));
    QSignalSpy received(&again, &SignalBridge::received);
    ::raise(SIGUSR1);
    QTRY_COMPARE(received.count(), 1);
}

QTEST_GUILESS_MAIN(tst_SignalBridge)
#include "tst_signalbridge.moc"
