// Sensor-read round trips through the EV3 link against the brick simulator, one and eight
// readers, and the reply stream's cost per reply; each against a raw loopback TCP echo of the
// same frame sizes measured in the same run. Run by hand: bench_ev3link [seconds per figure].
#include "bricksimulatorthread.h"
#include "ev3.h"
#include "ev3replystream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int FrameBytes = 15;
constexpr int ReplyBytes = 9;

QByteArray readFrame(quint16 counter)
{
    QByteArray frame = QByteArray::fromHex("0D 00 00 00 00 04 00 99 1D 00 00 00 00 01 60");
    frame[2] = char(counter & 0xFF);
    frame[3] = char(counter >> 8);
    return frame;
}

// Answers every 15 bytes with 9, like a brick without any decoding.
class EchoServer : public QObject
{
public:
    quint16 listen()
    {
        server = new QTcpServer(this);
        server->listen(QHostAddress::LocalHost, 0);
        connect(server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = server->nextPendingConnection();
            auto pending = std::make_shared<int>(0);
            connect(socket, &QTcpSocket::readyRead, socket, [socket, pending] {
                *pending += int(socket->readAll().size());
                QByteArray replies;
                while (*pending >= FrameBytes) {
                    *pending -= FrameBytes;
                    replies += QByteArray::fromHex("07 00 01 00 02 00 00 48 41");
                }
                socket->write(replies);
            });
        });
        return server->serverPort();
    }

private:
    QTcpServer *server = nullptr; // child of this
};

double runFor(int ms, const std::function<void()> &kick)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    kick();
    QElapsedTimer timer;
    timer.start();
    loop.exec();
    return timer.elapsed() / 1000.0;
}

double echoRoundTrips(quint16 port, int readers, int ms)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return 0;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    long trips = 0;
    int pending = 0;
    bool stop = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        pending += int(socket.readAll().size());
        QByteArray again;
        while (pending >= ReplyBytes) {
            pending -= ReplyBytes;
            ++trips;
            if (!stop)
                again += readFrame(1);
        }
        socket.write(again);
    });
    const double seconds = runFor(ms, [&] {
        for (int i = 0; i < readers; ++i)
            socket.write(readFrame(1));
    });
    stop = true;
    return trips / seconds;
}

double linkRoundTrips(Ev3 &link, int readers, int ms)
{
    long trips = 0;
    bool stop = false;
    const QMetaObject::Connection c =
        QObject::connect(&link, &Ev3::readyRead, &link, [&](unsigned short id, float) {
            ++trips;
            if (!stop)
                link.sendDirectCommand(readFrame(id));
        });
    const double seconds = runFor(ms, [&] {
        for (int i = 0; i < readers; ++i)
            link.sendDirectCommand(readFrame(quint16(i + 1)));
    });
    stop = true;
    // Let the replies still on their way arrive before the next figure starts.
    QEventLoop drain;
    QTimer::singleShot(100, &drain, &QEventLoop::quit);
    drain.exec();
    QObject::disconnect(c);
    return trips / seconds;
}

double decoderNsPerReply()
{
    QByteArray stream;
    for (int i = 0; i < 1000; ++i)
        stream += QByteArray::fromHex("07 00 01 00 02 00 00 48 41");
    Ev3ReplyStream decoder;
    long replies = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        for (int i = 0; i < 100; ++i)
            replies += decoder.feed(stream).replies.size();
    }
    return double(timer.nsecsElapsed()) / double(replies);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("ev3.link.debug=false"));
    const int ms = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) * 1000 : 2000;

    QThread echoThread;
    auto *echo = new EchoServer; // deleted in its thread when the thread finishes
    echo->moveToThread(&echoThread);
    QObject::connect(&echoThread, &QThread::finished, echo, &QObject::deleteLater);
    echoThread.start();
    struct Join
    {
        QThread &thread;
        ~Join()
        {
            thread.quit();
            thread.wait();
        }
    } join{echoThread};
    quint16 echoPort = 0;
    QMetaObject::invokeMethod(
        echo, [echo] { return echo->listen(); }, Qt::BlockingQueuedConnection, &echoPort);

    BrickSimulatorThread brick;
    // The simulator's JSON log would dominate the figures; the link's work is what counts here.
    brick.simulator()->setLogEnabled(false);
    if (!brick.start()) {
        std::fprintf(stderr, "bench_ev3link: 127.0.0.1:5555 is taken\n");
        return 1;
    }
    Ev3 link;
    link.searchAndConnect();
    QElapsedTimer wait;
    wait.start();
    while (link.connectionState() != Ev3::Connected && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (link.connectionState() != Ev3::Connected) {
        std::fprintf(stderr, "bench_ev3link: the link did not connect\n");
        return 1;
    }

    std::printf("%-34s %14s %14s %8s\n", "figure", "link", "raw echo", "ratio");
    for (int readers : {1, 8}) {
        const double viaEcho = echoRoundTrips(echoPort, readers, ms);
        const double viaLink = linkRoundTrips(link, readers, ms);
        std::printf("%-34s %12.0f/s %12.0f/s %8.3f\n",
                    qPrintable(QStringLiteral("round trips, %1 reader(s)").arg(readers)), viaLink,
                    viaEcho, viaLink / viaEcho);
    }
    const double echoNs = 1e9 / echoRoundTrips(echoPort, 1, ms);
    const double decodeNs = decoderNsPerReply();
    std::printf("%-34s %12.0fns %12.0fns %8.5f\n", "reply decoding vs one round trip", decodeNs,
                echoNs, decodeNs / echoNs);

    link.disconnect();
    return 0;
}
