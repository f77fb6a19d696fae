#pragma once

#include "flowloader.h"
#include "platformprotocol.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QVector>

class TraceWriter;

// What a flow does while it runs, without a socket or a timer: which module hosts each flow
// instance, where each output value goes (converted to its target's type), the settings that
// wait for their objects, the injection schedule and the late object checks. Events come in
// as calls, commands go out as signals. Modules are known by positive numbers that the caller
// gives, lower numbers first when two modules of one name could host an instance; the time is
// what advanceTo() last said, in ms.
class FlowRuntime : public QObject
{
    Q_OBJECT

public:
    // Where an error comes from, for its log category.
    enum class Source { Module, Flow };

    explicit FlowRuntime(QObject *parent = nullptr);

    // The trace is not owned; null writes none.
    void setTrace(TraceWriter *writer) { trace = writer; }
    void setCheckAfterMs(int ms) { checkAfterMs = ms; }
    // Forgets the instances of the old flow (their modules are not told) and places the new
    // one's with the modules declared so far.
    void setFlow(const Flow &flow);
    const Flow &flow() const { return current; }

    // Events in. Those that return a text return the fault for which the module is to be
    // dropped, or an empty text.
    void moduleDeclared(int module, const QString &name,
                        const QList<PlatformProtocol::KindDesc> &kinds);
    void moduleGone(int module);
    QString instanceCreated(int module, const PlatformProtocol::InstanceCreated &m);
    QString createFailed(int module, const PlatformProtocol::CreateFailed &m);
    // False for an instance that the runtime does not know.
    bool instanceDestroyed(int module, quint16 instanceId);
    void objectDeclared(int module, const PlatformProtocol::ObjectDeclared &m);
    void objectRemoved(int module, const PlatformProtocol::ObjectRemoved &m);
    void outputReceived(int module, const PlatformProtocol::OutputValue &m);
    // Time has passed: runs the injections and checks that are due by `nowMs`. Time never goes
    // back; an earlier value is taken as the current time.
    void advanceTo(qint64 nowMs);
    // When the next injection or check is due, or -1 when none is scheduled.
    qint64 nextDueMs() const;

    // Instance id of a flow instance in its module, 0 while it does not exist.
    quint16 instanceId(const QString &flowName) const;
    // The flow name of a module's instance, empty when the flow has no such instance.
    QString instanceName(int module, quint16 instanceId) const;

Q_SIGNALS:
    // Commands out.
    void createRequested(int module, const PlatformProtocol::CreateInstance &m);
    void setValueRequested(int module, const PlatformProtocol::SetValue &m);
    // `module` is the module's name, empty when the error is no module's.
    void errorReported(const QString &module, const QString &text, FlowRuntime::Source source);
    void instanceStarted(int module, const QString &flowName, quint16 instanceId);
    void instanceEnded(int module, const QString &flowName, quint16 instanceId);

private:
    // Where a value for one wire end goes: a declared object of a live instance.
    struct Target
    {
        int wire = 0;
        int toIndex = 0;
        QString text;
        int instance = 0;
        quint8 objectId = 0;
        int type = 0;
    };
    // The objects that a live instance has declared.
    struct Objects
    {
        QHash<quint8, PlatformProtocol::ObjectDesc> byId;
        QHash<QString, quint8> idByName;

        // A new description replaces the one of its id and the one of its name.
        void declare(const PlatformProtocol::ObjectDesc &o);
        void remove(quint8 id);
        const PlatformProtocol::ObjectDesc *find(const QString &name) const;
    };
    // Where one flow instance runs, and what it has declared there.
    struct Placement
    {
        int module = 0; // 0 while no module hosts it
        quint32 requestId = 0;
        quint16 id = 0; // 0 until the module has created it
        Objects objects;
        QHash<quint8, QVector<Target>> routes; // by source object id
        QStringList pendingSettings;           // waiting for their objects to be declared
        qint64 checkDue = -1;                  // the late object check
    };
    struct RunningInjection
    {
        int instance = 0; // into current.instances
        int index = 0;    // into current.injections
        qint64 due = 0;
        qint64 sent = 0; // a forever injection outlives an int
    };
    struct DeclaredModule
    {
        QString name;
        QList<PlatformProtocol::KindDesc> kinds;
    };

    void place();
    void unplace(int instance);
    void start(int instance);
    void sendSetting(int instance, const QString &object);
    // False when the injection has ended.
    bool fire(RunningInjection &running);
    void runCheck(int instance);
    void checkModuleNames();
    void rebuildRoutes();
    int instanceOf(int module, quint16 instanceId) const;
    QString moduleName(int module) const { return modules.value(module).name; }
    QString endpointText(int instance, quint8 objectId) const;
    void report(const QString &module, const QString &text, Source source = Source::Module);
    // Reports an error only the first time its key is seen.
    void reportOnce(const QString &key, const QString &module, const QString &text,
                    Source source = Source::Module);

    TraceWriter *trace = nullptr; // not owned
    Flow current;
    QVector<Placement> placements; // one per flow instance, in flow order
    QHash<QString, int> byName;
    QVector<QSet<int>> refusedBy; // per flow instance: modules not to ask again
    QMap<int, DeclaredModule> modules;
    QHash<int, QHash<quint16, int>> byInstanceId; // module -> instance id -> flow instance
    QHash<quint32, int> pendingRequests;          // request id -> flow instance
    QList<RunningInjection> injections;
    QSet<QString> reported;
    QSet<QString> seenModules; // names of every module that has declared itself
    qint64 now = 0;
    qint64 namesCheckDue = -1;
    quint32 nextRequest = 0;
    int checkAfterMs = 1000;
};
