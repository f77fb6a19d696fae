#include "bcisimulator.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>

Q_LOGGING_CATEGORY(lcBciSim, "platform.bcisim")

namespace bcisim {

const char statePath[] = "/getlaststate";
const char rhythmPath[] = "/getlastrhythm";

namespace {
constexpr double pi = 3.14159265358979323846;
constexpr int maxHeaderBytes = 8192;
constexpr int maxConnections = 64;
constexpr int maxArrivals = 1024;
const char hungProperty[] = "bcisimHung";

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
} // namespace

int stateAt(qint64 ms)
{
    static const int steps[] = {0, 1, 2, 3, 2, 1};
    const qint64 step = (ms < 0 ? 0 : ms) / 4000;
    return steps[step % 6];
}

double alphaAt(qint64 ms)
{
    return 50.0 + 30.0 * std::sin(2.0 * pi * double(ms) / 20000.0);
}

double betaAt(qint64 ms)
{
    return 35.0 + 25.0 * std::sin(2.0 * pi * double(ms) / 12000.0);
}

QByteArray stateBody(int state)
{
    return "{\"state\":\"" + QByteArray::number(state) + "\"}";
}

QByteArray rhythmBody(double alpha, double beta)
{
    return "{\"rhythms\":[{\"name\":\"alpha\",\"value\":" + QByteArray::number(alpha, 'f', 2) +
           "},{\"name\":\"beta\",\"value\":" + QByteArray::number(beta, 'f', 2) + "}]}";
}

QByteArray responseHead(int status, const QByteArray &contentType, int contentLength)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                      "\r\nContent-Length: " + QByteArray::number(contentLength) + "\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head;
}

} // namespace bcisim

bool BciSimulator::modeFromName(const QString &name, Mode &mode)
{
    for (Mode m :
         {Mode::Script, Mode::NotInBci, Mode::HttpError, Mode::Close, Mode::Hang, Mode::Cut}) {
        if (modeName(m) == name) {
            mode = m;
            return true;
        }
    }
    return false;
}

QString BciSimulator::modeName(Mode mode)
{
    switch (mode) {
    case Mode::Script:
        return QStringLiteral("script");
    case Mode::NotInBci:
        return QStringLiteral("notbci");
    case Mode::HttpError:
        return QStringLiteral("error");
    case Mode::Close:
        return QStringLiteral("close");
    case Mode::Hang:
        return QStringLiteral("hang");
    case Mode::Cut:
        return QStringLiteral("cut");
    }
    return QString();
}

BciSimulator::BciSimulator(QObject *parent) : QObject(parent), server(new QTcpServer(this))
{
    clock.start();
    connect(server, &QTcpServer::newConnection, this, &BciSimulator::accept);
}

BciSimulator::~BciSimulator() = default;

bool BciSimulator::listen(quint16 port)
{
    return server->listen(QHostAddress::LocalHost, port);
}

quint16 BciSimulator::port() const
{
    return server->serverPort();
}

QString BciSimulator::errorString() const
{
    return server->errorString();
}

void BciSimulator::setMode(Mode mode)
{
    if (mode == currentMode)
        return;
    currentMode = mode;
    qCInfo(lcBciSim) << "mode" << modeName(mode);
}

void BciSimulator::setCanned(const QString &path, int status, const QByteArray &body)
{
    Canned answer;
    answer.status = status;
    answer.body = body;
    canned.insert(path, answer);
}

void BciSimulator::clearCanned()
{
    canned.clear();
}

void BciSimulator::closeAll()
{
    const QList<QTcpSocket *> sockets = server->findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->abort();
}

void BciSimulator::accept()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        if (connections >= bcisim::maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --connections;
            socket->deleteLater();
        });
    }
}

void BciSimulator::readRequests(QTcpSocket *socket)
{
    // A client waits on a request that never gets an answer; whatever else it sends is ignored.
    if (socket->property(bcisim::hungProperty).toBool()) {
        socket->readAll();
        return;
    }
    while (socket->state() == QAbstractSocket::ConnectedState) {
        const QByteArray pending = socket->peek(socket->bytesAvailable());
        const int end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            if (pending.size() > bcisim::maxHeaderBytes)
                socket->disconnectFromHost();
            return;
        }
        const QByteArray head = socket->read(end + 4);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        if (requestLine.size() != 3) {
            socket->disconnectFromHost();
            return;
        }
        const QString path = QString::fromLatin1(requestLine.at(1));
        ++total;
        ++requests[path];
        QVector<qint64> &times = arrivalTimes[path];
        if (times.size() >= bcisim::maxArrivals)
            times.remove(0);
        times.append(clock.elapsed());
        Q_EMIT requestReceived(path);
        if (!answer(socket, requestLine.at(0), path))
            return;
    }
}

bool BciSimulator::answer(QTcpSocket *socket, const QByteArray &method, const QString &path)
{
    if (method != "GET") {
        respond(socket, 405, "text/plain", "GET only");
        return true;
    }
    if (path.startsWith(QLatin1String("/mode/"))) {
        Mode mode;
        if (!modeFromName(path.mid(6), mode)) {
            respond(socket, 404, "text/plain", "unknown mode");
            return true;
        }
        setMode(mode);
        respond(socket, 200, "text/plain", modeName(mode).toLatin1());
        return true;
    }
    const bool isState = path == QLatin1String(bcisim::statePath);
    const bool isRhythm = path == QLatin1String(bcisim::rhythmPath);
    const auto cannedAnswer = canned.constFind(path);
    if (cannedAnswer != canned.constEnd())
        return respondBody(socket, cannedAnswer->status, "application/json", cannedAnswer->body);
    if (!isState && !isRhythm) {
        respond(socket, 404, "text/plain", "not found");
        return true;
    }
    switch (currentMode) {
    case Mode::Script:
    case Mode::Cut: {
        const qint64 t = clock.elapsed() + scriptOffsetMs;
        return respondBody(socket, 200, "application/json",
                           isState ? bcisim::stateBody(bcisim::stateAt(t))
                                   : bcisim::rhythmBody(bcisim::alphaAt(t), bcisim::betaAt(t)));
    }
    case Mode::NotInBci:
        respond(socket, 200, "text/plain",
                isState ? "getlaststate the taliom is not in BCI state"
                        : "Taliom is not in BCI mode");
        return true;
    case Mode::HttpError:
        respond(socket, 500, QByteArray(), QByteArray());
        return true;
    case Mode::Close:
        socket->disconnectFromHost();
        return false;
    case Mode::Hang:
        socket->setProperty(bcisim::hungProperty, true);
        return false;
    }
    return false;
}

bool BciSimulator::respondBody(QTcpSocket *socket, int status, const QByteArray &contentType,
                               const QByteArray &body)
{
    if (currentMode != Mode::Cut) {
        respond(socket, status, contentType, body);
        return true;
    }
    // The head promises the whole body; the connection ends halfway through it.
    socket->write(bcisim::responseHead(status, contentType, body.size()));
    socket->write(body.left(body.size() / 2));
    socket->disconnectFromHost();
    return false;
}

void BciSimulator::respond(QTcpSocket *socket, int status, const QByteArray &contentType,
                           const QByteArray &body)
{
    socket->write(bcisim::responseHead(status, contentType, body.size()));
    if (splitDelayMs <= 0 || body.size() < 2) {
        socket->write(body);
        return;
    }
    const int half = body.size() / 2;
    socket->write(body.left(half));
    socket->flush();
    const QByteArray rest = body.mid(half);
    QTimer::singleShot(splitDelayMs, socket, [socket, rest] { socket->write(rest); });
}
