#pragma once

#include "ev3channel.h"

#include <array>

class QSocketNotifier;

// The brick by its Bluetooth address: a plain RFCOMM socket to channel 1, where the brick's
// serial profile listens. The brick has to be paired with this machine first (PIN 1234 unless
// changed on the brick). The byte stream is the same as over a serial device.
//
// EV3_BLUETOOTH_ADAPTER, an adapter's own address, picks the adapter on a machine with several
// (the kernel picks one otherwise): the socket is bound to it, so no other adapter pages.
//
// EV3_BLUETOOTH_STANDIN, when set, is the path of a unix stream socket that plays the brick's
// channel (ev3sim --bluetooth): the channel connects to it in place of the RFCOMM socket, and
// everything after is the same, so that a machine without Bluetooth runs this code end to end.
class Ev3BluetoothChannel : public Ev3Channel
{
    Q_OBJECT

public:
    static constexpr quint8 RfcommChannel = 1;

    Ev3BluetoothChannel(const QString &address, QObject *parent);
    ~Ev3BluetoothChannel() override;

    QString name() const override;
    void open() override;
    void close() override;
    void write(const QByteArray &frame) override;
    bool dozesWhenIdle() const override { return true; }
    void flush(int ms) override;

    // "AA:BB:CC:DD:EE:FF" as the kernel's address, lowest byte first; false when malformed.
    static bool addressBytes(const QString &address, std::array<quint8, 6> *bytes);
    // The error for errno from making the socket or connecting it, and for one after that.
    static QString errorText(const QString &address, int error);
    static QString lostText(const QString &address);
    static QString badAdapterText(const QString &value);

private:
    void connected();
    void readStream();
    void writePending();
    void fail(int error);
    void end();

    QString address;
    int fd = -1;
    bool connecting = false;
    QByteArray pending;                  // written by the link, not yet taken by the socket
    QSocketNotifier *readable = nullptr; // child of this while the socket is open
    QSocketNotifier *writable = nullptr; // child of this while connecting or writes wait
};
