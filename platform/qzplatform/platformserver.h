#pragma once

#include "flowruntime.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>

class ModuleConnection;
class QTcpServer;
class QTimer;
class TraceWriter;

// The platform server: accepts modules, hands what they say to the flow's runtime and sends
// what the runtime asks for, wakes the runtime when an injection or check is due, and traces
// the connections. A module that misbehaves loses its own connection; the server goes on with
// the others.
class PlatformServer : public QObject
{
    Q_OBJECT

public:
    explicit PlatformServer(QObject *parent = nullptr);
    ~PlatformServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;

    // The trace is not owned; null writes none.
    void setTrace(TraceWriter *writer);
    // Forgets the old flow's instances and places the new one's.
    void setFlow(const Flow &flow);
    void setCheckAfterMs(int ms);

    // Connections past their declarations, in the order they connected.
    QList<const ModuleConnection *> modules() const;
    // Instance id of a flow instance in its module, 0 while it does not exist.
    quint16 instanceId(const QString &flowName) const;
    // Closes every connection (the end of the program); the server goes on listening, so
    // modules may connect again.
    void closeAll(const QString &reason);

    using Source = FlowRuntime::Source;
    // Logs an error and traces it; `module` may be empty.
    void reportError(const QString &module, const QString &text, Source source = Source::Module);

Q_SIGNALS:
    void moduleDeclared(const QString &module);
    void moduleGone(const QString &module);
    void instanceCreated(const QString &flowName);
    void instanceDestroyed(const QString &flowName);
    void errorReported(const QString &text);

private:
    void accept();
    void onDeclared(ModuleConnection *c);
    void onClosed(ModuleConnection *c, const QString &reason);
    void onPacket(ModuleConnection *c, const QelPacket &packet);
    void onLog(ModuleConnection *c, const QelPacket &packet);
    void onError(ModuleConnection *c, const QelPacket &packet);
    void send(int module, const QelPacket &packet);
    // Lets the runtime run what is due and arms the timer for what comes next.
    void runDue();
    void armTimer();

    QTcpServer *tcp;              // child of this
    FlowRuntime *runtime;         // child of this
    QTimer *dueTimer;             // child of this; wakes the runtime for injections and checks
    TraceWriter *trace = nullptr; // not owned
    QElapsedTimer clock;
    qint64 armedFor = -1;
    QList<ModuleConnection *> connections; // children of this
    QHash<int, ModuleConnection *> bySerial;
    QSet<ModuleConnection *> unflushed; // not owned; values sent to them in this read
    int nextSerial = 0;
};
