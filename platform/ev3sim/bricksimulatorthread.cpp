#include "bricksimulatorthread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

BrickSimulatorThread::BrickSimulatorThread() : thread(new QThread), sim(new BrickSimulator)
{
    thread->setObjectName(QStringLiteral("brick simulator"));
    sim->moveToThread(thread);
    // Deleted in its own thread, so that its sockets go where they were made.
    QObject::connect(thread, &QThread::finished, sim, &QObject::deleteLater);
    thread->start();
}

BrickSimulatorThread::~BrickSimulatorThread()
{
    stop();
    thread->quit();
    thread->wait();
    delete thread;
}

bool BrickSimulatorThread::start(int portWaitMs)
{
    QDeadlineTimer deadline(portWaitMs);
    bool ok = false;
    for (;;) {
        QMetaObject::invokeMethod(
            sim, [this] { return sim->start(); }, Qt::BlockingQueuedConnection, &ok);
        if (ok || deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    running = ok;
    return ok;
}

void BrickSimulatorThread::stop()
{
    if (!running)
        return;
    running = false;
    QMetaObject::invokeMethod(
        sim, [this] { sim->stop(); }, Qt::BlockingQueuedConnection);
}

template <typename Condition> bool BrickSimulatorThread::waitUntil(Condition done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool BrickSimulatorThread::waitForFrames(int count, int timeoutMs) const
{
    return waitUntil([this, count] { return sim->record().frameCount >= count; }, timeoutMs);
}

bool BrickSimulatorThread::waitForClient(bool connected, int timeoutMs) const
{
    return waitUntil([this, connected] { return sim->record().clientConnected == connected; },
                     timeoutMs);
}
