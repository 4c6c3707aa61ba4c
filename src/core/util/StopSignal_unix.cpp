// Unix form of util/StopSignal.h: SIGINT and SIGTERM through a socket pair.
#include "util/StopSignal.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kvox::util {

namespace {

// The socket pair shared by the signal handler (writes to [1]) and the notifier (reads from [0]).
// Both are -1 while no pair is open.
int g_pair[2] = {-1, -1};
volatile std::sig_atomic_t g_pending = 0; ///< the signal of the last request, 0 none

// Does only what a signal handler may: it stores a sig_atomic_t and calls write. If the pair
// failed to open, the write to -1 fails and only the flag is left.
void onSignal(int signal)
{
    g_pending = signal;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pair[1], &c, 1);
}

} // namespace

struct StopSignal::Impl {
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
    QSocketNotifier* notifier = nullptr;
};

StopSignal::StopSignal(QObject* parent, bool restartCalls)
    : QObject(parent)
    , m_impl(new Impl)
{
    g_pending = 0;
    // If socketpair fails, no notifier exists and requested is never emitted, but pending() and
    // lastSignal() still see the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pair) == 0) {
        m_impl->notifier = new QSocketNotifier(g_pair[0], QSocketNotifier::Read, this);
        connect(m_impl->notifier, &QSocketNotifier::activated, this, [this] {
            char c = 0;
            // Reads one byte per activation, so each signal's byte leads to one emit of requested.
            [[maybe_unused]] const ssize_t n = ::read(g_pair[0], &c, 1);
            emit requested();
        });
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restartCalls ? SA_RESTART : 0;
    // The handlers in place before are kept in Impl so the destructor can put them back.
    sigaction(SIGINT, &sa, &m_impl->previousInt);
    sigaction(SIGTERM, &sa, &m_impl->previousTerm);
}

StopSignal::~StopSignal()
{
    // The old handlers return before the pair is closed, so a late signal cannot write to a closed
    // descriptor.
    sigaction(SIGINT, &m_impl->previousInt, nullptr);
    sigaction(SIGTERM, &m_impl->previousTerm, nullptr);
    delete m_impl->notifier;
    for (int& fd : g_pair) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    g_pending = 0;
    delete m_impl;
}

bool StopSignal::pending()
{
    return g_pending != 0;
}

int StopSignal::lastSignal()
{
    return g_pending;
}

} // namespace kvox::util
