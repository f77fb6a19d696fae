// The pieces of the USB, serial and Bluetooth links that need no device: finding the brick in
// sysfs, the reports, the Bluetooth address, and the errors the user reads; and the USB channel
// against a node that stops taking reports.
#include "ev3bluetoothchannel.h"
#include "ev3serialchannel.h"
#include "ev3usbchannel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The uevent of a hidraw device's HID parent, as the kernel writes it.
QByteArray uevent(const QByteArray &hidId, const QByteArray &uniq = "0016533F0C1E")
{
    return "DRIVER=hid-generic\nHID_ID=" + hidId +
           "\nHID_NAME=LEGO Group EV3\nHID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=" + uniq +
           "\nMODALIAS=hid:b0003g0001v00000694p00000005\n";
}

} // namespace

class tst_Ev3Channels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void brickFromUevent_data();
    void brickFromUevent();
    void findBricks();
    void reports_data();
    void reports();
    void outputReport();
    void reportsWrittenWhole();
    void errorTexts_data();
    void errorTexts();
    void bluetoothAddress_data();
    void bluetoothAddress();
};

void tst_Ev3Channels::brickFromUevent_data()
{
    QTest::addColumn<QByteArray>("uevent");
    QTest::addColumn<bool>("isEv3");
    QTest::addColumn<QString>("serial");

    QTest::newRow("the brick") << uevent("0003:00000694:00000005") << true << "0016533F0C1E";
    QTest::newRow("hex in lower case")
        << uevent("0003:00000694:00000005", "0016533f0c1e") << true << "0016533f0c1e";
    QTest::newRow("another LEGO product") << uevent("0003:00000694:00000006") << false << "";
    QTest::newRow("another vendor") << uevent("0003:0000046D:00000005") << false << "";
    // The same ids over Bluetooth's HID (bus 5) are not the brick's USB side.
    QTest::newRow("not on USB") << uevent("0005:00000694:00000005") << false << "";
    QTest::newRow("no ids") << QByteArray("HID_NAME=LEGO Group EV3\n") << false << "";
    QTest::newRow("garbled ids") << uevent("0003:00000694") << false << "";
    QTest::newRow("no serial number")
        << QByteArray("HID_ID=0003:00000694:00000005\n") << true << "";
}

void tst_Ev3Channels::brickFromUevent()
{
    QFETCH(QByteArray, uevent);
    QFETCH(bool, isEv3);
    QFETCH(QString, serial);
    Ev3UsbChannel::Brick brick;
    QCOMPARE(Ev3UsbChannel::brickFromUevent(uevent, &brick), isEv3);
    QCOMPARE(brick.serial, serial);
}

void tst_Ev3Channels::findBricks()
{
    // A sysfs with a mouse, two bricks (hidraw10 after hidraw2) and an entry without uevent.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const auto add = [&](const QString &entry, const QByteArray &text) {
        const QString dir = root.filePath("sys/class/hidraw/" + entry + "/device");
        QVERIFY(QDir().mkpath(dir));
        if (text.isEmpty())
            return;
        QFile file(dir + "/uevent");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    add("hidraw0", uevent("0003:0000046D:0000C077"));
    add("hidraw10", uevent("0003:00000694:00000005", "001653BBBBBB"));
    add("hidraw2", uevent("0003:00000694:00000005", "001653AAAAAA"));
    add("hidraw3", QByteArray());
    const QVector<Ev3UsbChannel::Brick> bricks =
        Ev3UsbChannel::findBricks(root.filePath("sys"), QStringLiteral("/dev"));
    QCOMPARE(bricks.size(), 2);
    QCOMPARE(bricks[0].node, QStringLiteral("/dev/hidraw2"));
    QCOMPARE(bricks[0].serial, QStringLiteral("001653AAAAAA"));
    QCOMPARE(bricks[1].node, QStringLiteral("/dev/hidraw10"));
    QVERIFY(Ev3UsbChannel::findBricks(root.filePath("none"), QStringLiteral("/dev")).isEmpty());
}

void tst_Ev3Channels::reports_data()
{
    QTest::addColumn<QByteArray>("report"); // hex of the report's first bytes, then zeros
    QTest::addColumn<QByteArray>("frame");  // hex

    QTest::newRow("a reply") << QByteArray("07 00 05 00 02 00 00 48 41")
                             << QByteArray("07 00 05 00 02 00 00 48 41");
    QTest::newRow("a short error reply")
        << QByteArray("03 00 05 00 04") << QByteArray("03 00 05 00 04");
    // A length past the report leaves it all to the reply framing to refuse.
    QTest::newRow("a length past the end") << QByteArray("FF 03 05 00 02") << QByteArray();
}

void tst_Ev3Channels::reports()
{
    QFETCH(QByteArray, report);
    QFETCH(QByteArray, frame);
    QByteArray input = QByteArray::fromHex(report);
    input.append(QByteArray(Ev3UsbChannel::ReportSize - input.size(), '\0'));
    const QByteArray expected = frame.isEmpty() ? input : QByteArray::fromHex(frame);
    QCOMPARE(Ev3UsbChannel::frameOfReport(input), expected);
}

