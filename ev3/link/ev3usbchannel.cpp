#include "ev3usbchannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uint UsbBus = 0x0003;
constexpr uint LegoVendor = 0x0694;
constexpr uint Ev3Product = 0x0005;

QString root(const char *variable, const char *fallback)
{
    const QString configured = qEnvironmentVariable(variable);
    return configured.isEmpty() ? QString::fromLatin1(fallback) : configured;
}

// The node's descriptor: connected when it is a unix socket, opened otherwise; -1 with errno.
int openNode(const QString &node)
{
    const QByteArray path = QFile::encodeName(node);
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return -1;
    if (!S_ISSOCK(info.st_mode))
        return ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    sockaddr_un address{};
    if (path.size() >= int(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

Ev3UsbChannel::Ev3UsbChannel(const QString &node, QObject *parent) : Ev3Channel(parent), node(node)
{
}

Ev3UsbChannel::~Ev3UsbChannel()
{
    close();
}

QString Ev3UsbChannel::name() const
{
    return QStringLiteral("USB ") + node;
}

QString Ev3UsbChannel::sysfsRoot()
{
    return root("EV3_SYSFS_ROOT", "/sys");
}

QString Ev3UsbChannel::devRoot()
{
    return root("EV3_DEV_ROOT", "/dev");
}

bool Ev3UsbChannel::brickFromUevent(const QByteArray &uevent, Brick *brick)
{
    bool isEv3 = false;
    Brick found;
    for (const QByteArray &line : uevent.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "HID_ID") {
            // bus:vendor:product in hex, "0003:00000694:00000005" for the brick on USB.
            const QList<QByteArray> ids = value.split(':');
            bool okBus = false, okVendor = false, okProduct = false;
            isEv3 = ids.size() == 3 && ids[0].toUInt(&okBus, 16) == UsbBus &&
                    ids[1].toUInt(&okVendor, 16) == LegoVendor &&
                    ids[2].toUInt(&okProduct, 16) == Ev3Product && okBus && okVendor && okProduct;
        } else if (key == "HID_UNIQ") {
            found.serial = QString::fromUtf8(value);
        }
    }
    if (isEv3)
        *brick = found;
    return isEv3;
}

QVector<Ev3UsbChannel::Brick> Ev3UsbChannel::findBricks(const QString &sysfsRoot,
                                                        const QString &devRoot)
{
    QVector<Brick> bricks;
    const QDir hidraw(sysfsRoot + QStringLiteral("/class/hidraw"));
    QStringList entries = hidraw.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // hidraw2 before hidraw10.
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const QString &entry : qAsConst(entries)) {
        QFile uevent(hidraw.filePath(entry + QStringLiteral("/device/uevent")));
        if (!uevent.open(QIODevice::ReadOnly))
            continue;
        Brick brick;
        // A uevent file is a few hundred bytes.
        if (!brickFromUevent(uevent.read(8192), &brick))
            continue;
        brick.node = devRoot + QLatin1Char('/') + entry;
        bricks.append(brick);
    }
    return bricks;
}

QByteArray Ev3UsbChannel::reportOf(const QByteArray &frame)
{
    QByteArray write(1 + ReportSize, '\0');
    std::memcpy(write.data() + 1, frame.constData(), size_t(qMin(frame.size(), ReportSize)));
    return write;
}

QByteArray Ev3UsbChannel::frameOfReport(const QByteArray &report)
{
    if (report.size() < 2)
        return report;
    const int length = qFromLittleEndian<quint16>(report.constData());
    return report.left(qMin(report.size(), 2 + length));
}

QString Ev3UsbChannel::openErrorText(const QString &node, int error)
{
    if (error == EACCES || error == EPERM)
        return QStringLiteral("Permission denied on %1: the EV3's udev rule gives the logged-in "
                              "user access; install it (/lib/udev/rules.d/70-lego-ev3.rules "
                              "from the qzmodules package, or, built from source, "
                              "ev3/components/70-lego-ev3.rules copied to /etc/udev/rules.d; see "
                              "docs/ev3-link.md), then unplug the brick and plug it in again.")
            .arg(node);
    return QStringLiteral("Could not open the EV3 on USB at %1: %2")
        .arg(node, QString::fromLocal8Bit(std::strerror(error)));
}

QString Ev3UsbChannel::unpluggedText()
{
    return QStringLiteral("Ev3 was unplugged from USB.");
}

void Ev3UsbChannel::open()
{
    close();
    fd = openNode(node);
    if (fd < 0) {
        const int error = errno;
        // Gone between the search and the open: as if it had never been found.
        if (error == ENOENT || error == ENODEV || error == ECONNREFUSED)
            Q_EMIT unplugged();
        else
            Q_EMIT failed(openErrorText(node, error));
        return;
    }
    readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, &Ev3UsbChannel::readReports);
    Q_EMIT opened();
}

void Ev3UsbChannel::close()
{
    // This may run inside the notifier's own signal.
    if (readable) {
        readable->setEnabled(false);
        readable->deleteLater();
    }
    readable = nullptr;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void Ev3UsbChannel::end()
{
    close();
    Q_EMIT unplugged();
}

void Ev3UsbChannel::write(const QByteArray &frame)
{
    if (fd < 0)
        return;
    const QByteArray report = reportOf(frame);
    // The brick takes a report whole or not at all: a part of one would be another command.
    const QDeadlineTimer deadline(WriteTimeoutMs);
    QString failure;
    for (;;) {
        const ssize_t n = ::write(fd, report.constData(), size_t(report.size()));
        if (n == report.size())
            return;
        if (n >= 0) {
            failure =
                QStringLiteral("%1 of the %2 bytes of a report written").arg(n).arg(report.size());
            break;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == ENODEV || error == EPIPE || error == ECONNRESET || error == ENOTCONN ||
            error == ESHUTDOWN) {
            end();
            return;
        }
        if ((error == EAGAIN || error == EWOULDBLOCK) && !deadline.hasExpired()) {
            pollfd wait{fd, POLLOUT, 0};
            ::poll(&wait, 1, int(qMax<qint64>(1, deadline.remainingTime())));
            continue;
        }
        failure = error == EAGAIN || error == EWOULDBLOCK
                      ? QStringLiteral("the device took no report for %1 ms").arg(WriteTimeoutMs)
                      : QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    close();
    Q_EMIT lost(writeErrorText(node, failure));
}

QString Ev3UsbChannel::writeErrorText(const QString &node, const QString &why)
{
    return QStringLiteral("Could not write a command to the EV3 on USB at %1: %2.").arg(node, why);
}

void Ev3UsbChannel::readReports()
{
    // Larger than any report, so that a report is never cut.
    char buffer[4 * ReportSize];
    while (fd >= 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            Q_EMIT received(frameOfReport(QByteArray(buffer, int(n))));
            continue;
        }
        // A hidraw node whose device is gone reads an error; a socket node reads its end.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            end();
        return;
    }
}
