#pragma once

#include "bricksettings.h"

#include <QElapsedTimer>
#include <QObject>

class QTimer;
class QUdpSocket;

// The brick's discovery datagram, with the serial number at byte 15 as the link reads it.
QByteArray discoveryDatagram(const QString &serial, const QString &name, quint16 commandPort);

// The brick's side of discovery: sends the datagram from an ephemeral UDP port of the brick's
// address to port 3015 of settings.discoveryTarget (127.0.0.1 unless told) every
// settings.discoveryMs until a datagram answers it, and again once the client is gone (or when
// an answer brought no connection within a few seconds).
class BrickBeacon : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DiscoveryPort = 3015;

    // settings belongs to the caller and outlives the beacon; it is read at each datagram.
    BrickBeacon(const BrickSettings &settings, quint16 commandPort, QObject *parent);

    void start(); // binds and sends the first datagram
    void setClientConnected(bool connected);

Q_SIGNALS:
    void answered(const QByteArray &datagram, const QString &from);

private:
    void send();
    void readAnswers();

    const BrickSettings &settings;
    const quint16 commandPort;
    QUdpSocket *socket; // child of this
    QTimer *timer;      // child of this
    bool wasAnswered = false;
    QElapsedTimer answeredAt;
    bool clientConnected = false;
};
