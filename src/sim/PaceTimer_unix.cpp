// Unix form of PaceTimer.h: a timerfd with an absolute CLOCK_MONOTONIC deadline.
#include "PaceTimer.h"

#include <QSocketNotifier>
#include <algorithm>
#include <sys/timerfd.h>
#include <unistd.h>

namespace kvox::sim {

struct PaceTimer::Impl {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

PaceTimer::PaceTimer(std::function<void()> onTime)
    : m_impl(std::make_unique<Impl>())
{
    // The descriptor is non-blocking so that the drain loop below ends with EAGAIN. If creation
    // fails, fd stays -1, arm does nothing and onTime never runs.
    m_impl->fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_impl->fd < 0)
        return;
    m_impl->notifier = std::make_unique<QSocketNotifier>(m_impl->fd, QSocketNotifier::Read);
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, m_impl->notifier.get(),
                     [fd = m_impl->fd, onTime = std::move(onTime)] {
                         uint64_t expirations = 0;
                         // Reading the expiration count clears readability; without this read the
                         // notifier would fire again at once.
                         while (::read(fd, &expirations, sizeof expirations) > 0) {
                         }
                         onTime();
                     });
}

PaceTimer::~PaceTimer()
{
    // The notifier is destroyed before the descriptor it watches is closed.
    m_impl->notifier.reset();
    if (m_impl->fd >= 0)
        ::close(m_impl->fd);
}

void PaceTimer::arm(int64_t atNs)
{
    if (m_impl->fd < 0)
        return;
    itimerspec when{};
    // An all-zero it_value disarms a timerfd instead of firing it, so the deadline is raised to at
    // least 1 ns; a deadline of 0 or in the past then fires at once.
    atNs = std::max<int64_t>(atNs, 1);
    when.it_value.tv_sec = static_cast<time_t>(atNs / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(atNs % 1'000'000'000);
    // TFD_TIMER_ABSTIME makes atNs an absolute CLOCK_MONOTONIC time, and setting it replaces any
    // pending deadline.
    timerfd_settime(m_impl->fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

} // namespace kvox::sim
