#pragma once

#include "ev3channel.h"

#include <QSerialPort>

// The brick as a serial device: what Bluetooth's serial profile gives once the brick is paired
// (an rfcomm device), or any serial device that leads to it. Through Qt Serial Port.
class Ev3SerialChannel : public Ev3Channel
{
    Q_OBJECT

public:
    Ev3SerialChannel(const QString &path, QObject *parent);

    QString name() const override;
    void open() override;
    void close() override;
    void write(const QByteArray &frame) override;
    bool dozesWhenIdle() const override { return true; }
    void flush(int ms) override;

    // The error for a failure to open the device at path, or for one after it was open.
    static QString openErrorText(const QString &path, QSerialPort::SerialPortError error,
                                 const QString &detail);
    static QString notSerialText(const QString &path);
    static QString lostText(const QString &path);

private:
    void portError(QSerialPort::SerialPortError error);

    QString path;
    QSerialPort *port; // child of this
};
