#include "taliomconnector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

Q_LOGGING_CATEGORY(lcBciPoller, "bci.poller")

namespace taliom {

const char notInBciRhythmText[] = "Taliom is not in BCI mode";
const char notInBciStateText[] = "getlaststate the taliom is not in BCI state";

namespace {
constexpr int minimumPeriodMs = 10;
// A request may take four poll periods, but never less than a second: a slow but working
// server is not cut off at short periods, and a silent one holds at most a few polls' replies.
constexpr int timeoutPeriods = 4;
constexpr int minimumTimeoutMs = 1000;
} // namespace

QUrl rhythmUrl(const QString &serverIp, quint16 port)
{
    return QUrl(QStringLiteral("http://%1:%2/getlastrhythm").arg(serverIp, QString::number(port)),
                QUrl::TolerantMode);
}

QUrl stateUrl(const QString &serverIp, quint16 port)
{
    return QUrl(QStringLiteral("http://%1:%2/getlaststate").arg(serverIp, QString::number(port)),
                QUrl::TolerantMode);
}

QString bodyText(const QByteArray &body)
{
    const uint length = qstrnlen(body.constData(), uint(body.size()));
    return QString::fromUtf8(body.constData(), int(length));
}

QJsonObject bodyObject(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

int readState(const QJsonObject &document)
{
    const QJsonValue value = document.value(QLatin1String("state"));
    if (!value.isString())
        return 0;
    bool ok = false;
    const int state = value.toString().toInt(&ok, 10);
    return ok ? state : 0;
}

QVector<Rhythm> readRhythms(const QJsonObject &document)
{
    QVector<Rhythm> rhythms;
    const QJsonValue list = document.value(QLatin1String("rhythms"));
    if (!list.isArray())
        return rhythms;
    const QJsonArray entries = list.toArray();
    rhythms.reserve(entries.size());
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        Rhythm rhythm;
        rhythm.name = object.value(QLatin1String("name")).toString();
        rhythm.value = truncateValue(object.value(QLatin1String("value")).toDouble());
        rhythms.append(rhythm);
    }
    return rhythms;
}

int truncateValue(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(value);
}

bool transferCompleted(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
    // What Qt reports for HTTP status codes of 400 and above, once the answer is complete.
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

int effectivePeriod(int requestedMs)
{
    if (requestedMs < 0)
        return -1;
    return std::max(requestedMs, minimumPeriodMs);
}

int requestTimeoutMs(int periodMs)
{
    const qint64 timeout = qint64(timeoutPeriods) * std::max(periodMs, minimumPeriodMs);
    return int(std::min<qint64>(std::max<qint64>(timeout, minimumTimeoutMs), INT_MAX));
}

} // namespace taliom

TaliomConnector::TaliomConnector(QObject *parent)
    : QObject(parent), pollTimer(new QTimer(this)), networkManager(new QNetworkAccessManager(this))
{
    // The BCI server is asked directly, whatever proxy the host process has set up.
    networkManager->setProxy(QNetworkProxy::NoProxy);
    connect(
        pollTimer, &QTimer::timeout, pollTimer, [this] { poll(); }, Qt::DirectConnection);
    pollTimer->start(500);
}

TaliomConnector::~TaliomConnector()
{
    for (const QMetaObject::Connection &connection : qAsConst(replyConnections))
        disconnect(connection);
    pollTimer->stop();
}

void TaliomConnector::setRequestIntervalMs(int ms)
{
    const int period = taliom::effectivePeriod(ms);
    if (period < 0) {
        say(QtWarningMsg, QStringLiteral("poll period %1 ms refused; keeping %2 ms")
                              .arg(ms)
                              .arg(pollTimer->interval()));
        return;
    }
    if (period != ms)
        say(QtWarningMsg, QStringLiteral("poll period %1 ms raised to %2 ms").arg(ms).arg(period));
    pollTimer->start(period);
}

int TaliomConnector::requestIntervalMs() const
{
    return pollTimer->interval();
}

void TaliomConnector::setIp(const QString &ip)
{
    serverIp = ip;
}

void TaliomConnector::setServerPort(quint16 serverPort)
{
    port = serverPort;
}

void TaliomConnector::poll()
{
    ++polls;
    send(Request::Rhythm);
    send(Request::State);
}

void TaliomConnector::send(Request request)
{
    const QUrl url = request == Request::Rhythm ? taliom::rhythmUrl(serverIp, port)
                                                : taliom::stateUrl(serverIp, port);
    QNetworkReply *reply = networkManager->get(QNetworkRequest(url));
    replyConnections.insert(reply, connect(
                                       reply, &QNetworkReply::finished, reply,
                                       [this, reply, request] { replyFinished(reply, request); },
                                       Qt::DirectConnection));
    // The network thread buffers no more than this, whatever the server sends.
    reply->setReadBufferSize(taliom::maxBodyBytes + 1);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > taliom::maxBodyBytes || total > taliom::maxBodyBytes)
            reply->abort();
    });
    // Counted from the request's creation, so a request still queued inside the network
    // manager behind stalled connections times out too; precise, so that a coarse timer's
    // lateness does not let more replies pile up than the time-out allows.
    QTimer::singleShot(taliom::requestTimeoutMs(pollTimer->interval()), Qt::PreciseTimer, reply,
                       [reply] { reply->abort(); });
}

