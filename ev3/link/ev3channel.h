#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// A link to the brick that has no beacon and no unlock: USB, a serial device, Bluetooth. The
// same frames go out and the same replies come back as over Wi-Fi. Failures are signals whose
// texts the link shows as its error.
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
    // Waits up to ms for writes still queued (the link is going).
    virtual void flush(int ms) { Q_UNUSED(ms) }

Q_SIGNALS:
    void opened();
    void failed(const QString &error); // could not open
    void lost(const QString &error);   // was open, and is no more
    void received(const QByteArray &bytes);
};
