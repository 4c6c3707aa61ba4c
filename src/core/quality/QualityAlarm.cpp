#include "quality/QualityAlarm.h"

#include <QDateTime>

namespace kvox::quality {

namespace {

QString number(double v)
{
    return QString::number(v, 'g', 10); // QString::number never uses the locale
}

} // namespace

std::optional<AlarmEvent> QualityAlarm::update(const QualityStatistics& q, double value, int64_t timeMs)
{
    const uint64_t index = q.nextIndex() - 1;
    AlarmEvent e;
    e.value = value;
    e.tolerance = q.specLimits();
    e.limits = q.limits();
    e.index = index;
    e.timeMs = timeMs;
    bool alarming = false;
    const auto& v = q.violations();
    if (!v.empty() && v.back().index == index) {
        // The lowest rule marked on this sample names the alarm.
        e.rule = v.back().rule;
        for (auto it = v.rbegin(); it != v.rend() && it->index == index; ++it)
            e.rule = std::min(e.rule, it->rule);
        e.value = v.back().value;
        alarming = true;
    } else if ((e.tolerance.lsl && value < *e.tolerance.lsl) || (e.tolerance.usl && value > *e.tolerance.usl)) {
        e.rule = 0;
        alarming = true;
    }
    if (!alarming) {
        m_run = 0;
        m_acknowledged = false;
        return std::nullopt;
    }
    ++m_run;
    if (m_active || m_acknowledged || m_run < m_delay)
        return std::nullopt;
    m_active = true;
    return e;
}

void QualityAlarm::acknowledge()
{
    if (m_active)
        m_acknowledged = m_run > 0;
    m_active = false;
}

void QualityAlarm::reset()
{
    m_run = 0;
    m_active = false;
    m_acknowledged = false;
}

QString alarmDetail(const AlarmEvent& e)
{
    QStringList parts{QStringLiteral("rule=%1").arg(e.rule), QStringLiteral("value=") + number(e.value)};
    if (e.tolerance.lsl)
        parts << QStringLiteral("lsl=") + number(*e.tolerance.lsl);
    if (e.tolerance.usl)
        parts << QStringLiteral("usl=") + number(*e.tolerance.usl);
    if (e.limits) {
        parts << QStringLiteral("lcl=") + number(e.limits->lower);
        parts << QStringLiteral("ucl=") + number(e.limits->upper);
    }
    parts << QStringLiteral("sample=%1").arg(e.index + 1);
    parts << QStringLiteral("sample_time=") +
                 QDateTime::fromMSecsSinceEpoch(e.timeMs, Qt::UTC).toString(Qt::ISODateWithMs);
    return parts.join(QLatin1Char(' '));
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