void TaliomConnector::replyFinished(QNetworkReply *reply, Request request)
{
    replyConnections.remove(reply);
    const bool failed = reply->error() != QNetworkReply::NoError;
    // The whole body is handled once, here: pieces of one body are never separate documents.
    // A transfer that broke off leaves nothing worth reading, and an aborted reply is closed.
    const QByteArray body = taliom::transferCompleted(reply->error()) && reply->isOpen()
                                ? reply->read(taliom::maxBodyBytes + 1)
                                : QByteArray();
    const bool tooLarge = body.size() > taliom::maxBodyBytes;
    reply->deleteLater();
    // A reply without a byte of body is neither a good reply nor, by itself, a failure.
    if (!body.isEmpty() && !tooLarge) {
        const QString text = taliom::bodyText(body);
        if (request == Request::Rhythm)
            handleRhythmBody(text);
        else
            handleStateBody(text);
    }
    if (failed || tooLarge)
        handleFailure();
}

void TaliomConnector::say(QtMsgType type, const QString &line)
{
    if (type == QtWarningMsg)
        qCWarning(lcBciPoller).noquote() << line;
    else
        qCInfo(lcBciPoller).noquote() << line;
    Q_EMIT logLine(line);
}

QString TaliomConnector::serverName() const
{
    return QStringLiteral("%1:%2").arg(serverIp).arg(port);
}

void TaliomConnector::markActive()
{
    if (!active) {
        say(QtInfoMsg, answered
                           ? QStringLiteral("The BCI server at %1 answers again").arg(serverName())
                           : QStringLiteral("The BCI server at %1 answers").arg(serverName()));
        answered = true;
        Q_EMIT taliomActive(true);
    }
    active = true;
    failuresLeft = failureLimit;
}

void TaliomConnector::handleRhythmBody(const QString &text)
{
    if (text == QLatin1String(taliom::notInBciRhythmText))
        return;
    markActive();
    QString name;
    int value = 0;
    const QVector<taliom::Rhythm> rhythms = taliom::readRhythms(taliom::bodyObject(text));
    for (const taliom::Rhythm &rhythm : rhythms) {
        name = rhythm.name;
        value = rhythm.value;
        if (name == QLatin1String("alpha"))
            Q_EMIT newAlphaValue(value);
        else if (name == QLatin1String("beta"))
            Q_EMIT newBetaValue(value);
    }
    Q_EMIT newRhythmValue(name, value);
}

void TaliomConnector::handleStateBody(const QString &text)
{
    markActive();
    if (text == QLatin1String(taliom::notInBciStateText))
        return;
    const int state = taliom::readState(taliom::bodyObject(text));
    if (state != lastState)
        Q_EMIT mentalStateTriggered(state);
    lastState = state;
    Q_EMIT mentalState(state);
}

void TaliomConnector::handleFailure()
{
    // Keeps counting below zero, but never past the end of int on a server that stays silent.
    if (failuresLeft > INT_MIN)
        --failuresLeft;
    if (failuresLeft <= 0 && active) {
        say(QtWarningMsg, QStringLiteral("The BCI server at %1 stopped answering: %2 requests "
                                         "failed since its last answer; its values stay as they "
                                         "were until it answers again")
                              .arg(serverName())
                              .arg(failureLimit));
        Q_EMIT taliomActive(false);
        active = false;
    } else if (failuresLeft <= 0 && !answered && !toldSilent) {
        // Without a first answer there is no change to mark; said once all the same.
        toldSilent = true;
        say(QtWarningMsg, QStringLiteral("The BCI server at %1 has not answered: %2 requests "
                                         "failed; is Taliom running there?")
                              .arg(serverName())
                              .arg(failureLimit));
    }
}
