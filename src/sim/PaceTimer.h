#pragma once
// A one-shot wake-up at an absolute time of `monotonicNs`, for the simulator's paced
// output. One implementation per platform: PaceTimer_unix.cpp (a timerfd on
// CLOCK_MONOTONIC: nanosecond deadlines, no rounding), PaceTimer_win.cpp (a precise Qt
// timer: deadlines rounded up to whole milliseconds).
//
// Contract: `onTime` runs in the event loop of the thread that made the object, once per
// `arm` whose time has come; a new `arm` replaces the pending one.

#include <cstdint>
#include <functional>
#include <memory>

namespace kvox::sim {

class PaceTimer {
public:
    explicit PaceTimer(std::function<void()> onTime);
    ~PaceTimer();
    PaceTimer(const PaceTimer&) = delete;
    PaceTimer& operator=(const PaceTimer&) = delete;

    void arm(int64_t atNs);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kvox::sim
