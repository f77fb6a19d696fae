#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One way to the brick: Wi-Fi, USB, a serial device, Bluetooth. The same frames go out and the
// same replies come back on each. Failures are signals whose texts the link shows as its error.
class Ev3Channel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // How the log and the user call it: "USB /dev/hidraw3", "serial /dev/rfcomm0", ...
    virtual QString name() const = 0;
    // Starts opening; opened() or failed() follows, perhaps before open() returns.
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void write(const QByteArray &frame) = 0;
    // True when every received() is one reply (USB's reports), false for a byte stream.
    virtual bool keepsBoundaries() const { return false; }
    // True when the channel itself says which brick it leads to (USB's serial number, Wi-Fi's
    // beacon); a serial device or a Bluetooth address does not, and the brick is asked.
    virtual bool namesBrick() const { return false; }
    // True when the brick drops the first command after a silence (rfcomm), so that the link
    // keeps the channel busy.
    virtual bool dozesWhenIdle() const { return false; }
    // Waits up to ms for writes still queued (the link is going).
    virtual void flush(int ms) { Q_UNUSED(ms) }

Q_SIGNALS:
    void opened();
    void failed(const QString &error); // could not open
    void lost(const QString &error);   // was open, and is no more
    void unplugged();                  // the brick on USB went, or was gone when opened
    void received(const QByteArray &bytes);
    // A line for the link's log, which the link writes and passes on.
    void said(QtMsgType type, const QString &line);
};
