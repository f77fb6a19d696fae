// A robot and a brick full of sensors through the module over each of the brick's links (Wi-Fi,
// USB, the serial device and Bluetooth by address), against the brick simulator taking a time
// per command as a real brick does, and optionally a time per operation on top of it.
//
// The robot: a touch sensor on port 1, a gyro on 2, a colour sensor read as reflected light on
// 3, an ultrasonic sensor on 4, the rotation of both drive motors (B and C), the battery, and a
// motor pair on B and C. The full brick: four instances on each of its eight ports, in the modes
// its device offers (touch: pressed and count; colour: colour, reflected and ambient light;
// infrared: proximity and the remote; the gyro; the rotation of each of four motors), with the
// same motor pair. Scenarios: both at 10 reads a second each against 25 ms a command (a brick
// behind Bluetooth), and the robot at 100 reads a second each against 6 ms a command (USB).
//
// Per row: the replies each device got a second (the least and the mean), against the reads
// it asked for and against a bare timer at its interval, measured in the same run; the replies
// that did not hold the value its own port gives (each input port's mode answers a value of its
// own); the replies per read command the brick ran; the largest depth of the link's queue and
// of the brick's backlog; and a motor power's latency, from the component's input to the
// brick's run of the frame, in command times (the median and the longest). The goal check:
// every device at least 95 % of its reads, and the median motor latency at most two command
// times.
//
// Run by hand, inside a network namespace of its own (Wi-Fi uses the brick's fixed ports), or
// through run_ev3robot.sh:
//   bench_ev3robot [--seconds N] [--operation-us US] [--serial-rate BYTES] [--only TEXT]

#include "bricksimulatorthread.h"
#include "ev3.h"
#include "ev3benchtransport.h"
#include "ev3frames.h"
#include "ev3legocomponent.h"
#include "ev3legomodule.h"

#include "benchsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using bench::runUntil;

constexpr int MotorEveryMs = 250;
constexpr int WarmUpMs = 1000;
// The motor pair's ports, as the motor component's mask has them.
constexpr quint8 PairMask = Ev3Frames::PortB | Ev3Frames::PortC;

qint64 monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One instance that reads, and the value its port's script gives it.
struct Device
{
    QString kind;
    QVariantMap settings;
    bool checked = false; // the first value of a reply must be `expected`
    float expected = 0;
    quint16 id = 0;
    int served = 0;
    int wrong = 0;
};

// What is on the brick and which instances read it.
struct Load
{
    QString name;
    std::vector<Device> devices;
    // Port (0..3, 16..19 for A..D) to the firmware's device type.
    QList<QPair<int, int>> types;
    // Port, mode and the values its reads give.
    struct Script
    {
        int port;
        int mode;
        QVector<float> values;
    };
    QList<Script> scripts;
};

Device device(const QString &kind, int port, float expected, QVariantMap settings = {})
{
    Device d;
    d.kind = kind;
    if (port > 0)
        settings.insert(QStringLiteral("port"), port);
    d.settings = settings;
    d.checked = !std::isnan(expected);
    d.expected = expected;
    return d;
}

const float Unchecked = std::nanf("");

// The values each port's modes give; every one differs from the others.
constexpr float Pressed = 1, Presses = 7, Colour = 5, Reflected = 41, Ambient = 13, Proximity = 55,
                RemoteCode = 287, Angle = 12, Rate = -3, Centimetres = 123,
                Volts = 8.2f; // the simulator's battery

Load robot()
{
    Load load;
    load.name = QStringLiteral("robot");
    load.types = {{0, 16}, {1, 32}, {2, 29}, {3, 30}, {17, 7}, {18, 7}};
    load.scripts = {
        {0, 0, {Pressed}}, {1, 3, {Angle, Rate}}, {2, 0, {Reflected}}, {3, 0, {Centimetres}}};
    load.devices = {device(QStringLiteral("Ev3ButtonSensor"), 1, Pressed),
                    device(QStringLiteral("Ev3GyroSensor"), 2, Angle),
                    device(QStringLiteral("Ev3LightSensor"), 3, Reflected),
                    device(QStringLiteral("Ev3DistanceSensor"), 4, Centimetres),
                    device(QStringLiteral("Ev3MotorRotation"), 2, Unchecked),
                    device(QStringLiteral("Ev3MotorRotation"), 3, Unchecked),
                    device(QStringLiteral("Ev3Battery"), 0, Volts)};
    return load;
}

