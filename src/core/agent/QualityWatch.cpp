/*
 * Feeds each sample to the statistics, then to the alarm, acknowledging any event at once.
 */
#include "agent/QualityWatch.h"

namespace kvox::agent {

QualityWatch::QualityWatch(std::pair<double, double> limits)
{
    m_stats.setSpecLimits({limits.first, limits.second});
}

std::optional<quality::AlarmEvent> QualityWatch::take(double um, int64_t timeMs, uint64_t seq)
{
    m_stats.add(um, timeMs);
    auto e = m_alarm.update(m_stats, um, timeMs);
    if (!e)
        return std::nullopt;
    m_alarm.acknowledge();
    // Sequence 0 gives index 0 rather than wrapping.
    e->index = seq > 0 ? seq - 1 : 0;
    return e;
}

} // namespace kvox::agent
