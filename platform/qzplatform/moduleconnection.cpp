#include "moduleconnection.h"

#include "platformlog.h"

#include <QTcpSocket>

using namespace PlatformProtocol;

ModuleConnection::ModuleConnection(QTcpSocket *socket, int serial, QObject *parent)
    : QObject(parent), serial(serial), socket(socket)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &ModuleConnection::readAvailable);
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { close(QStringLiteral("the module closed the connection")); });
    // Bytes may have arrived before the socket was handed over.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ModuleConnection::readAvailable, Qt::QueuedConnection);
}

ModuleConnection::~ModuleConnection()
{
    socket->disconnect(this);
}

QStringList ModuleConnection::kindNames() const
{
    QStringList names;
    for (const KindDesc &k : declaredKinds)
        names.append(k.typeName);
    return names;
}

QString ModuleConnection::label() const
{
    QString text = QStringLiteral("connection %1").arg(serial);
    if (!hello.module.isEmpty())
        text += QStringLiteral(" (") + hello.module + QLatin1Char(')');
    return text;
}

void ModuleConnection::send(const QelPacket &packet)
{
    if (phase == Closed)
        return;
    if (overfull)
        return;
    socket->write(packet.frame());
    if (socket->bytesToWrite() > MaxUnsent) {
        // Closed from the event loop: the sender is in the middle of routing or injecting.
        overfull = true;
        QMetaObject::invokeMethod(
            this, [this] { fail(QStringLiteral("more than %1 MB unread").arg(MaxUnsent >> 20)); },
            Qt::QueuedConnection);
    }
}

void ModuleConnection::flush()
{
    if (phase != Closed)
        socket->flush();
}

void ModuleConnection::fail(const QString &reason)
{
    if (phase == Closed)
        return;
    Q_EMIT protocolError(reason);
    close(reason);
}

void ModuleConnection::refuse(const QelPacket &packet)
{
    const char *during = phase == AwaitingHello ? "before the hello"
                         : phase == Declaring   ? "while declaring kinds"
                                                : "after the declarations";
    fail(QStringLiteral("packet of type 0x%1 out of protocol %2")
             .arg(packet.type, 2, 16, QLatin1Char('0'))
             .arg(QLatin1String(during)));
}

void ModuleConnection::close(const QString &reason)
{
    if (phase == Closed)
        return;
    phase = Closed;
    qCInfo(lcServer).noquote() << label() + QStringLiteral(": ") + reason +
                                      QStringLiteral("; connection closed");
    socket->disconnect(this);
    // What is already queued (an error text for the module) still goes out if it can.
    socket->flush();
    socket->abort();
    Q_EMIT closed(reason);
}

void ModuleConnection::readAvailable()
{
    if (phase == Closed)
        return;
    decoder.feed(socket->readAll());
    while (phase != Closed) {
        const std::optional<QelPacket> packet = decoder.next();
        if (!packet)
            break;
        handle(*packet);
    }
    if (phase != Closed && decoder.failed())
        fail(QStringLiteral("bad framing: ") + decoder.errorText());
    Q_EMIT batchDone();
}

void ModuleConnection::handle(const QelPacket &packet)
{
    auto malformed = [&] {
        fail(QStringLiteral("malformed packet of type 0x%1")
                 .arg(packet.type, 2, 16, QLatin1Char('0')));
    };
    switch (phase) {
    case AwaitingHello:
        if (packet.type != QelPacket::Hello)
            return refuse(packet);
        if (!Hello::decode(packet, hello) || hello.module.isEmpty())
            return malformed();
        if (hello.version != Version) {
            send(ErrorText{
                QStringLiteral("protocol version %1 is not %2").arg(hello.version).arg(Version)}
                     .encode());
            return fail(
                QStringLiteral("protocol version %1 is not %2").arg(hello.version).arg(Version));
        }
        phase = Declaring;
        send(Welcome{Version, QStringLiteral("qzplatform")}.encode());
        return;
    case Declaring:
        if (packet.type == QelPacket::DeclareKind) {
            KindDesc k;
            if (!KindDesc::decode(packet, k))
                return malformed();
            for (const KindDesc &other : qAsConst(declaredKinds))
                if (other.typeId == k.typeId || other.typeName == k.typeName)
                    return fail(QStringLiteral("kind %1 declared twice").arg(k.typeName));
            if (declaredKinds.size() >= MaxKinds)
                return fail(QStringLiteral("more than %1 kinds").arg(MaxKinds));
            declaredKinds.append(k);
            return;
        }
        if (packet.type == QelPacket::DeclareDone) {
            DeclareDone d;
            if (!DeclareDone::decode(packet, d))
                return malformed();
            if (d.kindCount != declaredKinds.size())
                return fail(QStringLiteral("declared %1 kinds but says %2")
                                .arg(declaredKinds.size())
                                .arg(d.kindCount));
            phase = Ready;
            Q_EMIT declared();
            return;
        }
        return refuse(packet);
    case Ready:
        Q_EMIT packetReceived(packet);
        return;
    case Closed:
        return;
    }
}
