#pragma once

#include "brickcommand.h"

#include <QElapsedTimer>
#include <QHash>
#include <QVariantMap>
#include <QVector>

#include <functional>

// Runs decoded direct commands against the brick's ports: motors (with tachos that follow
// them), tones, READY_SI reads from scripted values and battery reads. Pure of sockets; every
// step is told to log as one JSON-ready entry.
class BrickExecutor
{
public:
    // Motors on output ports 0..3 (input-side ports 16..19) count degrees at this rate per
    // percent of power while they run, in the direction of their polarity.
    static constexpr double DegreesPerSecondPerPercent = 10.0;

    using Log = std::function<void(const QVariantMap &entry)>;
    explicit BrickExecutor(Log log) : log(std::move(log)) {}

    // The command's global bytes as the brick fills them; *ok false (and logged) when an
    // operation cannot run, which the brick answers with an error reply.
    QByteArray execute(const BrickCommand &cmd, bool *ok);

    // READY_SI values of input port 0..3: each read takes the next value, the last one repeats.
    // A read of several values takes as many in turn; past the end the last such read repeats.
    void setPortValues(int port, const QVector<float> &values);
    // Values for one mode of a port, in place of the port's own list for that mode.
    void setModeValues(int port, int mode, const QVector<float> &values);
    // opUI_READ GET_VBATT and GET_LBATT: one pair per battery read, the last repeats.
    void setBatteryValues(const QVector<float> &volts, const QVector<int> &percent);
    // Scripted values start over after the last one instead of repeating it (all ports).
    void setLoopValues(bool loop) { loopValues = loop; }

private:
    struct PortScript
    {
        QVector<float> values{0.0f};
        int next = 0;
    };

    // One output port's tacho, following the motor commands.
    struct Tacho
    {
        double degrees = 0.0;
        int power = 0;
        int polarity = 1;
        bool running = false;
        QElapsedTimer since; // the last update of degrees

        void advance();
        float speed() const { return running ? float(polarity * power) : 0.0f; }
    };

    bool runMotorOp(const BrickCommand &cmd, const BrickCommand::Operation &op);
    void runTone(const BrickCommand::Operation &op);
    bool readySi(const BrickCommand &cmd, const BrickCommand::Operation &op, QByteArray &globals);
    bool uiRead(const BrickCommand &cmd, const BrickCommand::Operation &op, QByteArray &globals);
    // The values of one read of n values; past the end of the script the last read repeats.
    QVector<float> nextPortValues(int port, int mode, int n);
    void fail(const BrickCommand &cmd, const QString &text);

    Log log;
    bool loopValues = false;
    PortScript ports[4];
    QHash<int, PortScript> modeScripts[4]; // by mode
    QVector<float> batteryVolts{8.2f};
    QVector<int> batteryPercent{85};
    int batteryNext = 0;
    Tacho tachos[4];
};
