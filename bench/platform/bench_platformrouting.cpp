// Values routed through one qzplatform server on loopback: throughput from one module's output
// to another module's input, and latency from touchOutput to objectReceiveEvent at fixed rates.
// Every figure is also given against the raw loopback TCP round trip measured in this run.
#include "componentbase.h"
#include "modulebaseappqel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Lanes = 16;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Median round trip of a 16-byte ping over a blocking loopback TCP pair with TCP_NODELAY.
double rawRoundTripUs(int rounds)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return -1;
    std::thread echo([listener, rounds] {
        const int s = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[16];
        for (int i = 0; i < rounds; ++i) {
            if (::recv(s, buf, sizeof buf, MSG_WAITALL) != sizeof buf ||
                ::send(s, buf, sizeof buf, 0) != sizeof buf)
                break;
        }
        ::close(s);
    });
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<double> samples;
    if (::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        char buf[16] = {};
        for (int i = 0; i < rounds; ++i) {
            const qint64 t0 = nowNs();
            if (::send(c, buf, sizeof buf, 0) != sizeof buf ||
                ::recv(c, buf, sizeof buf, MSG_WAITALL) != sizeof buf)
                break;
            samples.push_back((nowNs() - t0) / 1000.0);
        }
    }
    ::close(c);
    echo.join();
    ::close(listener);
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Sends sequence numbers on its outputs "v0".."v15" and notes when each was handed over.
class BenchSource : public ComponentBase
{
    Q_OBJECT
public:
    explicit BenchSource(QObject *parent = nullptr) : ComponentBase(parent)
    {
        typeName = QStringLiteral("BenchSource");
        typeId = 0xBE4C0001;
        for (int i = 0; i < Lanes; ++i)
            bindObject(
                *new QelObject<int>(QStringLiteral("v%1").arg(i), &lanes[i], ObjectInfo::Output));
    }
    int lanes[Lanes] = {};
};

// Takes the sequence numbers in objectReceiveEvent.
class BenchSink : public ComponentBase
{
    Q_OBJECT
public:
    explicit BenchSink(QObject *parent = nullptr) : ComponentBase(parent)
    {
        typeName = QStringLiteral("BenchSink");
        typeId = 0xBE4C0002;
        for (int i = 0; i < Lanes; ++i)
            bindObject(
                *new QelObject<int>(QStringLiteral("v%1").arg(i), &lanes[i], ObjectInfo::Input));
    }
    void objectReceiveEvent(QString name) override
    {
        const int lane = name.mid(1).toInt();
        if (onValue)
            onValue(lanes[lane]);
    }
    int lanes[Lanes] = {};
    std::function<void(int)> onValue;
};

class BenchModule : public ModuleBaseAppQel
{
    Q_OBJECT
    Q_INTERFACES(ModuleBaseAppQel)
public:
    BenchModule(const QString &name, quint16 port)
        : ModuleBaseAppQel(name, QStringLiteral("127.0.0.1"), QString::number(port))
    {
        declareComponent(new BenchSource(nullptr));
        declareComponent(new BenchSink(nullptr));
    }
    template <typename T> T *first() const
    {
        for (ComponentBase *c : components)
            if (auto *t = qobject_cast<T *>(c))
                return t;
        return nullptr;
    }
};

// Runs the event loop, blocking in it rather than spinning, until done() or ms have passed.
bool runFor(int ms, const std::function<bool()> &done)
{
    if (done())
        return true;
    QEventLoop loop;
    bool finished = false;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            finished = true;
            loop.quit();
        }
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return finished;
}

struct Latency
{
    double p50 = 0;
    double p99 = 0;
    double achieved = 0;
    int samples = 0;
};

// Values at `rate` per second (0: every lane on every turn of the loop) for `durationMs`. A tick
// each millisecond sends what the rate asks by then, at most one value per lane, since
// touchOutput sends an output once per loop pass.
Latency measureLatency(BenchSource *src, BenchSink *dst, int rate, int durationMs)
{
    std::vector<qint64> sentAt;
    sentAt.reserve(2000000);
    std::vector<double> latencies;
    latencies.reserve(2000000);
    int received = 0;
    dst->onValue = [&](int seq) {
        if (seq >= 0 && seq < int(sentAt.size()))
            latencies.push_back((nowNs() - sentAt[size_t(seq)]) / 1000.0);
        ++received;
    };
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(rate == 0 ? 0 : 1);
    QObject::connect(&tick, &QTimer::timeout, src, [&] {
        const qint64 due =
            rate == 0 ? qint64(sentAt.size()) + Lanes : clock.nsecsElapsed() * rate / 1000000000;
        const int count = int(qMin<qint64>(Lanes, due - qint64(sentAt.size())));
        for (int lane = 0; lane < count; ++lane) {
            src->lanes[lane] = int(sentAt.size());
            sentAt.push_back(nowNs());
            src->touchOutput(QStringLiteral("v%1").arg(lane), false);
        }
    });
    clock.start();
    tick.start();
    runFor(durationMs, [] { return false; });
    tick.stop();
    const double seconds = clock.elapsed() / 1000.0;
    const int sent = int(sentAt.size());
    runFor(2000, [&] { return received >= sent; });
    dst->onValue = nullptr;
    Latency out;
    out.samples = int(latencies.size());
    out.achieved = sent / seconds;
    if (latencies.empty())
        return out;
    std::sort(latencies.begin(), latencies.end());
    out.p50 = latencies[latencies.size() / 2];
    out.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    return out;
}

