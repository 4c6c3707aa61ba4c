// Windows form of PaceTimer.h: a precise single-shot Qt timer, whole milliseconds.
#include "PaceTimer.h"

#include "Session.h"

#include <QTimer>
#include <algorithm>

namespace kvox::sim {

struct PaceTimer::Impl {
    QTimer timer;
};

PaceTimer::PaceTimer(std::function<void()> onTime)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->timer.setSingleShot(true);
    m_impl->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_impl->timer, &QTimer::timeout, &m_impl->timer, std::move(onTime));
}

PaceTimer::~PaceTimer() = default;

void PaceTimer::arm(int64_t atNs)
{
    // The wait is relative to monotonicNs and never negative, so a past deadline starts a zero
    // timeout.
    const int64_t waitNs = std::max<int64_t>(atNs - monotonicNs(), 0);
    // The wait is rounded up to whole milliseconds so the timer never fires early; e.g. 1'000'001
    // ns waits 2 ms. It is capped at 60 s, which keeps the int cast in range.
    m_impl->timer.start(static_cast<int>(std::min<int64_t>((waitNs + 999'999) / 1'000'000, 60'000)));
}

} // namespace kvox::sim
