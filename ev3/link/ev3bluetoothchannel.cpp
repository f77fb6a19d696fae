#include "ev3bluetoothchannel.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The kernel's Bluetooth socket interface (linux/bluetooth.h, net/bluetooth/rfcomm.h), which
// is stable ABI: the address family, the protocol and its address.
constexpr int AddressFamilyBluetooth = 31;
constexpr int ProtocolRfcomm = 3;
struct RfcommAddress
{
    sa_family_t family;
    quint8 address[6]; // lowest byte first
    quint8 channel;
};
static_assert(sizeof(RfcommAddress) == 10, "the kernel's struct sockaddr_rc");

// A unix stream socket at path in place of the RFCOMM socket, its connection started; -1 with
// errno when not. Nothing listening there is a brick that does not answer.
int connectStandIn(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un target{};
    if (name.size() >= int(sizeof target.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0)
        return fd;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error == ENOENT || error == ECONNREFUSED ? EHOSTDOWN : error;
    return -1;
}

// The socket to the brick's RFCOMM channel, from the adapter when one is given, its connection
// started (it completes when the socket is writable); -1 with errno when it could not be made
// or started.
int connectSocket(const std::array<quint8, 6> &address, const std::array<quint8, 6> *adapter)
{
    const QString standIn = qEnvironmentVariable("EV3_BLUETOOTH_STANDIN");
    if (!standIn.isEmpty())
        return connectStandIn(standIn);
    RfcommAddress target{};
    target.family = AddressFamilyBluetooth;
    std::memcpy(target.address, address.data(), address.size());
    target.channel = Ev3BluetoothChannel::RfcommChannel;
    RfcommAddress local{}; // channel 0 on our side: any free one
    local.family = AddressFamilyBluetooth;
    if (adapter)
        std::memcpy(local.address, adapter->data(), adapter->size());
    const int fd = ::socket(AddressFamilyBluetooth, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ProtocolRfcomm);
    if (fd < 0)
        return -1;
    if ((adapter && ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) ||
        (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0 &&
         errno != EINPROGRESS)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void release(QSocketNotifier *&notifier)
{
    // This may run inside the notifier's own signal.
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    notifier = nullptr;
}

} // namespace

Ev3BluetoothChannel::Ev3BluetoothChannel(const QString &address, QObject *parent)
    : Ev3Channel(parent), address(address)
{
}

Ev3BluetoothChannel::~Ev3BluetoothChannel()
{
    close();
}

QString Ev3BluetoothChannel::name() const
{
    return QStringLiteral("Bluetooth ") + address;
}

bool Ev3BluetoothChannel::addressBytes(const QString &address, std::array<quint8, 6> *bytes)
{
    const QStringList parts = address.split(QLatin1Char(':'));
    if (parts.size() != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint byte = parts.at(i).toUInt(&ok, 16);
        if (!ok || parts.at(i).size() != 2)
            return false;
        (*bytes)[size_t(5 - i)] = quint8(byte);
    }
    return true;
}

QString Ev3BluetoothChannel::errorText(const QString &address, int error)
{
    switch (error) {
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
        return QStringLiteral("No Bluetooth here: the system offers no Bluetooth sockets (no "
                              "adapter, or Bluetooth is not in the kernel), so %1 cannot be "
                              "reached.")
            .arg(address);
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
    case ENETDOWN:
    case ENETUNREACH:
    case ENODEV:
        return QStringLiteral("No Bluetooth adapter is up to reach %1: plug one in or switch it "
                              "on (bluetoothctl power on).")
            .arg(address);
    case EHOSTDOWN:
    case ETIMEDOUT:
        return QStringLiteral("The brick %1 does not answer on Bluetooth: is it on, with "
                              "Bluetooth on and visible, and in range?")
            .arg(address);
    case ECONNREFUSED:
        return QStringLiteral("The brick %1 refused the Bluetooth connection: pair it with this "
                              "machine first (PIN 1234), see docs/ev3-link.md.")
            .arg(address);
    case EACCES:
    case EPERM:
        return QStringLiteral("Permission denied for a Bluetooth connection to %1: pair the "
                              "brick first (PIN 1234), see docs/ev3-link.md.")
            .arg(address);
    default:
        return QStringLiteral("Could not connect to the brick %1 over Bluetooth: %2")
            .arg(address, QString::fromLocal8Bit(std::strerror(error)));
    }
}

QString Ev3BluetoothChannel::lostText(const QString &address)
{
    return QStringLiteral("The Bluetooth connection to %1 ended.").arg(address);
}

QString Ev3BluetoothChannel::badAdapterText(const QString &value)
{
    return QStringLiteral("EV3_BLUETOOTH_ADAPTER is \"%1\", which is no Bluetooth address "
                          "(AA:BB:CC:DD:EE:FF); unset it to let the system choose the adapter.")
        .arg(value);
}

void Ev3BluetoothChannel::open()
{
    close();
    std::array<quint8, 6> bytes{};
    if (!addressBytes(address, &bytes)) {
        fail(EINVAL);
        return;
    }
    const QString adapter = qEnvironmentVariable("EV3_BLUETOOTH_ADAPTER").trimmed();
    std::array<quint8, 6> own{};
    if (!adapter.isEmpty() && !addressBytes(adapter, &own)) {
        Q_EMIT failed(badAdapterText(adapter));
        return;
    }
    fd = connectSocket(bytes, adapter.isEmpty() ? nullptr : &own);
    if (fd < 0) {
        fail(errno);
        return;
    }
    // Paging the brick takes up to a few seconds: the answer comes when the socket is writable.
    connecting = true;
    writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(writable, &QSocketNotifier::activated, this, &Ev3BluetoothChannel::writePending);
}

void Ev3BluetoothChannel::fail(int error)
{
    close();
    Q_EMIT failed(errorText(address, error));
}

void Ev3BluetoothChannel::end()
{
    close();
    Q_EMIT lost(lostText(address));
}

void Ev3BluetoothChannel::close()
{
    release(readable);
    release(writable);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    connecting = false;
    pending.clear();
}

void Ev3BluetoothChannel::connected()
{
    connecting = false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        fail(error);
        return;
    }
    release(writable);
    readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, &Ev3BluetoothChannel::readStream);
    Q_EMIT opened();
}

void Ev3BluetoothChannel::readStream()
{
    char buffer[4096];
    while (fd >= 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            Q_EMIT received(QByteArray(buffer, int(n)));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            end();
        return;
    }
}

void Ev3BluetoothChannel::write(const QByteArray &frame)
{
    if (fd < 0 || connecting)
        return;
    pending += frame;
    writePending();
}

void Ev3BluetoothChannel::writePending()
{
    if (connecting) {
        connected();
        if (fd < 0)
            return;
    }
    while (fd >= 0 && !pending.isEmpty()) {
        const ssize_t n = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                end();
                return;
            }
            break;
        }
        pending.remove(0, int(n));
    }
    if (pending.isEmpty()) {
        release(writable);
    } else if (!writable) {
        writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(writable, &QSocketNotifier::activated, this, &Ev3BluetoothChannel::writePending);
    }
}

void Ev3BluetoothChannel::flush(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (fd >= 0 && !connecting && !pending.isEmpty() && !deadline.hasExpired()) {
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            break;
        writePending();
    }
}