Load fullBrick()
{
    Load load;
    load.name = QStringLiteral("32 on 8");
    load.types = {{0, 16}, {1, 29}, {2, 33}, {3, 32}, {16, 7}, {17, 7}, {18, 7}, {19, 7}};
    load.scripts = {{0, 0, {Pressed}},    {0, 1, {Presses}},    {1, 2, {Colour}},
                    {1, 0, {Reflected}},  {1, 1, {Ambient}},    {2, 0, {Proximity}},
                    {2, 3, {RemoteCode}}, {3, 3, {Angle, Rate}}};
    const QVariantMap ambient{{QStringLiteral("ambient"), true}};
    for (int i = 0; i < 2; ++i) {
        load.devices.push_back(device(QStringLiteral("Ev3ButtonSensor"), 1, Pressed));
        load.devices.push_back(device(QStringLiteral("Ev3ClickCounterSensor"), 1, Presses));
        load.devices.push_back(device(QStringLiteral("Ev3DistanceSensor"), 3, Proximity));
        load.devices.push_back(device(QStringLiteral("Ev3RemoteSensor"), 3, RemoteCode));
    }
    load.devices.push_back(device(QStringLiteral("Ev3ColorSensor"), 2, Colour));
    load.devices.push_back(device(QStringLiteral("Ev3ColorSensor"), 2, Colour));
    load.devices.push_back(device(QStringLiteral("Ev3LightSensor"), 2, Reflected));
    load.devices.push_back(device(QStringLiteral("Ev3LightSensor"), 2, Ambient, ambient));
    for (int i = 0; i < 4; ++i)
        load.devices.push_back(device(QStringLiteral("Ev3GyroSensor"), 4, Angle));
    for (int port = 1; port <= 4; ++port)
        for (int i = 0; i < 4; ++i)
            load.devices.push_back(device(QStringLiteral("Ev3MotorRotation"), port, Unchecked));
    return load;
}

struct Scenario
{
    Load load;
    int pollMs;
    int commandMs;
};

struct Figures
{
    bool ok = false;
    QString why;
    double servedMin = 0;  // replies a second of the device served least
    double servedMean = 0; // over all devices
    int wrong = 0;
    double repliesPerCommand = 0;
    int linkDepth = 0;
    int brickBacklog = 0;
    double motorMedianMs = 0;
    double motorMaxMs = 0;
};

// The type id of a kind, by the name the platform knows it by.
quint32 typeIdOf(const Ev3LegoModule &module, const QString &typeName)
{
    for (const ComponentBase *kind : module.kinds())
        if (kind->typeName == typeName)
            return kind->typeId;
    return 0;
}

// Read commands among the frames the brick ran (the motor's frames want no reply).
int readCommands(const BrickRecord &r, qint64 fromMs, qint64 toMs)
{
    int n = 0;
    for (int i = 0; i < r.ran.size(); ++i) {
        const QByteArray &frame = r.ran.at(i);
        const qint64 at = r.ranAtMs.at(i);
        n += at >= fromMs && at < toMs && frame.size() > 4 && (quint8(frame.at(4)) & 0x80) == 0;
    }
    return n;
}

