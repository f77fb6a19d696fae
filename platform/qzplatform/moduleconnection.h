#pragma once

#include "platformprotocol.h"
#include "qelpacket.h"

#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;

// The server's side of one module's connection: framing, the order of the exchange (hello,
// kinds, done, then instance traffic) and closing on anything out of order. It hands on every
// packet of the running phase; which of them a module may send is the server's business.
class ModuleConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxKinds = 1024;
    // A module that lets this much pile up unread is dropped rather than grow the server.
    static constexpr qint64 MaxUnsent = 64 * 1024 * 1024;

    // Takes the connected socket over as its child.
    ModuleConnection(QTcpSocket *socket, int serial, QObject *parent = nullptr);
    ~ModuleConnection() override;

    // Numbers connections from 1 in the order they came, for log lines and the flow's runtime.
    const int serial;

    // Past the declarations and not closed.
    bool isReady() const { return phase == Ready; }
    QString moduleName() const { return hello.module; }
    QString moduleIcon() const { return hello.icon; }
    const QList<PlatformProtocol::KindDesc> &kinds() const { return declaredKinds; }
    QStringList kindNames() const;
    // "connection 3 (GraphModule)", for log lines.
    QString label() const;

    void send(const QelPacket &packet);
    // Hands what send() has buffered to the kernel now rather than at the next loop pass.
    void flush();
    // Logs the reason, drops the socket and emits closed(); later calls do nothing.
    void close(const QString &reason);
    // close() for a module that broke the protocol: emits protocolError() first.
    void fail(const QString &reason);
    // fail() for a packet of a type that the current phase does not allow.
    void refuse(const QelPacket &packet);

Q_SIGNALS:
    // Hello and every kind have arrived.
    void declared();
    // A packet of the running phase (instance, object, value, log and error messages).
    void packetReceived(const QelPacket &packet);
    void closed(const QString &reason);
    void protocolError(const QString &reason);
    // Every packet of one read has been handled.
    void batchDone();

private:
    enum Phase { AwaitingHello, Declaring, Ready, Closed };

    void readAvailable();
    void handle(const QelPacket &packet);

    QTcpSocket *socket; // child of this
    Phase phase = AwaitingHello;
    bool overfull = false;
    QelPacket::Decoder decoder;
    PlatformProtocol::Hello hello;
    QList<PlatformProtocol::KindDesc> declaredKinds;
};
