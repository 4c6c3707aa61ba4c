/*
 * Implements the bounded sample queue, the reconnect back-off and the rate pacer; the three share
 * no state.
 */
#include "mqtt/SampleBuffer.h"

#include <algorithm>

namespace kvox::mqtt {

void SampleBuffer::push(const Sample& sample)
{
    if (m_samples.size() >= m_capacity) {
        m_samples.pop_front();
        drop(1);
    }
    m_samples.push_back(sample);
}

std::vector<Sample> SampleBuffer::take(std::size_t count)
{
    const std::size_t n = std::min(count, m_samples.size());
    std::vector<Sample> out(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(n));
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

void SampleBuffer::putBack(std::vector<Sample> samples)
{
    // Example: capacity 5 holding 3, and 4 put back: room 2 and skip 2, so the two oldest returned
    // samples are dropped and the two newest go in front.
    const std::size_t room = m_capacity > m_samples.size() ? m_capacity - m_samples.size() : 0;
    std::size_t skip = 0;
    if (samples.size() > room) {
        skip = samples.size() - room;
        drop(skip);
    }
    m_samples.insert(m_samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end());
}

void SampleBuffer::setCapacity(std::size_t capacity)
{
    // A capacity of 0 becomes 1, as in the constructor; shrinking drops from the oldest end and
    // counts each drop.
    m_capacity = capacity ? capacity : 1;
    while (m_samples.size() > m_capacity) {
        m_samples.pop_front();
        drop(1);
    }
}

uint64_t SampleBuffer::takeDropped()
{
    const uint64_t d = m_dropped;
    m_dropped = 0;
    return d;
}

int Backoff::next()
{
    const int d = m_nextMs;
    // Delays returned: 1000, 2000 ... 32000; the next doubling, 64000, is capped, so 60000 from
    // then on.
    m_nextMs = std::min(m_nextMs * 2, kMaxMs);
    return d;
}

void RatePacer::setRate(double hz)
{
    m_periodNs = hz > 0.0 ? static_cast<int64_t>(1e9 / hz) : 0;
    m_started = false;
}

int64_t RatePacer::book(int64_t nowNs)
{
    // Example at 10 Hz (period 100 ms), no allowance: the first call at 0 books 100 ms. From there
    // a call at 150 ms books 200 ms, while a call at 250 ms instead restarts and books 350 ms.
    if (!m_started || m_nextNs + std::max(m_periodNs, m_catchUpNs) <= nowNs)
        m_nextNs = nowNs; // the first sample, or too far behind: no catching up
    m_started = true;
    m_nextNs += m_periodNs;
    return m_nextNs;
}

bool RatePacer::take(int64_t nowNs)
{
    if (m_periodNs == 0)
        return true;
    if (m_started && nowNs < m_nextNs)
        return false;
    book(nowNs);
    return true;
}

} // namespace kvox::mqtt
