#pragma once

#include "brenixtools_export.h"
#include "cyclicschedule.h"
#include "modulebaseqel.h"
#include "qelpacket.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSet>

#include <functional>

class QTcpSocket;
class QTimer;

// A module with a connection to the platform server (protocol: docs/platform-protocol.md).
// Owns its socket and its timers.
class BRENIXTOOLS_EXPORT ModuleBaseAppQel : public ModuleBaseQel
{
    Q_OBJECT

public:
    ModuleBaseAppQel(const QString &name, const QString &ip, const QString &port,
                     QObject *parent = nullptr);
    ~ModuleBaseAppQel() override;

    // Connects to ip:port unless a connection is open or opening; safe in any state.
    void tryConnect();
    // Points the module at another server; takes effect at the next tryConnect.
    void setServerAddress(const QString &ip, const QString &port);
    QString serverIp() const { return ip; }
    QString serverPort() const { return port; }
    // Connected and past the hello.
    bool isConnected() const;
    // The clock, in ms, that cyclic outputs are scheduled on: a monotonic one, which system
    // clock changes do not move, unless a test passes its own. An empty one restores it.
    void setCyclicClock(std::function<qint64()> clock);

    virtual void start();
    virtual bool isActive() const;
    virtual void work();
    // The kinds and their objects with every metadata entry, as the server is told them.
    virtual QJsonObject getJsonConfig() const;
    virtual void sendPacket(const QelPacket &packet);
    virtual void receiveData();

Q_SIGNALS:
    void connectedToServer();
    void disconnectedFromServer();

protected:
    void outputTouched(ComponentBase *component, ObjectInfo *object) override;
    void outputSent(ComponentBase *component, ObjectInfo *object) override;
    void objectInfoChanged(ComponentBase *component, ObjectInfo *object) override;
    void objectUnbound(ComponentBase *component, quint8 objectId) override;
    void componentLog(ComponentBase *component, const QString &line) override;

private:
    void handlePacket(const QelPacket &packet);
    void announce();
    void dropConnection(const QString &reason);
    void sendOutput(ComponentBase *component, ObjectInfo *object);
    void updateCyclicTimers();
    void sendCyclic();
    // Sends the descriptions of the objects bound or changed since the last flush.
    void sendDeclarations();

    QString ip;
    QString port;
    QTcpSocket *socket;  // child of this
    QTimer *flushTimer;  // child of this; sends marked outputs once per event-loop pass
    QTimer *cyclicTimer; // child of this; ticks the outputs whose block says "cyclic"
    QelPacket::Decoder decoder;
    bool helloDone = false;
    bool linkUp = false; // between connected and the first drop
    QList<QPair<quint16, quint8>> touched;
    QSet<quint32> touchedKeys;
    // Objects of live instances whose description goes out at the next flush, so that metadata
    // set right after bindObject goes with it.
    QList<QPair<quint16, quint8>> undeclared;
    QSet<quint32> undeclaredKeys;
    // Log lines of an instance that is being created, sent once the server knows the instance.
    QList<QPair<quint16, QString>> heldLines;
    bool creating = false;
    CyclicSchedule cyclic; // keyed by instance << 8 | object
    QElapsedTimer monotonic;
    std::function<qint64()> cyclicClock;
    QSet<quint16> announced; // instances the server knows
};

Q_DECLARE_INTERFACE(ModuleBaseAppQel, "qz.ModuleBaseLibQel/1.0")
