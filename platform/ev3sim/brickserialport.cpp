#include "brickserialport.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int PaceMs = 5;
// A rate's budget never piles up beyond this many milliseconds of it.
constexpr int BurstMs = 20;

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

BrickSerialPort::BrickSerialPort(QObject *parent) : QIODevice(parent), pace(new QTimer(this))
{
    pace->setInterval(PaceMs);
    connect(pace, &QTimer::timeout, this, &BrickSerialPort::refill);
}

BrickSerialPort::~BrickSerialPort()
{
    destroy();
}

bool BrickSerialPort::fail(const QString &what)
{
    error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    destroy();
    return false;
}

bool BrickSerialPort::create(const QString &linkPath)
{
    destroy();
    error.clear();
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail(QStringLiteral("no pseudo-terminal"));
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return fail(QStringLiteral("pseudo-terminal not usable"));
    slaveName = QString::fromLocal8Bit(name);
    held = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held < 0)
        return fail(QStringLiteral("cannot open ") + slaveName);
    // No echo, no line editing, no CR/LF translation: a serial line's bytes as they are.
    termios raw{};
    if (tcgetattr(held, &raw) != 0)
        return fail(QStringLiteral("cannot read the terminal's settings"));
    cfmakeraw(&raw);
    if (tcsetattr(held, TCSANOW, &raw) != 0)
        return fail(QStringLiteral("cannot make the terminal raw"));
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        return fail(QStringLiteral("cannot make the terminal non-blocking"));
    if (!linkPath.isEmpty()) {
        const QFileInfo there(linkPath);
        if (there.exists() && !there.isSymLink()) {
            errno = EEXIST;
            return fail(linkPath);
        }
        QFile::remove(linkPath);
        if (!QFile::link(slaveName, linkPath)) {
            error = QStringLiteral("cannot link ") + linkPath + QStringLiteral(" to ") + slaveName;
            destroy();
            return false;
        }
        link = linkPath;
    }
    attach(master);
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    return true;
}

bool BrickSerialPort::listen(const QString &path)
{
    destroy();
    error.clear();
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.isEmpty() || name.size() >= int(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return fail(path);
    }
    struct stat there;
    if (::lstat(name.constData(), &there) == 0) {
        if (!S_ISSOCK(there.st_mode)) {
            errno = EEXIST;
            return fail(path);
        }
        ::unlink(name.constData());
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return fail(QStringLiteral("no socket"));
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return fail(QStringLiteral("cannot bind ") + path);
    socket = path;
    if (::listen(listener, 1) != 0)
        return fail(QStringLiteral("cannot listen on ") + path);
    listening = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(listening, &QSocketNotifier::activated, this, &BrickSerialPort::accept);
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    return true;
}

void BrickSerialPort::attach(int fd)
{
    master = fd;
    readable = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, &BrickSerialPort::readMaster);
    sincePace.start();
    inBudget = outBudget = 0;
    if (rate > 0)
        pace->start();
}

void BrickSerialPort::accept()
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (master >= 0)
        dropHost();
    attach(fd);
    Q_EMIT hostOpened();
}

void BrickSerialPort::dropHost()
{
    release(readable);
    pace->stop();
    if (master >= 0)
        ::close(master);
    master = -1;
    inbox.clear();
    outbox.clear();
    Q_EMIT hostClosed();
}

void BrickSerialPort::destroy()
{
    if (isOpen())
        QIODevice::close();
    release(readable);
    release(listening);
    pace->stop();
    for (int fd : {master, held, listener})
        if (fd >= 0)
            ::close(fd);
    master = held = listener = -1;
    if (!link.isEmpty() && QFileInfo(link).isSymLink())
        QFile::remove(link);
    link.clear();
    struct stat there;
    const QByteArray name = QFile::encodeName(socket);
    if (!socket.isEmpty() && ::lstat(name.constData(), &there) == 0 && S_ISSOCK(there.st_mode))
        ::unlink(name.constData());
    socket.clear();
    inbox.clear();
    outbox.clear();
}

void BrickSerialPort::setRate(int bytesPerSecond)
{
    rate = qMax(0, bytesPerSecond);
    if (rate > 0 && master >= 0) {
        sincePace.start();
        pace->start();
    } else {
        pace->stop();
        if (readable)
            readable->setEnabled(true);
        writeMaster();
    }
}

void BrickSerialPort::refill()
{
    const qint64 elapsed = sincePace.restart();
    const qint64 cap = qMax<qint64>(16, qint64(rate) * BurstMs / 1000);
    inBudget = qMin(cap, inBudget + qint64(rate) * elapsed / 1000);
    outBudget = qMin(cap, outBudget + qint64(rate) * elapsed / 1000);
    if (readable && inBudget > 0 && !readable->isEnabled()) {
        readable->setEnabled(true);
        readMaster();
    }
    writeMaster();
}

void BrickSerialPort::readMaster()
{
    if (master < 0)
        return;
    char buffer[4096];
    const qint64 room = rate > 0 ? qMin<qint64>(inBudget, sizeof buffer) : qint64(sizeof buffer);
    if (room <= 0) {
        // Nothing more this moment: the bytes wait in the terminal until the next refill.
        readable->setEnabled(false);
        return;
    }
    const ssize_t n = ::read(master, buffer, size_t(room));
    if (n <= 0) {
        // A host's socket that ends or fails is the host gone; the terminal stays.
        if (listener >= 0 &&
            (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)))
            dropHost();
        return;
    }
    if (rate > 0)
        inBudget -= n;
    inbox.append(buffer, int(n));
    Q_EMIT readyRead();
}

void BrickSerialPort::writeMaster()
{
    while (master >= 0 && !outbox.isEmpty()) {
        const qint64 room = rate > 0 ? qMin<qint64>(outBudget, outbox.size()) : outbox.size();
        if (room <= 0)
            return;
        // A host's socket may have gone: no SIGPIPE, its end is seen by the next read.
        const ssize_t n = listener >= 0
                              ? ::send(master, outbox.constData(), size_t(room), MSG_NOSIGNAL)
                              : ::write(master, outbox.constData(), size_t(room));
        if (n <= 0)
            return; // full; the next refill or write tries again
        if (rate > 0)
            outBudget -= n;
        outbox.remove(0, int(n));
    }
}

qint64 BrickSerialPort::bytesAvailable() const
{
    return inbox.size() + QIODevice::bytesAvailable();
}

qint64 BrickSerialPort::readData(char *data, qint64 maxSize)
{
    const int n = int(qMin<qint64>(maxSize, inbox.size()));
    std::memcpy(data, inbox.constData(), size_t(n));
    inbox.remove(0, n);
    return n;
}

qint64 BrickSerialPort::writeData(const char *data, qint64 size)
{
    if (master < 0)
        return -1;
    outbox.append(data, int(size));
    writeMaster();
    return size;
}
