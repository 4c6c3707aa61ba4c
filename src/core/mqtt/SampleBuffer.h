#pragma once
// The samples waiting to be published: a bounded queue that drops its oldest sample
// when a new one arrives while it is full, and counts what it dropped. Also the
// reconnect back-off of the publisher.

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
    /// Age of the oldest sample relative to `nowMs`, or 0 when empty.
    int64_t oldestAgeMs(int64_t nowMs) const { return m_samples.empty() ? 0 : nowMs - m_samples.front().timeMs; }

private:
    std::deque<Sample> m_samples;
    std::size_t m_capacity;
    uint64_t m_dropped = 0;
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

} // namespace kvox::mqtt
