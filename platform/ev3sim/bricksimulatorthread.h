#pragma once

#include "bricksimulator.h"

class QThread;

// Runs a BrickSimulator in a thread of its own, so that it answers while the caller's thread
// is blocked (the link waits for the unlock answer on its own event loop). The simulator's
// setters (run on its thread) and record() may be called through simulator() at any time;
// the wait helpers spin the caller's event loop so that the link keeps working.
class BrickSimulatorThread
{
public:
    BrickSimulatorThread();
    ~BrickSimulatorThread(); // stops the simulator, deletes it in its thread, joins the thread

    BrickSimulatorThread(const BrickSimulatorThread &) = delete;
    BrickSimulatorThread &operator=(const BrickSimulatorThread &) = delete;

    // Starts the simulator (the thread runs from construction); false when its address:5555
    // cannot be bound within portWaitMs (another brick simulator may still hold it).
    // stop() ends its sockets but keeps its records; start() may follow again.
    bool start(int portWaitMs = 5000);
    void stop();
    bool isRunning() const { return running; }

    BrickSimulator *simulator() const { return sim; }

    // Shortcuts to the simulator's members that any thread may call.
    void setPortValue(int port, float value) { sim->setPortValue(port, value); }
    void setUnlockMode(BrickSettings::UnlockMode mode) { sim->setUnlockMode(mode); }
    void setReplyFault(BrickSettings::ReplyFault fault) { sim->setReplyFault(fault); }
    QList<QByteArray> frames() const { return sim->record().frames; }
    void closeConnection() { sim->closeConnection(); }

    // Each returns false when the condition is not met within timeoutMs.
    bool waitForFrames(int count, int timeoutMs = 5000) const;
    bool waitForClient(bool connected, int timeoutMs = 5000) const;

private:
    template <typename Condition> static bool waitUntil(Condition done, int timeoutMs);

    QThread *thread;     // owned; joined in the destructor
    BrickSimulator *sim; // lives in thread; deleted there when the thread finishes
    bool running = false;
};
