// 32 distance sensors at 10 Hz through the module over each of the brick's links (Wi-Fi, the
// serial device and Bluetooth by address at a Bluetooth-like rate, USB) against the brick
// simulator taking a fixed time per command, as a real brick does. Prints per link, each as a
// ratio against a reference of the same run: the replies that reached the sensors against the
// commands that wanted a reply the brick got (several reads go in one command), the polls the
// sensors made against a bare 100 ms timer, the reads answered against the reads the sensors
// asked for, the largest queue depth (the link's
// and the brick's) against the number of sensors, and a motor command's latency under that load
// against the brick's command time and against the same command on an idle brick. A last row
// sends the same reads over Wi-Fi without the link, as they come, which is what the link did
// before it had a send queue: the brick's backlog and the motor's latency then grow with time.
//
// The motor latency runs from the component's input to the moment the brick has run the motor
// frame, which the simulator records once the frame has taken its command time: it is the rest
// of the command in progress (a read, or a motor frame before it), the way through the link and
// the transport, and the motor frame's own command time. On an idle brick it is about one
// command time.
//
// Run by hand, inside a network namespace of its own (Wi-Fi uses the brick's fixed ports):
//   bench_ev3transports [--seconds N] [--command-ms MS] [--serial-rate BYTES]

#include "bricksimulatorthread.h"
#include "ev3.h"
#include "ev3benchtransport.h"
#include "ev3legomodule.h"
#include "ev3motor.h"
#include "ev3sensordistance.h"

#include "benchsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using bench::runUntil;

constexpr int Sensors = 32;
constexpr int PollMs = 100;
constexpr int MotorEveryMs = 500;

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

// The motor frame on port A at a power: polarity and power in one.
QByteArray motorFrame(int power)
{
    QByteArray frame =
        QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 00");
    frame[20] = char(power);
    return frame;
}

struct Figures
{
    bool ok = false;
    QString why;
    double repliesPerSent = 0;
    double pollsPerBare = 0;
    double servedPerAsked = 0;
    int linkDepth = 0;
    int brickBacklog = 0;
    double motorMedianMs = 0;
    double motorMaxMs = 0;
};

class Run
{
public:
    Run(const QString &transport, int commandMs, int serialRate)
        : transport(transport), commandMs(commandMs), serialRate(serialRate)
    {
    }

    // Sensors 0: the motor alone, for the idle brick's latency.
    Figures measure(int sensors, int seconds)
    {
        Figures figures;
        QTemporaryDir dir;
        BrickSimulatorThread brick;
        BrickSimulator *sim = brick.simulator();
        sim->setLogEnabled(false);
        sim->setCommandTime(commandMs);
        sim->setSerialRate(serialRate);
        sim->setDiscoveryInterval(20);
        sim->setDeviceType(0, 30); // the distance sensors read an ultrasonic sensor
        sim->setDeviceType(16, 7); // and the motor is a large one on A
        if (!offerBrick(transport, brick, dir)) {
            figures.why = QStringLiteral("the brick could not be offered over ") + transport;
            return figures;
        }
        auto module = std::make_unique<Ev3LegoModule>();
        const quint16 motor = module->createComponent(Ev3Motor::TypeId);
        if (!runUntil([&] { return module->link()->connectionState() == Ev3::Connected; }, 5000)) {
            figures.why = QStringLiteral("no connection: ") + module->link()->error();
            return figures;
        }
        int replies = 0;
        QObject counting;
        QObject::connect(module->link(), &Ev3::readyRead, &counting, [&] { ++replies; });
        for (int i = 0; i < sensors; ++i)
            module->createComponent(Ev3SensorDistance::TypeId);
        runFor(PollMs * 5); // every sensor under way
        const BrickRecord before = sim->record();
        const int repliesBefore = replies;
        const qint64 skippedBefore = module->link()->skippedRequests();

        // Motor powers every half second while the sensors poll; each one's latency is from the
        // component's input to the brick's run of the frame.
        QVector<qint64> latencies;
        QElapsedTimer elapsed;
        elapsed.start();
        int power = 10;
        while (elapsed.elapsed() < seconds * 1000) {
            const qint64 sent = monotonicMs();
            const QByteArray frame = motorFrame(power);
            module->receiveValue(motor, QStringLiteral("inValue"), float(power));
            qint64 ran = -1;
            runUntil(
                [&] {
                    const BrickRecord r = sim->record();
                    const int at = r.ran.lastIndexOf(frame);
                    ran = at < 0 ? -1 : r.ranAtMs.at(at);
                    return ran >= sent;
                },
                5000);
            if (ran >= sent)
                latencies.append(ran - sent);
            power = power >= 90 ? 10 : power + 10;
            runFor(int(qMax<qint64>(0, MotorEveryMs - (monotonicMs() - sent))));
        }
        const double runSeconds = elapsed.elapsed() / 1000.0;
        const BrickRecord after = sim->record();
        const int reads = requests(after) - requests(before);
        const qint64 skipped = module->link()->skippedRequests() - skippedBefore;
        const int got = replies - repliesBefore;
        // One command may carry the reads of many sensors: replies per command.
        figures.repliesPerSent = reads > 0 ? double(got) / reads : 0;
        // Every poll of a sensor was answered, skipped by the link, or lost.
        const double pollsPerSecond = (got + skipped) / runSeconds;
        figures.pollsPerBare = sensors > 0 ? pollsPerSecond / (sensors * bareTicksPerSecond) : 0;
        figures.servedPerAsked = got + skipped > 0 ? double(got) / (got + skipped) : 0;
        figures.linkDepth = module->link()->largestQueueDepth();
        figures.brickBacklog = after.largestBacklog;
        std::sort(latencies.begin(), latencies.end());
        if (latencies.isEmpty()) {
            figures.why = QStringLiteral("no motor command reached the motor");
            return figures;
        }
        figures.motorMedianMs = latencies.at(latencies.size() / 2);
        figures.motorMaxMs = latencies.last();
        figures.ok = true;
        return figures;
    }

