#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A stand-in for the brick on USB, as Linux shows a HID device: under a root folder, the sysfs
// entry ROOT/sys/class/hidraw/hidraw0/device/uevent with the brick's ids (HID_ID
// 0003:00000694:00000005), name and serial number, and the node ROOT/dev/hidraw0. The node is a
// SOCK_SEQPACKET unix socket in place of the character device: it keeps the boundaries of
// reports as the kernel does, and what the host does with the descriptor it gets is the same.
//
// It behaves as hidraw does, not as a client happens to write: the first byte of each write is
// the report number, which the kernel drops when it is 0 (the EV3 numbers no reports) and sends
// as data otherwise; an output report holds at most ReportSize bytes; every input report is
// ReportSize bytes, read without a report number. The frame is at the start of a report, its
// length field says how much of it is the frame.
class BrickUsbDevice : public QObject
{
    Q_OBJECT

public:
    static constexpr int ReportSize = 1024;

    explicit BrickUsbDevice(QObject *parent = nullptr);
    ~BrickUsbDevice() override;

    // Plugs the brick in under root (made when missing). False, with errorText(), when the entry
    // or the node cannot be made.
    bool plug(const QString &root, const QString &serial);
    // Pulls the cable: the host's descriptor ends, the entry and the node go.
    void unplug();
    bool isPlugged() const { return listener >= 0; }
    bool hostConnected() const { return host >= 0; }
    QString nodePath() const { return node; }
    QString errorText() const { return error; }

    // One input report with the frame at its start; false when the host has none open or the
    // report could not be written.
    bool sendReport(const QByteArray &frame);

    // The frame at the start of an output report, as the brick takes it; empty (with why) when
    // the report holds none.
    static QByteArray frameOfReport(const QByteArray &report, QString *why);

Q_SIGNALS:
    void hostOpened();
    void hostClosed();
    void frameReceived(const QByteArray &frame);
    void reportRefused(const QString &why, const QByteArray &report);

private:
    void accept();
    void readHost();
    void dropHost();
    bool fail(const QString &what);

    QString sysEntry; // ROOT/sys/class/hidraw/hidraw0
    QString node;     // ROOT/dev/hidraw0
    QString error;
    int listener = -1;
    int host = -1;                           // the host's open node
    QSocketNotifier *listening = nullptr;    // child of this while plugged
    QSocketNotifier *hostReadable = nullptr; // child of this while the host has the node open
};
