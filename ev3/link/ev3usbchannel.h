#pragma once

#include "ev3channel.h"

#include <QVector>

class QSocketNotifier;

// The brick on USB, a HID device: found through sysfs by its ids (0694:0005) as a hidraw node,
// read and written through the node's file descriptor. Each command goes out as one output
// report (report number 0, then the frame, zero-padded to ReportSize); each reply comes back as
// one report with the frame at its start.
//
// Where sysfs and the nodes are comes from EV3_SYSFS_ROOT and EV3_DEV_ROOT (/sys and /dev
// unless set), so that a stand-in brick (ev3sim --usb) can put its entry and node elsewhere.
// A node that is a unix socket is connected to, any other is opened; what follows is the same.
class Ev3UsbChannel : public Ev3Channel
{
    Q_OBJECT

public:
    static constexpr int ReportSize = 1024;
    // The longest wait for the device to take a report.
    static constexpr int WriteTimeoutMs = 100;

    struct Brick
    {
        QString node; // the hidraw node to open
        // HID_UNIQ: the serial number the brick gives on USB. Its name only the brick tells
        // (HID_NAME is the product's, the same for every brick).
        QString serial;
    };

    Ev3UsbChannel(const QString &node, QObject *parent);
    ~Ev3UsbChannel() override;

    QString name() const override;
    void open() override;
    void close() override;
    void write(const QByteArray &frame) override;
    bool keepsBoundaries() const override { return true; }
    bool namesBrick() const override { return true; }

    static QString sysfsRoot();
    static QString devRoot();
    // Every EV3 brick among the hidraw devices under sysfsRoot, by node name.
    static QVector<Brick> findBricks(const QString &sysfsRoot, const QString &devRoot);
    // The brick a hidraw device's uevent describes; false when it is not an EV3.
    static bool brickFromUevent(const QByteArray &uevent, Brick *brick);

    // What one write to the node holds for a frame: report number 0, then the report.
    static QByteArray reportOf(const QByteArray &frame);
    // The frame at the start of an input report, as long as its length field says (the whole
    // report when that runs past its end).
    static QByteArray frameOfReport(const QByteArray &report);

    static QString openErrorText(const QString &node, int error);
    static QString unpluggedText();
    static QString writeErrorText(const QString &node, const QString &why);

private:
    void readReports();
    void end();

    QString node;
    int fd = -1;
    QSocketNotifier *readable = nullptr; // child of this while the node is open
};
