#pragma once
// The samples waiting to be published: a bounded queue that drops its oldest sample
// when a new one arrives while it is full, and counts what it dropped. Also the
// reconnect back-off of the publisher and the pacing of a sample rate.

#include "mqtt/MqttPayload.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace kvox::mqtt {

class SampleBuffer {
public:
    explicit SampleBuffer(std::size_t capacity = 10000)
        : m_capacity(capacity ? capacity : 1)
    {
    }

    /// Appends a sample; when full, the oldest one is dropped first and counted.
    void push(const Sample& sample);
    /// Removes and returns up to `count` samples from the front, oldest first.
    std::vector<Sample> take(std::size_t count);
    /// Puts samples back at the front (a batch that could not be handed out), as far as
    /// there is room; what does not fit counts as dropped (the oldest of them).
    void putBack(std::vector<Sample> samples);

    std::size_t size() const { return m_samples.size(); }
    bool empty() const { return m_samples.empty(); }
    std::size_t capacity() const { return m_capacity; }
    void setCapacity(std::size_t capacity);
    /// Samples dropped since the last `takeDropped`.
    uint64_t dropped() const { return m_dropped; }
    uint64_t takeDropped();
    /// Samples dropped since the buffer was made (never reset).
    uint64_t droppedTotal() const { return m_droppedTotal; }
    /// Age of the oldest sample relative to `nowMs`, or 0 when empty.
    int64_t oldestAgeMs(int64_t nowMs) const { return m_samples.empty() ? 0 : nowMs - m_samples.front().timeMs; }

private:
    std::deque<Sample> m_samples;
    std::size_t m_capacity;
    uint64_t m_dropped = 0;
    uint64_t m_droppedTotal = 0;
    void drop(uint64_t n)
    {
        m_dropped += n;
        m_droppedTotal += n;
    }
};

/// Reconnect delays: 1 s, 2 s, 4 s ... doubled up to 60 s; `reset` after a good connection.
class Backoff {
public:
    static constexpr int kFirstMs = 1000;
    static constexpr int kMaxMs = 60000;
    /// The delay before the next attempt; each call doubles the following one.
    int next();
    void reset() { m_nextMs = kFirstMs; }

private:
    int m_nextMs = kFirstMs;
};

/// Keeps a rate of samples per second on a monotonic clock (nanoseconds): each booked
/// sample moves the next due time on by one period; a caller that fell behind by a whole
/// period or more (a pause, an outage) starts afresh from now instead of catching up,
/// so the rate holds after any gap. Rate 0: every sample is due.
/// With a catch-up allowance (`setCatchUp`) a caller that fell behind by less than it makes
/// the missed samples up at once (due now, one after the other): a short stall of the
/// machine costs no samples; one longer than the allowance starts afresh.
class RatePacer {
public:
    explicit RatePacer(double hz = 0.0) { setRate(hz); }
    void setRate(double hz);
    /// How far behind (nanoseconds) the caller may fall and still catch up; 0 (the default):
    /// never, a whole period behind starts afresh.
    void setCatchUp(int64_t ns) { m_catchUpNs = ns; }
    bool limited() const { return m_periodNs > 0; }
    /// Books a sample taken at `nowNs` and returns when the next one is due.
    int64_t book(int64_t nowNs);
    /// For a caller that thins out samples: true (and booked) when the one at `nowNs` is due.
    bool take(int64_t nowNs);

private:
    int64_t m_periodNs = 0;
    int64_t m_catchUpNs = 0;
    int64_t m_nextNs = 0;
    bool m_started = false;
};

} // namespace kvox::mqtt
