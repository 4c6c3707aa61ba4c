#include "quality/QualityAlarm.h"

namespace kvox::quality {

std::optional<AlarmEvent> QualityAlarm::update(const QualityStatistics& q, double value, int64_t timeMs)
{
    const SpecLimits& tolerance = q.specLimits();
    if ((tolerance.lsl && value < *tolerance.lsl) || (tolerance.usl && value > *tolerance.usl))
        m_outside = value;
    if (!q.pointCompleted())
        return std::nullopt;

    const uint64_t index = q.nextIndex() - 1;
    AlarmEvent e;
    e.value = value;
    e.tolerance = tolerance;
    e.limits = q.limits();
    e.index = index;
    e.timeMs = timeMs;
    bool alarming = false;
    const auto& v = q.violations();
    if (!v.empty() && v.back().index == index) {
        // The lowest rule marked on this point names the alarm.
        e.rule = v.back().rule;
        for (auto it = v.rbegin(); it != v.rend() && it->index == index; ++it)
            e.rule = std::min(e.rule, it->rule);
        e.value = v.back().value;
        alarming = true;
    } else if (m_outside) {
        e.rule = 0;
        e.value = *m_outside;
        alarming = true;
    }
    m_outside.reset();

    if (!alarming) {
        m_bad = 0;
        if (++m_good >= m_delay) {
            if (m_state == AlarmState::Unacknowledged)
                m_state = AlarmState::ReturnedUnacknowledged;
            else if (m_state == AlarmState::Acknowledged)
                m_state = AlarmState::Normal;
        }
        return std::nullopt;
    }
    m_good = 0;
    ++m_bad;
    if (active() || m_bad < m_delay)
        return std::nullopt;
    m_state = AlarmState::Unacknowledged;
    return e;
}

void QualityAlarm::acknowledge()
{
    if (m_state == AlarmState::Unacknowledged)
        m_state = AlarmState::Acknowledged;
    else if (m_state == AlarmState::ReturnedUnacknowledged)
        m_state = AlarmState::Normal;
}

void QualityAlarm::reset()
{
    m_bad = m_good = 0;
    m_state = AlarmState::Normal;
    m_outside.reset();
}

std::vector<std::pair<const char*, std::optional<double>>> alarmFields(const AlarmEvent& e)
{
    return {
        {"rule", double(e.rule)},
        {"value", e.value},
        {"lsl", e.tolerance.lsl},
        {"usl", e.tolerance.usl},
        {"ucl", e.limits ? std::optional<double>(e.limits->upper) : std::nullopt},
        {"lcl", e.limits ? std::optional<double>(e.limits->lower) : std::nullopt},
        {"sample", double(e.index + 1)},
    };
}

QString alarmReason(int rule)
{
    switch (rule) {
    case 1:
        return QStringLiteral("rule 1 (a point beyond 3 sigma)");
    case 2:
        return QStringLiteral("rule 2 (two of three beyond 2 sigma)");
    case 3:
        return QStringLiteral("rule 3 (four of five beyond 1 sigma)");
    case 4:
        return QStringLiteral("rule 4 (eight in a row on one side)");
    default:
        return QStringLiteral("outside the tolerance limits");
    }
}

} // namespace kvox::quality
