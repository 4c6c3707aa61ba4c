#include "CliInterrupt.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kvox::cli {

namespace {

volatile std::sig_atomic_t g_signal = 0;
#ifdef Q_OS_UNIX
int g_signalPipe[2] = {-1, -1};
#endif

void onSignal(int signal)
{
    g_signal = signal;
#ifdef Q_OS_UNIX
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
#endif
}

} // namespace

struct InterruptGuard::Private {
    void (*previous)(int) = SIG_DFL;
    void (*previousTerm)(int) = SIG_DFL;
#ifdef Q_OS_UNIX
    std::unique_ptr<QSocketNotifier> notifier;
#else
    QTimer poll;
    bool reported = false;
#endif
};

InterruptGuard::InterruptGuard(std::function<void()> onInterrupt)
    : d(std::make_unique<Private>())
{
    g_signal = 0;
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        d->notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(d->notifier.get(), &QSocketNotifier::activated, [onInterrupt = std::move(onInterrupt)] {
            char c = 0;
            [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
            onInterrupt();
        });
    }
#else
    QObject::connect(&d->poll, &QTimer::timeout, [this, onInterrupt = std::move(onInterrupt)] {
        if (g_signal != 0 && !d->reported) {
            d->reported = true;
            onInterrupt();
        }
    });
    d->poll.start(100);
#endif
    d->previous = std::signal(SIGINT, onSignal);
    d->previousTerm = std::signal(SIGTERM, onSignal);
}

InterruptGuard::~InterruptGuard()
{
    std::signal(SIGINT, d->previous == SIG_ERR ? SIG_DFL : d->previous);
    std::signal(SIGTERM, d->previousTerm == SIG_ERR ? SIG_DFL : d->previousTerm);
#ifdef Q_OS_UNIX
    d->notifier.reset();
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}

bool InterruptGuard::interrupted() const
{
    return g_signal != 0;
}

int InterruptGuard::signal() const
{
    return g_signal;
}

void endAsInterrupted(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal); // where the default action does not end the process
}

} // namespace kvox::cli
