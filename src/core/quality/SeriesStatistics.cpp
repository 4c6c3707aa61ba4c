#include "quality/SeriesStatistics.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace kvox::quality {

void CompensatedSum::add(double x)
{
    const double t = m_sum + x;
    if (std::abs(m_sum) >= std::abs(x))
        m_carry += (m_sum - t) + x;
    else
        m_carry += (x - t) + m_sum;
    m_sum = t;
}

SeriesStatistics::SeriesStatistics(int subgroupSize, const SpecLimits& limits)
    : m_subgroup(subgroupConstants(subgroupSize) ? subgroupSize : 1)
    , m_spec(limits)
{
}

bool SeriesStatistics::Part::add(double x, int size, double& mean, double& range)
{
    if (count == 0) {
        sum = 0;
        min = max = x;
    }
    ++count;
    sum += x;
    min = std::min(min, x);
    max = std::max(max, x);
    if (count < static_cast<std::size_t>(size))
        return false;
    mean = sum / static_cast<double>(count);
    range = max - min;
    count = 0;
    return true;
}

void SeriesStatistics::add(double value)
{
    if (m_n == 0) {
        m_min = m_max = value;
    } else {
        m_mrSum.add(std::abs(value - m_previous));
        m_min = std::min(m_min, value);
        m_max = std::max(m_max, value);
    }
    m_previous = value;
    ++m_n;
    m_sum.add(value);
    const double delta = value - m_welfordMean;
    m_welfordMean += delta / static_cast<double>(m_n);
    m_m2 += delta * (value - m_welfordMean);
    if (m_spec.lsl && value < *m_spec.lsl)
        ++m_below;
    if (m_spec.usl && value > *m_spec.usl)
        ++m_above;
    double mean = 0, range = 0;
    if (m_subgroup > 1 && m_part.add(value, m_subgroup, mean, range)) {
        ++m_groups;
        m_groupMeanSum.add(mean);
        m_groupRangeSum.add(range);
    }
}

Summary SeriesStatistics::summary() const
{
    // The mean (and X-double-bar) divided once from a compensated sum.
    RunningSums r{static_cast<std::size_t>(m_n), m_subgroup, m_groups};
    if (m_n > 0)
        r.mean = m_sum.value() / static_cast<double>(m_n);
    r.min = m_min;
    r.max = m_max;
    r.m2 = m_m2;
    r.mrSum = m_mrSum.value();
    r.groupMeanSum = m_groupMeanSum.value();
    r.groupRangeSum = m_groupRangeSum.value();
    return summaryOf(r);
}

Capability SeriesStatistics::capability() const
{
    Capability c = quality::capability(summary(), m_spec);
    std::tie(c.belowLsl, c.aboveUsl) = std::pair(m_below, m_above);
    return c;
}

void SeriesStatistics::checkRule(double value)
{
    if (!m_ruleLimits)
        m_ruleLimits = limits();
    ++m_checked;
    double point = value, range = 0;
    if (m_subgroup > 1 && !m_rulePart.add(value, m_subgroup, point, range))
        return;
    if (!*m_ruleLimits)
        return;
    const unsigned rules = m_rules.check(point, **m_ruleLimits);
    for (std::size_t r = 0; r < m_ruleCounts.size(); ++r)
        if (rules & (1u << r))
            ++m_ruleCounts[r];
}

} // namespace kvox::quality
