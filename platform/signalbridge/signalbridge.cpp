#include "signalbridge.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// [0]: written by the handler; [1]: read by the event loop. -1 while no bridge listens.
int sockets[2] = {-1, -1};

void onSignal(int number)
{
    // The number itself goes through, so that a signal that comes soon after cannot stand in
    // for the first. The write end does not block: a flood of signals drops the newest.
    const int saved = errno;
    const char byte = char(number);
    const ssize_t written = ::write(sockets[0], &byte, 1);
    Q_UNUSED(written)
    errno = saved;
}

} // namespace

SignalBridge::SignalBridge(QObject *parent) : QObject(parent) {}

SignalBridge::~SignalBridge()
{
    if (!notifier)
        return;
    // Handlers that outlive the bridge would write into a closed socket. The process is on its
    // way out by then, and a second Ctrl+C must not cut its clean-up short: the signals are
    // ignored from here on.
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (const int number : std::as_const(handled))
        sigaction(number, &action, nullptr);
    delete notifier;
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

bool SignalBridge::listen(std::initializer_list<int> numbers)
{
    if (notifier || sockets[0] >= 0) {
        error = QStringLiteral("another signal bridge listens already");
        return false;
    }
    // Close-on-exec, so that the programs a process starts do not hold the pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0) {
        error = QStringLiteral("no socket pair for signals: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        sockets[0] = sockets[1] = -1;
        return false;
    }
    notifier = new QSocketNotifier(sockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalBridge::readSignals);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers) {
        if (sigaction(number, &action, nullptr) != 0) {
            error = QStringLiteral("cannot handle signal %1: %2")
                        .arg(number)
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        handled.append(number);
    }
    return true;
}

void SignalBridge::readSignals()
{
    char bytes[64];
    ssize_t got = 0;
    while ((got = ::read(sockets[1], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT received(int(static_cast<unsigned char>(bytes[i])));
}
