#include "brickbeacon.h"

#include <QTimer>
#include <QUdpSocket>

namespace {
// A brick that was answered but saw no connection within this time searches again.
constexpr int AnswerWithoutConnectionMs = 3000;
} // namespace

QByteArray discoveryDatagram(const QString &serial, const QString &name, quint16 commandPort)
{
    // The serial number must start at byte 15, right after the 15-character label.
    return "Serial-Number: " + serial.toUtf8() + "\r\nPort: " + QByteArray::number(commandPort) +
           "\r\nName: " + name.toUtf8() + "\r\nProtocol: EV3\r\n";
}

BrickBeacon::BrickBeacon(const BrickSettings &settings, quint16 commandPort, QObject *parent)
    : QObject(parent), settings(settings), commandPort(commandPort), socket(new QUdpSocket(this)),
      timer(new QTimer(this))
{
    connect(socket, &QUdpSocket::readyRead, this, &BrickBeacon::readAnswers);
    connect(timer, &QTimer::timeout, this, &BrickBeacon::send);
}

void BrickBeacon::start()
{
    socket->bind(settings.address, 0);
    timer->start(settings.discoveryMs);
    wasAnswered = false;
    send();
}

void BrickBeacon::setClientConnected(bool connected)
{
    clientConnected = connected;
    if (!connected)
        wasAnswered = false;
}

void BrickBeacon::send()
{
    if (wasAnswered && !clientConnected && answeredAt.elapsed() > AnswerWithoutConnectionMs)
        wasAnswered = false;
    if ((wasAnswered || clientConnected) && !settings.beaconWhileConnected)
        return;
    socket->writeDatagram(discoveryDatagram(settings.serial, settings.name, commandPort),
                          settings.discoveryTarget, DiscoveryPort);
}

void BrickBeacon::readAnswers()
{
    while (socket->hasPendingDatagrams()) {
        QHostAddress from;
        quint16 port = 0;
        QByteArray data(int(qMax<qint64>(0, socket->pendingDatagramSize())), '\0');
        const qint64 n = socket->readDatagram(data.data(), data.size(), &from, &port);
        if (n < 0)
            continue;
        data.truncate(int(n));
        // The firmware takes any datagram as the answer; our link sends "1".
        wasAnswered = true;
        answeredAt.start();
        Q_EMIT answered(data, from.toString() + QLatin1Char(':') + QString::number(port));
    }
}
