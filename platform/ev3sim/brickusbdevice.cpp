#include "brickusbdevice.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What hidraw accepts in one write at most (the kernel's HID_MAX_BUFFER_SIZE).
constexpr int MaxWrite = 16384;

} // namespace

BrickUsbDevice::BrickUsbDevice(QObject *parent) : QObject(parent) {}

BrickUsbDevice::~BrickUsbDevice()
{
    unplug();
}

bool BrickUsbDevice::fail(const QString &what)
{
    error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    unplug();
    return false;
}

bool BrickUsbDevice::plug(const QString &root, const QString &serial)
{
    unplug();
    error.clear();
    sysEntry = root + QStringLiteral("/sys/class/hidraw/hidraw0");
    node = root + QStringLiteral("/dev/hidraw0");
    if (!QDir().mkpath(sysEntry + QStringLiteral("/device")) ||
        !QDir().mkpath(root + QStringLiteral("/dev"))) {
        errno = EACCES;
        return fail(QStringLiteral("cannot make the folders under ") + root);
    }
    // As the kernel's HID core writes it for the brick.
    QFile uevent(sysEntry + QStringLiteral("/device/uevent"));
    if (!uevent.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(uevent.fileName());
    uevent.write(QStringLiteral("DRIVER=hid-generic\nHID_ID=0003:00000694:00000005\n"
                                "HID_NAME=LEGO Group EV3\nHID_PHYS=usb-0000:00:14.0-1/input0\n"
                                "HID_UNIQ=%1\nMODALIAS=hid:b0003g0001v00000694p00000005\n")
                     .arg(serial)
                     .toUtf8());
    uevent.close();

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(node);
    if (path.size() >= int(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return fail(node);
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return fail(QStringLiteral("no socket"));
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
        return fail(node);
    listening = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(listening, &QSocketNotifier::activated, this, &BrickUsbDevice::accept);
    return true;
}

void BrickUsbDevice::unplug()
{
    dropHost();
    delete listening;
    listening = nullptr;
    if (listener >= 0) {
        ::close(listener);
        listener = -1;
        ::unlink(QFile::encodeName(node).constData());
    }
    if (!sysEntry.isEmpty())
        QDir(sysEntry).removeRecursively();
    sysEntry.clear();
}

void BrickUsbDevice::accept()
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // One host at a time, as a node that a new open takes over.
    dropHost();
    host = fd;
    hostReadable = new QSocketNotifier(host, QSocketNotifier::Read, this);
    connect(hostReadable, &QSocketNotifier::activated, this, &BrickUsbDevice::readHost);
    Q_EMIT hostOpened();
}

void BrickUsbDevice::dropHost()
{
    if (host < 0)
        return;
    // This may run inside the notifier's own signal.
    hostReadable->setEnabled(false);
    hostReadable->deleteLater();
    hostReadable = nullptr;
    ::close(host);
    host = -1;
    Q_EMIT hostClosed();
}

QByteArray BrickUsbDevice::frameOfReport(const QByteArray &report, QString *why)
{
    if (report.size() < 2) {
        *why = QStringLiteral("report of %1 bytes holds no length").arg(report.size());
        return QByteArray();
    }
    const int length = qFromLittleEndian<quint16>(report.constData());
    // Counter, type and variable sizes at least, as in every command.
    if (length < 5) {
        *why = QStringLiteral("length %1 cannot start a command").arg(length);
        return QByteArray();
    }
    if (2 + length > report.size()) {
        *why = QStringLiteral("length %1 runs past the report's %2 bytes")
                   .arg(length)
                   .arg(report.size());
        return QByteArray();
    }
    return report.left(2 + length);
}

void BrickUsbDevice::readHost()
{
    char buffer[MaxWrite + 1];
    for (;;) {
        const ssize_t n = ::recv(host, buffer, sizeof buffer, 0);
        if (n == 0) {
            dropHost();
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                dropHost();
            return;
        }
        QByteArray write(buffer, int(n));
        // The kernel sends report number 0 as nothing; any other number goes out as data.
        const QByteArray report = write.at(0) == '\0' ? write.mid(1) : write;
        if (report.size() > ReportSize) {
            Q_EMIT reportRefused(QStringLiteral("output report of %1 bytes; the brick's is %2")
                                     .arg(report.size())
                                     .arg(ReportSize),
                                 report);
            continue;
        }
        QString why;
        const QByteArray frame = frameOfReport(report, &why);
        if (frame.isEmpty())
            Q_EMIT reportRefused(why, report);
        else
            Q_EMIT frameReceived(frame);
    }
}

bool BrickUsbDevice::sendReport(const QByteArray &frame)
{
    if (host < 0)
        return false;
    QByteArray report = frame.left(ReportSize);
    report.append(QByteArray(ReportSize - report.size(), '\0'));
    return ::send(host, report.constData(), size_t(report.size()), MSG_NOSIGNAL) == ReportSize;
}
