#include "ev3serialchannel.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether path opens, but as something that is no terminal: a serial device is one.
bool opensAsNoTerminal(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return !terminal;
}

} // namespace

Ev3SerialChannel::Ev3SerialChannel(const QString &path, QObject *parent)
    : Ev3Channel(parent), path(path), port(new QSerialPort(this))
{
    // A full path is taken as it is; a bare name would be looked for in /dev.
    port->setPortName(path);
    connect(port, &QIODevice::readyRead, this, [this] { Q_EMIT received(port->readAll()); });
    connect(port, &QSerialPort::errorOccurred, this, &Ev3SerialChannel::portError);
}

QString Ev3SerialChannel::name() const
{
    return QStringLiteral("serial ") + path;
}

QString Ev3SerialChannel::openErrorText(const QString &path, QSerialPort::SerialPortError error,
                                        const QString &detail)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("No serial device %1: is the brick paired and its rfcomm device "
                              "bound (see docs/ev3-link.md)?")
            .arg(path);
    case QSerialPort::PermissionError:
        return QStringLiteral("Permission denied on %1, or another program has it open: add "
                              "your user to the group that owns it (dialout) and log in again.")
            .arg(path);
    default:
        return QStringLiteral("Could not open the serial device %1: %2").arg(path, detail);
    }
}

QString Ev3SerialChannel::notSerialText(const QString &path)
{
    return QStringLiteral("%1 is not a serial device: serial:PATH in EV3_LINK names the brick's "
                          "rfcomm device or a serial line that leads to it (see "
                          "docs/ev3-link.md).")
        .arg(path);
}

QString Ev3SerialChannel::lostText(const QString &path)
{
    return QStringLiteral("The serial device %1 is gone.").arg(path);
}

void Ev3SerialChannel::open()
{
    if (!port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = port->error();
        // The port's own reason for a file that is no terminal is the ioctl that failed.
        const bool noSerial = error != QSerialPort::DeviceNotFoundError &&
                              error != QSerialPort::PermissionError && opensAsNoTerminal(path);
        Q_EMIT failed(noSerial ? notSerialText(path)
                               : openErrorText(path, error, port->errorString()));
        return;
    }
    // An rfcomm device ignores the line settings; a real serial line to the brick gets the
    // usual ones.
    port->setBaudRate(QSerialPort::Baud115200);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    // Bytes from before this connection answer nothing that it sent.
    port->clear();
    Q_EMIT opened();
}

void Ev3SerialChannel::close()
{
    if (port->isOpen())
        port->close();
}

void Ev3SerialChannel::write(const QByteArray &frame)
{
    if (port->isOpen())
        port->write(frame);
}

void Ev3SerialChannel::flush(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (port->isOpen() && port->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!port->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
}

void Ev3SerialChannel::portError(QSerialPort::SerialPortError error)
{
    // Errors of a failed open are told by open(); after that, any error ends the device.
    if (error == QSerialPort::NoError || !port->isOpen())
        return;
    if (error == QSerialPort::TimeoutError)
        return;
    port->close();
    Q_EMIT lost(lostText(path));
}