Figures measure(const Scenario &scenario, const QString &transport, int operationUs, int serialRate,
                int seconds)
{
    Figures figures;
    QTemporaryDir dir;
    BrickSimulatorThread brick;
    BrickSimulator *sim = brick.simulator();
    sim->setLogEnabled(false);
    sim->setCommandTime(scenario.commandMs);
    sim->setOperationTime(operationUs);
    sim->setSerialRate(serialRate);
    sim->setDiscoveryInterval(20);
    for (const auto &type : scenario.load.types)
        sim->setDeviceType(type.first, type.second);
    for (const Load::Script &script : scenario.load.scripts)
        sim->setModeValues(script.port, script.mode, script.values);
    if (!offerBrick(transport, brick, dir)) {
        figures.why = QStringLiteral("the brick could not be offered over ") + transport;
        return figures;
    }

    auto module = std::make_unique<Ev3LegoModule>();
    const quint16 motor =
        module->createComponent(typeIdOf(*module, QStringLiteral("Ev3MotorControl")));
    module->receiveValue(motor, QStringLiteral("portB"), true);
    module->receiveValue(motor, QStringLiteral("portC"), true);
    module->receiveValue(motor, QStringLiteral("portA"), false);
    if (!runUntil(
            [&] {
                return module->link()->connectionState() == Ev3::Connected &&
                       module->ports().isSurveyed();
            },
            5000)) {
        figures.why = QStringLiteral("no connection: ") + module->link()->error();
        return figures;
    }

    bool counting = false;
    // Not copied or grown from here: the counting lambdas hold references into it.
    std::vector<Device> devices = scenario.load.devices;
    QObject context;
    for (Device &d : devices) {
        const quint32 type = typeIdOf(*module, d.kind);
        d.id = type ? module->createComponent(type) : 0;
        auto *component = qobject_cast<Ev3LegoComponent *>(module->component(d.id));
        if (!component) {
            figures.why = QStringLiteral("no kind ") + d.kind;
            return figures;
        }
        for (auto it = d.settings.cbegin(); it != d.settings.cend(); ++it)
            module->receiveValue(d.id, it.key(), it.value());
        module->receiveValue(d.id, QStringLiteral("timeout"), scenario.pollMs);
        QObject::connect(component, &Ev3LegoComponent::readyReply, &context,
                         [&counting, &d](quint8 type, const QByteArray &globals) {
                             if (!counting || type != 0x02)
                                 return;
                             ++d.served;
                             if (d.checked &&
                                 (globals.size() < 4 ||
                                  qFromLittleEndian<float>(globals.constData()) != d.expected))
                                 ++d.wrong;
                         });
    }

    // The pair runs from the start, so that every power measured is one frame.
    int power = 10;
    module->receiveValue(motor, QStringLiteral("inValue"), float(power));
    runFor(WarmUpMs);

    QVector<qint64> latencies;
    const qint64 from = monotonicMs();
    counting = true;
    while (monotonicMs() - from < seconds * 1000) {
        power = power >= 90 ? 20 : power + 10;
        const QByteArray body = Ev3Frames::motorPowerBody(PairMask, power, false, false);
        const qint64 sent = monotonicMs();
        module->receiveValue(motor, QStringLiteral("inValue"), float(power));
        qint64 ran = -1;
        runUntil(
            [&] {
                const BrickRecord r = sim->record();
                for (int i = r.ran.size() - 1; i >= 0 && r.ranAtMs.at(i) >= sent; --i) {
                    if (r.ran.at(i).endsWith(body)) {
                        ran = r.ranAtMs.at(i);
                        return true;
                    }
                }
                return false;
            },
            3000);
        if (ran >= sent)
            latencies.append(ran - sent);
        runFor(int(qMax<qint64>(0, MotorEveryMs - (monotonicMs() - sent))));
    }
    counting = false;
    const qint64 to = monotonicMs();
    const double window = (to - from) / 1000.0;

    const BrickRecord after = sim->record();
    int served = 0;
    figures.servedMin = 1e9;
    for (const Device &d : devices) {
        served += d.served;
        figures.wrong += d.wrong;
        figures.servedMin = qMin(figures.servedMin, d.served / window);
    }
    figures.servedMean = served / window / devices.size();
    const int commands = readCommands(after, from, to);
    figures.repliesPerCommand = commands > 0 ? double(served) / commands : 0;
    figures.linkDepth = module->link()->largestQueueDepth();
    figures.brickBacklog = after.largestBacklog;
    if (latencies.isEmpty()) {
        figures.why = QStringLiteral("no motor command reached the motor");
        return figures;
    }
    std::sort(latencies.begin(), latencies.end());
    figures.motorMedianMs = latencies.at(latencies.size() / 2);
    figures.motorMaxMs = latencies.last();
    figures.ok = true;
    return figures;
}

