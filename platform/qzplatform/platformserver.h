#pragma once

#include "flowloader.h"
#include "platformprotocol.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QVector>

class ModuleConnection;
class QTcpServer;
class QTimer;
class TraceWriter;

// The platform server: accepts modules, creates the flow's instances in them, routes output
// values along the flow's wires, runs the flow's injections and traces all of it. A module
// that misbehaves loses its own connection; the server goes on with the others.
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
    void setTrace(TraceWriter *writer) { trace = writer; }
    // Takes effect for modules that declare themselves from now on.
    void setFlow(const Flow &flow);
    void setCheckAfterMs(int ms) { checkAfterMs = ms; }

    // Connections past their declarations, in the order they connected.
    QList<const ModuleConnection *> modules() const;
    // Instance id of a flow instance in its module, 0 while it does not exist.
    quint16 instanceId(const QString &flowName) const;
    // Closes every connection (the end of the program); the server goes on listening, so
    // modules may connect again.
    void closeAll(const QString &reason);

    // Where an error comes from, for its log category.
    enum class Source { Module, Flow };
    // Logs an error and traces it; `module` may be empty.
    void reportError(const QString &module, const QString &text, Source source = Source::Module);

Q_SIGNALS:
    void moduleDeclared(const QString &module);
    void moduleGone(const QString &module);
    void instanceCreated(const QString &flowName);
    void instanceDestroyed(const QString &flowName);
    void errorReported(const QString &text);

private:
    // Where a value for one wire end goes: a resolved object of a live instance.
    struct Target
    {
        int wire = 0;
        int toIndex = 0;
        QString text;
        int slot = 0;
        quint8 objectId = 0;
        int type = 0;
    };
    struct Injection
    {
        int index = 0;           // into flow.injections
        QTimer *timer = nullptr; // child of the server; deleted when the instance goes
        qint64 sent = 0;         // a forever injection outlives an int
    };
    // The run-time side of one flow instance.
    struct Slot
    {
        ModuleConnection *conn = nullptr; // not owned; the connection hosting the instance
        quint32 requestId = 0;
        quint16 id = 0; // 0 until the module has created it
        quint32 typeId = 0;
        QHash<quint8, PlatformProtocol::ObjectDesc> objects;
        QHash<QString, quint8> byName;
        QHash<quint8, QVector<Target>> routes; // by source object id
        QStringList pendingSettings;           // waiting for their objects to be declared
        QList<Injection> injections;
        QTimer *check = nullptr;                  // child of the server; the late object check
        QSet<const ModuleConnection *> refusedBy; // not to be asked again
    };

    void accept();
    void onDeclared(ModuleConnection *c);
    void onClosed(ModuleConnection *c, const QString &reason);
    void onPacket(ModuleConnection *c, const QelPacket &packet);
    void onOutput(ModuleConnection *c, const QelPacket &packet);
    void onCreated(ModuleConnection *c, const QelPacket &packet);
    void onCreateFailed(ModuleConnection *c, const QelPacket &packet);
    void onDestroyed(ModuleConnection *c, const QelPacket &packet);
    void onObjectDeclared(ModuleConnection *c, const QelPacket &packet);
    void onObjectRemoved(ModuleConnection *c, const QelPacket &packet);
    void onLog(ModuleConnection *c, const QelPacket &packet);
    void onError(ModuleConnection *c, const QelPacket &packet);

    void placeInstances();
    void unplace(int slot);
    void startInstance(int slot);
    void sendSetting(int slot, const QString &object);
    void fireInjection(int slot, int k);
    void stopInjection(Injection &injection);
    void rebuildRoutes();
    int slotOf(const ModuleConnection *c, quint16 instanceId) const;
    // Reports an error only the first time its key is seen (per connection for module faults).
    void reportOnce(const QString &key, const QString &module, const QString &text,
                    Source source = Source::Module);
    QString endpointText(int slot, quint8 objectId) const;

    QTcpServer *tcp;              // child of this
    TraceWriter *trace = nullptr; // not owned
    Flow flow;
    QVector<Slot> instanceSlots; // one per flow instance, in flow order
    QHash<QString, int> slotByName;
    QList<ModuleConnection *> connections; // children of this
    QHash<const ModuleConnection *, QHash<quint16, int>> slotsById;
    QHash<quint32, int> pendingRequests; // request id -> slot
    QSet<QString> reported;
    QSet<QString> seenModules;          // names of every module that has declared itself
    QSet<ModuleConnection *> unflushed; // not owned; values routed to them in this read
    quint32 nextRequest = 0;
    int nextSerial = 0;
    int checkAfterMs = 1000;
};
