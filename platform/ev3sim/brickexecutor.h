#pragma once

#include "brickcommand.h"
#include "ev3devicetypes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QVariantMap>
#include <QVector>

#include <functional>

// Runs decoded direct commands against the brick's ports: motors (with tachos that follow
// them), tones, READY_SI reads from scripted values, battery reads, the brick's name, and the input
// layer's device types (GET_TYPEMODE and opINPUT_DEVICE_LIST) of every input and output port. Pure
// of sockets; every step is told to log as one JSON-ready entry.
//
// Ports are numbered as the input layer numbers them: input ports 0..3, output ports 16..19.
// A port's device type is the one it was given; without one, an input port that was given
// values reports "unknown" (125) and any other port "none" (126), empty. A read of an empty
// port gives NaN. A device plugged in while the brick runs reports "unknown" for a while first
// (DetectionMs unless set), as the firmware does while it finds out what it is.
class BrickExecutor
{
public:
    // Motors on output ports 0..3 (input-side ports 16..19) count degrees at this rate per
    // percent of power while they run, in the direction of their polarity.
    static constexpr double DegreesPerSecondPerPercent = 10.0;
    static constexpr int FirstOutputPort = 16;
    static constexpr int DetectionMs = 500;
    // Entries of opINPUT_DEVICE_LIST: four layers of four inputs, then of four outputs.
    static constexpr int ListedDevices = 32;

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
    // What opCOM_GET GET_BRICKNAME answers.
    void setBrickName(const QString &name) { brickName = name.toUtf8(); }
    // The device on a port (0..3, 16..19) as the brick found it when it started: at once.
    void setDeviceType(int port, int type);
    // A device plugged into a port while the brick runs: "unknown" for the detection time first.
    void plugDevice(int port, int type);
    void setDetectionTime(int ms) { detectionMs = qMax(0, ms); }
    // The type GET_TYPEMODE reports for a port (layer 0); "none" for a port the brick lacks.
    int deviceType(int port) const;
    // A fault: every READY_SI of input port 0..3 fails, so the command that holds it is
    // answered with an error reply.
    void setPortFailing(int port, bool failing);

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
    bool comGet(const BrickCommand &cmd, const BrickCommand::Operation &op, QByteArray &globals);
    bool typeMode(const BrickCommand &cmd, const BrickCommand::Operation &op, QByteArray &globals);
    bool deviceList(const BrickCommand &cmd, const BrickCommand::Operation &op,
                    QByteArray &globals);
    // The device slot of a port on layer 0: 0..3 the inputs, 4..7 the outputs; -1 for none.
    static int slotOf(int port);
    // The values of one read of n values; past the end of the script the last read repeats.
    QVector<float> nextPortValues(int port, int mode, int n);
    void fail(const BrickCommand &cmd, const QString &text);

    Log log;
    bool loopValues = false;
    QByteArray brickName;
    PortScript ports[4];
    QHash<int, PortScript> modeScripts[4]; // by mode
    QVector<float> batteryVolts{8.2f};
    QVector<int> batteryPercent{85};
    int batteryNext = 0;
    Tacho tachos[4];

    struct Device
    {
        int type = -1;         // -1: not given
        int mode = 0;          // the last mode a read asked for
        QElapsedTimer plugged; // valid while the brick finds out what was plugged in
    };
    Device devices[8]; // by slot
    bool valuesGiven[4] = {};
    bool failing[4] = {};
    QVector<int> lastListed; // the types the previous opINPUT_DEVICE_LIST gave
    int detectionMs = DetectionMs;
};