// Ticks a second of a bare repeating timer at the interval, from its first tick to its last.
double bareTimer(int intervalMs, int ms)
{
    QTimer timer;
    int ticks = 0;
    qint64 first = 0, last = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        last = monotonicMs();
        if (ticks++ == 0)
            first = last;
    });
    timer.start(intervalMs);
    runFor(ms);
    return last > first ? (ticks - 1) * 1000.0 / (last - first) : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral(
        "ev3.*.debug=false\nev3.*.info=false\nframework.*.debug=false\nframework.*.info=false"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A robot and 32 sensors over every EV3 link against a slow simulated "
                       "brick: reads served per device, queue depth, motor latency."));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Seconds of load per row."),
                                           QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption operationOption(
        QStringLiteral("operation-us"),
        QStringLiteral("The brick's time per operation of a command, for the second set of "
                       "rows (0: only the first set)."),
        QStringLiteral("us"), QStringLiteral("1000"));
    const QCommandLineOption rateOption(
        QStringLiteral("serial-rate"),
        QStringLiteral("Bytes per second each way on the serial device and on Bluetooth."),
        QStringLiteral("bytes"), QStringLiteral("2000"));
    const QCommandLineOption onlyOption(
        QStringLiteral("only"),
        QStringLiteral("Only the rows whose scenario or link holds this text."),
        QStringLiteral("text"));
    parser.addOptions({secondsOption, operationOption, rateOption, onlyOption});
    parser.process(app);
    const int seconds = qBound(1, parser.value(secondsOption).toInt(), 60);
    const int operationUs = qMax(0, parser.value(operationOption).toInt());
    const int rate = qMax(0, parser.value(rateOption).toInt());
    const QString only = parser.value(onlyOption);

    const QList<Scenario> scenarios{{robot(), 100, 25}, {fullBrick(), 100, 25}, {robot(), 10, 6}};
    const double bare10 = bareTimer(100, 2000);
    const double bare100 = bareTimer(10, 1000);
    std::printf("%d s a row after %d ms of warm-up; serial and Bluetooth %d bytes/s; a motor "
                "power every %d ms; bare timer %.2f ticks/s at 100 ms, %.2f at 10 ms\n",
                seconds, WarmUpMs, rate, MotorEveryMs, bare10, bare100);
    std::printf("served: replies a second per device, least and mean, and the least against "
                "its reads asked and against the bare timer; motor: median and longest, in "
                "command times\n\n");
    std::printf("%-8s %4s %3s %5s %-9s %7s %7s %6s %6s %5s %7s %10s %13s  %s\n", "load", "Hz", "ms",
                "op us", "link", "min/s", "mean/s", "/asked", "/bare", "wrong", "per cmd",
                "depth l/b", "motor med/max", "goal");
    int failures = 0;
    QList<int> costs{0};
    if (operationUs > 0)
        costs << operationUs;
    for (const int cost : qAsConst(costs)) {
        for (const Scenario &scenario : scenarios) {
            for (const QString &transport :
                 {QStringLiteral("Wi-Fi"), QStringLiteral("USB"), QStringLiteral("serial"),
                  QStringLiteral("Bluetooth")}) {
                if (!only.isEmpty() && !scenario.load.name.contains(only) &&
                    !transport.contains(only, Qt::CaseInsensitive))
                    continue;
                const int hz = 1000 / scenario.pollMs;
                const Figures f = measure(scenario, transport, cost, rate, seconds);
                std::printf("%-8s %4d %3d %5d %-9s ", qPrintable(scenario.load.name), hz,
                            scenario.commandMs, cost, qPrintable(transport));
                if (!f.ok) {
                    std::printf("%s\n", qPrintable(f.why));
                    ++failures;
                    continue;
                }
                const double bare = scenario.pollMs == 100 ? bare10 : bare100;
                const double medianTimes = f.motorMedianMs / scenario.commandMs;
                QStringList missed;
                if (f.servedMin < 0.95 * hz)
                    missed << QStringLiteral("served");
                if (medianTimes > 2)
                    missed << QStringLiteral("motor");
                if (f.wrong > 0)
                    missed << QStringLiteral("values");
                const QString goal = missed.isEmpty() ? QStringLiteral("met")
                                                      : "missed: " + missed.join(QLatin1Char(' '));
                std::printf("%7.2f %7.2f %6.3f %6.3f %5d %7.2f %5d/%-4d %6.2f/%-6.2f %s\n",
                            f.servedMin, f.servedMean, f.servedMin / hz, f.servedMin / bare,
                            f.wrong, f.repliesPerCommand, f.linkDepth, f.brickBacklog, medianTimes,
                            f.motorMaxMs / scenario.commandMs, qPrintable(goal));
                std::fflush(stdout);
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