void tst_Ev3Channels::outputReport()
{
    // Report number 0, the frame, zeros to the report's size.
    const QByteArray tone =
        QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00");
    const QByteArray write = Ev3UsbChannel::reportOf(tone);
    QCOMPARE(write.size(), 1 + Ev3UsbChannel::ReportSize);
    QCOMPARE(write.at(0), '\0');
    QCOMPARE(write.mid(1, tone.size()), tone);
    QCOMPARE(write.mid(1 + tone.size()), QByteArray(Ev3UsbChannel::ReportSize - tone.size(), '\0'));
}

void tst_Ev3Channels::reportsWrittenWhole()
{
    // A node that keeps report boundaries, as hidraw does, and stops reading after the first.
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("hidraw0"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(node);
    QVERIFY(path.size() < int(sizeof address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 1) == 0);

    Ev3UsbChannel channel(node, nullptr);
    QSignalSpy opened(&channel, &Ev3Channel::opened);
    QSignalSpy lost(&channel, &Ev3Channel::lost);
    channel.open();
    QCOMPARE(opened.count(), 1);
    const int device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    QVERIFY(device >= 0);

    const QByteArray tone =
        QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00");
    channel.write(tone);
    QByteArray report(4 * Ev3UsbChannel::ReportSize, '\0');
    QCOMPARE(int(::recv(device, report.data(), size_t(report.size()), 0)),
             1 + Ev3UsbChannel::ReportSize);
    QCOMPARE(report.mid(1, tone.size()), tone);

    // Once the device takes no more, the channel gives up with an error instead of dropping
    // reports, or parts of them, without a word.
    for (int i = 0; i < 10000 && lost.isEmpty(); ++i)
        channel.write(tone);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.first().first().toString(),
             Ev3UsbChannel::writeErrorText(node, QStringLiteral("the device took no report for "
                                                                "100 ms")));
    channel.write(tone); // closed: nothing more
    QCOMPARE(lost.count(), 1);
    ::close(device);
    ::close(listener);
}

void tst_Ev3Channels::errorTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("mentions"); // what the user must read in it

    QTest::newRow("USB, access refused")
        << Ev3UsbChannel::openErrorText("/dev/hidraw3", EACCES)
        << QStringList{"/dev/hidraw3", "udev rule", "70-lego-ev3.rules", "plug it in again"};
    QTest::newRow("USB, other failure") << Ev3UsbChannel::openErrorText("/dev/hidraw3", EIO)
                                        << QStringList{"/dev/hidraw3", "Input/output error"};
    QTest::newRow("serial, no device")
        << Ev3SerialChannel::openErrorText("/dev/rfcomm0", QSerialPort::DeviceNotFoundError, "")
        << QStringList{"No serial device /dev/rfcomm0", "paired", "rfcomm"};
    QTest::newRow("serial, no permission")
        << Ev3SerialChannel::openErrorText("/dev/rfcomm0", QSerialPort::PermissionError, "")
        << QStringList{"Permission denied on /dev/rfcomm0", "dialout"};
    QTest::newRow("serial, gone") << Ev3SerialChannel::lostText("/dev/rfcomm0")
                                  << QStringList{"/dev/rfcomm0", "gone"};
    const QString address = QStringLiteral("00:16:53:3F:0C:1E");
    QTest::newRow("Bluetooth, none in the kernel")
        << Ev3BluetoothChannel::errorText(address, EAFNOSUPPORT)
        << QStringList{"No Bluetooth", "no adapter", address};
    QTest::newRow("Bluetooth, no adapter") << Ev3BluetoothChannel::errorText(address, EHOSTUNREACH)
                                           << QStringList{"No Bluetooth adapter", address};
    QTest::newRow("Bluetooth, brick off or away")
        << Ev3BluetoothChannel::errorText(address, EHOSTDOWN)
        << QStringList{address, "does not answer", "in range"};
    QTest::newRow("Bluetooth, not paired") << Ev3BluetoothChannel::errorText(address, ECONNREFUSED)
                                           << QStringList{address, "pair", "PIN 1234"};
    QTest::newRow("Bluetooth, no permission") << Ev3BluetoothChannel::errorText(address, EACCES)
                                              << QStringList{"Permission denied", address, "pair"};
}

void tst_Ev3Channels::errorTexts()
{
    QFETCH(QString, text);
    QFETCH(QStringList, mentions);
    for (const QString &mention : qAsConst(mentions))
        QVERIFY2(text.contains(mention), qPrintable(text + " lacks " + mention));
}

void tst_Ev3Channels::bluetoothAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("bytes"); // hex, as the kernel takes them; empty when malformed

    QTest::newRow("lowest byte first") << "00:16:53:3F:0C:1E" << QByteArray("1e0c3f531600");
    QTest::newRow("lower case") << "aa:bb:cc:dd:ee:ff" << QByteArray("ffeeddccbbaa");
    QTest::newRow("five bytes") << "00:16:53:3F:0C" << QByteArray();
    QTest::newRow("one digit") << "0:16:53:3F:0C:1E" << QByteArray();
    QTest::newRow("not hex") << "00:16:53:3F:0C:XY" << QByteArray();
}

void tst_Ev3Channels::bluetoothAddress()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, bytes);
    std::array<quint8, 6> out{};
    QCOMPARE(Ev3BluetoothChannel::addressBytes(address, &out), !bytes.isEmpty());
    if (!bytes.isEmpty())
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), 6).toHex(), bytes);
}

QTEST_GUILESS_MAIN(tst_Ev3Channels)
#include "tst_ev3channels.moc"
