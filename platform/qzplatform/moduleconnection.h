#pragma once

#include "platformprotocol.h"
#include "qelpacket.h"

#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;

// The server's side of one module's connection: framing, the order of the exchange (hello,
// kinds, done, then instance traffic) and closing on anything out of order. It hands on the
// packets of the running phase; what they mean is the server's business.
class ModuleConnection : public QObject
{
    Q_OBJECT

public:
    enum State { AwaitingHello, Declaring, Ready, Closed };

    static constexpr int MaxKinds = 1024;
    // A module that lets this much pile up unread is dropped rather than grow the server.
    static constexpr qint64 MaxUnsent = 64 * 1024 * 1024;

    // Takes the connected socket over as its child.
    ModuleConnection(QTcpSocket *socket, int serial, QObject *parent = nullptr);
    ~ModuleConnection() override;

    State state() const { return currentState; }
    // Reached Ready at some point (it may be closed by now).
    bool hasDeclared() const { return declaredAll; }
    int serial() const { return number; }
    QString moduleName() const { return hello.module; }
    QString moduleIcon() const { return hello.icon; }
    const QList<PlatformProtocol::KindDesc> &kinds() const { return declaredKinds; }
    const PlatformProtocol::KindDesc *kind(const QString &typeName) const;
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
    void readAvailable();
    void handle(const QelPacket &packet);

    QTcpSocket *socket; // child of this
    int number;
    State currentState = AwaitingHello;
    bool declaredAll = false;
    bool overfull = false;
    QelPacket::Decoder decoder;
    PlatformProtocol::Hello hello;
    QList<PlatformProtocol::KindDesc> declaredKinds;
};
