#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QVector>

class QTcpServer;
class QTcpSocket;

Q_DECLARE_LOGGING_CATEGORY(lcBciSim)

// The simulator's script and answers, apart from the sockets so that tests can call them.
namespace bcisim {

extern const char statePath[];
extern const char rhythmPath[];

// The mental state at `ms` after the start: 0, 1, 2, 3, 2, 1, each for four seconds, then again.
int stateAt(qint64 ms);
// Alpha and beta as slow waves: alpha 50 +- 30 over 20 s, beta 35 +- 25 over 12 s.
double alphaAt(qint64 ms);
double betaAt(qint64 ms);

QByteArray stateBody(int state);
QByteArray rhythmBody(double alpha, double beta);

// One HTTP/1.1 response with a Content-Length, keeping the connection open.
QByteArray responseHead(int status, const QByteArray &contentType, int contentLength);

} // namespace bcisim

// A BCI server on 127.0.0.1 that answers the state and rhythm requests from a script over time,
// or, on demand, with the not-in-BCI texts, HTTP errors, a closed connection, bodies cut short
// or no answer at all.
class BciSimulator : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Script,    // answers from the script
        NotInBci,  // answers with the not-in-BCI texts
        HttpError, // 500 with an empty body
        Close,     // closes the connection without an answer
        Hang,      // reads the request and never answers
        Cut,       // sends the head and half of each body, then closes the connection
    };
    static bool modeFromName(const QString &name, Mode &mode);
    static QString modeName(Mode mode);

    explicit BciSimulator(QObject *parent = nullptr);
    ~BciSimulator() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;

    void setMode(Mode mode);
    Mode mode() const { return currentMode; }
    // A fixed answer for one path, in place of the mode; status and body are sent as given.
    void setCanned(const QString &path, int status, const QByteArray &body);
    void clearCanned();
    // When above 0, each body goes out in two writes this far apart.
    void setSplitDelayMs(int ms) { splitDelayMs = ms; }
    // Shifts the script's clock, so that a test can pick a point of the script.
    void setScriptOffsetMs(qint64 ms) { scriptOffsetMs = ms; }

    quint64 requestCount(const QString &path) const { return requests.value(path); }
    quint64 totalRequests() const { return total; }
    // Arrival times (ms since start) of the latest requests for a path, at most 1024.
    QVector<qint64> arrivals(const QString &path) const { return arrivalTimes.value(path); }
    int connectionCount() const { return connections; }
    // Drops every open connection.
    void closeAll();

Q_SIGNALS:
    void requestReceived(QString path);

private:
    struct Canned
    {
        int status = 200;
        QByteArray body;
    };

    void accept();
    void readRequests(QTcpSocket *socket);
    // Answers one request; false when the connection is to be left or was closed.
    bool answer(QTcpSocket *socket, const QByteArray &method, const QString &path);
    void respond(QTcpSocket *socket, int status, const QByteArray &contentType,
                 const QByteArray &body);
    // Answers a state or rhythm request, cut in the middle of its body in Mode::Cut; false
    // when the connection was closed.
    bool respondBody(QTcpSocket *socket, int status, const QByteArray &contentType,
                     const QByteArray &body);

    QTcpServer *server; // child of this
    Mode currentMode = Mode::Script;
    QHash<QString, Canned> canned;
    int splitDelayMs = 0;
    qint64 scriptOffsetMs = 0;
    QElapsedTimer clock;
    QHash<QString, quint64> requests;
    QHash<QString, QVector<qint64>> arrivalTimes;
    quint64 total = 0;
    int connections = 0;
};