// As many values as the server takes: sendObject in chunks, so the loop can read between them.
double measureThroughput(BenchSource *src, BenchSink *dst, int total)
{
    int received = 0;
    dst->onValue = [&](int) { ++received; };
    int sent = 0;
    QTimer pump;
    pump.setInterval(0);
    QObject::connect(&pump, &QTimer::timeout, src, [&] {
        // Keep a bounded number in flight so that buffers do not grow without end.
        for (int i = 0; i < 200 && sent < total && sent - received < 20000; ++i) {
            const int lane = sent % Lanes;
            src->lanes[lane] = sent++;
            src->sendObject(QStringLiteral("v%1").arg(lane));
        }
    });
    QElapsedTimer clock;
    clock.start();
    pump.start();
    const bool all = runFor(60000, [&] { return received >= total; });
    pump.stop();
    const double seconds = clock.elapsed() / 1000.0;
    dst->onValue = nullptr;
    return all ? total / seconds : received / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    const double rttUs = rawRoundTripUs(5000);
    if (rttUs <= 0) {
        std::fprintf(stderr, "cannot measure the loopback round trip\n");
        return 1;
    }

    QTemporaryDir dir;
    QString wires;
    for (int i = 0; i < Lanes; ++i)
        wires += QStringLiteral("%1{\"from\": \"src.v%2\", \"to\": \"dst.v%2\"}")
                     .arg(i ? QStringLiteral(", ") : QString())
                     .arg(i);
    QFile flow(dir.filePath(QStringLiteral("bench.json")));
    if (!flow.open(QIODevice::WriteOnly))
        return 1;
    flow.write(QStringLiteral(R"({"instances": [
        {"name": "src", "module": "BenchA", "type": "BenchSource"},
        {"name": "dst", "module": "BenchB", "type": "BenchSink"}], "wires": [%1]})")
                   .arg(wires)
                   .toUtf8());
    flow.close();

    // A free port, then the server in its own process, as in real use, without a trace.
    quint16 port = 0;
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 1;
        port = probe.serverPort();
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(QStringLiteral(QZPLATFORM_BIN),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                  QStringLiteral("--flow"), flow.fileName()});
    if (!server.waitForStarted(10000))
        return 1;

    BenchModule a(QStringLiteral("BenchA"), port);
    BenchModule b(QStringLiteral("BenchB"), port);
    BenchSource *src = nullptr;
    BenchSink *dst = nullptr;
    // The server may not listen yet: connecting again is safe in any state.
    if (!runFor(10000, [&] {
            a.tryConnect();
            b.tryConnect();
            src = a.first<BenchSource>();
            dst = b.first<BenchSink>();
            return src && dst;
        })) {
        std::fprintf(stderr, "the flow's instances were not created\n");
        return 1;
    }
    runFor(200, [] { return false; });

    // The machine may be shared: the reference is measured again beside each figure.
    std::printf("reference: raw loopback TCP round trip p50 = %.1f us at the start\n", rttUs);
    const double perSecond = measureThroughput(src, dst, 400000);
    double rtt = rawRoundTripUs(2000);
    std::printf("throughput: %.0f values/s routed = %.2f values per raw round trip of %.1f us "
                "(goal 200000/s)\n",
                perSecond, perSecond * rtt / 1e6, rtt);

    struct Rate
    {
        const char *name;
        int perSecond;
        int durationMs;
    };
    const Rate rates[] = {{"1000/s", 1000, 3000}, {"10000/s", 10000, 3000}, {"max", 0, 2000}};
    for (const Rate &r : rates) {
        const Latency l = measureLatency(src, dst, r.perSecond, r.durationMs);
        rtt = rawRoundTripUs(2000);
        std::printf("latency at %-8s (%.0f values/s, %d samples): p50 = %.2f x RTT (%.0f us), "
                    "p99 = %.2f x RTT (%.0f us), RTT %.1f us\n",
                    r.name, l.achieved, l.samples, l.p50 / rtt, l.p50, l.p99 / rtt, l.p99, rtt);
    }

    server.terminate();
    server.waitForFinished(5000);
    return 0;
}

#include "bench_platformrouting.moc"