    static double bareTicksPerSecond;

private:
    // Reads among the frames the brick took in (the motor's frames want no reply).
    static int requests(const BrickRecord &r)
    {
        int n = 0;
        for (const QByteArray &frame : r.frames)
            n += frame.size() > 4 && (quint8(frame.at(4)) & 0x80) == 0;
        return n + (r.frameCount - r.frames.size()); // frames no longer kept: all were reads
    }

    QString transport;
    int commandMs;
    int serialRate;
};

double Run::bareTicksPerSecond = 0;

// Ticks per second of a bare repeating timer at the poll interval, from its first tick to its
// last.
double measureBareTimer(int seconds)
{
    QTimer timer;
    int ticks = 0;
    qint64 first = 0, last = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        last = monotonicMs();
        if (ticks++ == 0)
            first = last;
    });
    timer.start(PollMs);
    runFor(seconds * 1000);
    return last > first ? (ticks - 1) * 1000.0 / (last - first) : 0;
}

// The same reads over Wi-Fi straight to the brick, each as its timer fires, and the motor frame
// among them.
Figures unpaced(int commandMs, int seconds)
{
    Figures figures;
    BrickSimulatorThread brick;
    BrickSimulator *sim = brick.simulator();
    sim->setLogEnabled(false);
    sim->setCommandTime(commandMs);
    QTcpSocket socket;
    if (!brick.start()) {
        figures.why = QStringLiteral("the brick's port is taken");
        return figures;
    }
    socket.connectToHost(QHostAddress::LocalHost, BrickSimulator::CommandPort);
    // Connected on both ends first: until the brick has accepted, it has no client to lose.
    if (!runUntil(
            [&] {
                return socket.state() == QAbstractSocket::ConnectedState &&
                       sim->record().clientConnected;
            },
            5000)) {
        figures.why = QStringLiteral("no connection: ") + socket.errorString();
        return figures;
    }
    socket.write(QByteArrayLiteral("GET /target?sn=") + sim->settings().serial.toLatin1() +
                 QByteArrayLiteral(" VMTP1.0\nProtocol: EV3"));
    if (!runUntil([&] { return socket.bytesAvailable() > 0 || !sim->record().clientConnected; },
                  5000) ||
        !socket.readAll().startsWith("Accept")) {
        figures.why = QStringLiteral("not unlocked");
        return figures;
    }
    QObject::connect(&socket, &QIODevice::readyRead, &socket, [&socket] { socket.readAll(); });
    QVector<QTimer *> timers;
    for (int i = 0; i < Sensors; ++i) {
        auto *timer = new QTimer(&socket); // child of the socket
        QByteArray read = QByteArray::fromHex("0D 00 00 00 00 04 00 99 1D 00 00 00 00 01 60");
        read[2] = char(i + 1);
        QObject::connect(timer, &QTimer::timeout, &socket, [&socket, read] { socket.write(read); });
        timer->start(PollMs);
    }
    runFor(seconds * 1000);
    const qint64 sent = monotonicMs();
    socket.write(motorFrame(50));
    qint64 ran = -1;
    runUntil(
        [&] {
            const BrickRecord r = sim->record();
            const int at = r.ran.lastIndexOf(motorFrame(50));
            ran = at < 0 ? -1 : r.ranAtMs.at(at);
            return ran >= 0;
        },
        2000);
    figures.brickBacklog = sim->record().largestBacklog;
    figures.motorMedianMs = figures.motorMaxMs = ran >= 0 ? double(ran - sent) : -1;
    figures.ok = true;
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("ev3.*.debug=false\nev3.*.info=false"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("32 sensors at 10 Hz over each EV3 link against a slow simulated brick."));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Seconds of load per link."),
                                           QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption commandOption(QStringLiteral("command-ms"),
                                           QStringLiteral("The brick's time per command."),
                                           QStringLiteral("ms"), QStringLiteral("25"));
    const QCommandLineOption rateOption(
        QStringLiteral("serial-rate"),
        QStringLiteral("Bytes per second each way on the serial device and on Bluetooth."),
        QStringLiteral("bytes"), QStringLiteral("2000"));
    parser.addOptions({secondsOption, commandOption, rateOption});
    parser.process(app);
    const int seconds = qMax(1, parser.value(secondsOption).toInt());
    const int commandMs = qMax(1, parser.value(commandOption).toInt());
    const int rate = qMax(0, parser.value(rateOption).toInt());

    Run::bareTicksPerSecond = measureBareTimer(2);
    std::printf("%d sensors at %d ms, brick %d ms a command (at most %.0f commands/s), serial and "
                "Bluetooth %d bytes/s, %d s a link; bare timer %.2f ticks/s\n\n",
                Sensors, PollMs, commandMs, 1000.0 / commandMs, rate, seconds,
                Run::bareTicksPerSecond);
    std::printf("%-9s %12s %12s %12s %11s %13s %14s %14s %13s\n", "link", "replies/cmd",
                "polls/bare", "served/asked", "depth/32", "brick backlog", "motor ms (max)",
                "/command time", "/idle brick");
    int failures = 0;
    for (const QString &transport : {QStringLiteral("Wi-Fi"), QStringLiteral("serial"),
                                     QStringLiteral("Bluetooth"), QStringLiteral("USB")}) {
        Run run(transport, commandMs, rate);
        const Figures idle = run.measure(0, 2);
        const Figures loaded = run.measure(Sensors, seconds);
        if (!idle.ok || !loaded.ok) {
            std::printf("%-9s %s\n", qPrintable(transport),
                        qPrintable(idle.ok ? loaded.why : idle.why));
            ++failures;
            continue;
        }
        std::printf("%-9s %12.3f %12.3f %12.3f %11.3f %13d %8.0f (%3.0f) %14.2f %13.2f\n",
                    qPrintable(transport), loaded.repliesPerSent, loaded.pollsPerBare,
                    loaded.servedPerAsked, double(loaded.linkDepth) / Sensors, loaded.brickBacklog,
                    loaded.motorMedianMs, loaded.motorMaxMs, loaded.motorMedianMs / commandMs,
                    loaded.motorMedianMs / qMax(1.0, idle.motorMedianMs));
    }
    const Figures raw = unpaced(commandMs, seconds);
    if (!raw.ok) {
        std::printf("%-9s %s\n", "unpaced", qPrintable(raw.why));
        return 1;
    }
    std::printf("%-9s %12s %12s %12s %11s %13d %14s\n", "unpaced", "", "", "", "", raw.brickBacklog,
                raw.motorMedianMs < 0 ? "not in 2 s"
                                      : qPrintable(QString::number(raw.motorMedianMs, 'f', 0)));
    return failures == 0 ? 0 : 1;
}
