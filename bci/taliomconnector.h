#pragma once

#include <QHash>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

class QNetworkAccessManager;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcBciPoller)

// The readings of the BCI server's answers, apart from the network so that tests can call them.
namespace taliom {

extern const char notInBciRhythmText[]; // whole body of a rhythm reply outside BCI mode
extern const char notInBciStateText[];  // whole body of a state reply outside BCI mode

struct Rhythm
{
    QString name;
    int value = 0;
};

constexpr quint16 defaultServerPort = 336; // where the BCI server answers

QUrl rhythmUrl(const QString &serverIp, quint16 port = defaultServerPort);
QUrl stateUrl(const QString &serverIp, quint16 port = defaultServerPort);

// The body as text: UTF-8 up to the first NUL byte, invalid sequences replaced.
QString bodyText(const QByteArray &body);
// The body's JSON document; anything that is not a JSON object reads as an empty object.
QJsonObject bodyObject(const QString &text);
// "state" as a string holding a decimal integer; anything else reads as 0.
int readState(const QJsonObject &document);
// The "rhythms" entries in order; a missing or non-array "rhythms" gives none.
QVector<Rhythm> readRhythms(const QJsonObject &document);
// A JSON number truncated toward zero; values beyond int saturate instead of overflowing.
int truncateValue(double value);

// Whether a reply that ended with this error brought its whole body. An HTTP error status
// comes with a complete answer; a connection closed, reset or aborted before the end leaves
// a partial body that says nothing.
bool transferCompleted(QNetworkReply::NetworkError error);

// The period the poll timer really uses for a requested one, or -1 when the request is refused
// and the current period stays.
int effectivePeriod(int requestedMs);
// How long one request may stay in flight before it is aborted and counted as a failure.
int requestTimeoutMs(int periodMs);
// The largest body that is read. The server's answers are a few hundred bytes; a huge one would
// hold the event loop of the whole host while it is parsed, so it is aborted as it arrives and
// counts as a failure.
constexpr qint64 maxBodyBytes = 64 * 1024;

} // namespace taliom

// Polls the BCI server for the mental state and the rhythm values, tracks whether it answers,
// and reports what it learns through signals.
class TaliomConnector : public QObject
{
    Q_OBJECT

public:
    explicit TaliomConnector(QObject *parent = nullptr);
    ~TaliomConnector() override;

    // Periods below 10 ms are raised to 10 ms; a negative period is refused and the current one
    // kept. Both are logged.
    void setRequestIntervalMs(int ms);
    int requestIntervalMs() const;
    void setIp(const QString &ip);
    bool isTaliomActive() const { return active; }

    // Replies created and not yet finished, those queued inside the network manager included.
    int pendingReplyCount() const { return replyConnections.size(); }
    int remainingFailures() const { return failuresLeft; }
    quint64 pollCount() const { return polls; }

    // The server's port; the BCI server's own port unless set (a simulator may listen on
    // another).
    void setServerPort(quint16 port);
    quint16 serverPort() const { return port; }

Q_SIGNALS:
    void taliomActive(bool active);
    void mentalState(int state);
    void mentalStateTriggered(int state);
    void newRhythmValue(QString rhythmName, int val0to100);
    void newAlphaValue(int val0to100);
    void newBetaValue(int val0to100);
    // A line for the owner's log (the component passes it to the module's): the server
    // answering, its turning silent, and one that never answered. The category bci.poller has
    // it too.
    void logLine(const QString &line);

private:
    enum class Request { Rhythm, State };

    void poll();
    void send(Request request);
    void replyFinished(QNetworkReply *reply, Request request);
    void handleRhythmBody(const QString &text);
    void handleStateBody(const QString &text);
    void handleFailure();
    void markActive();
    void say(QtMsgType type, const QString &line);
    QString serverName() const;

    int failureLimit = 10;
    QString serverIp = QStringLiteral("127.0.0.1");
    bool active = false;
    bool answered = false;   // the server has answered once
    bool toldSilent = false; // a server that never answered was said once
    int lastState = 0;
    int failuresLeft = failureLimit;
    QTimer *pollTimer;                     // child of this
    QNetworkAccessManager *networkManager; // child of this; parent of the replies
    // The finished connection of every reply in flight, cut by the destructor so that no
    // handler runs for a reply that outlives the poller's state.
    QHash<QNetworkReply *, QMetaObject::Connection> replyConnections;
    quint64 polls = 0;
    quint16 port = taliom::defaultServerPort;
};
