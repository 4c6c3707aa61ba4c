#include "mqtt/SampleBuffer.h"

#include <algorithm>

namespace kvox::mqtt {

void SampleBuffer::push(const Sample& sample)
{
    if (m_samples.size() >= m_capacity) {
        m_samples.pop_front();
        ++m_dropped;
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
    const std::size_t room = m_capacity > m_samples.size() ? m_capacity - m_samples.size() : 0;
    std::size_t skip = 0;
    if (samples.size() > room) {
        skip = samples.size() - room;
        m_dropped += skip;
    }
    m_samples.insert(m_samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end());
}

void SampleBuffer::setCapacity(std::size_t capacity)
{
    m_capacity = capacity ? capacity : 1;
    while (m_samples.size() > m_capacity) {
        m_samples.pop_front();
        ++m_dropped;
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
    m_nextMs = std::min(m_nextMs * 2, kMaxMs);
    return d;
}

} // namespace kvox::mqtt
