/*
 * Statistical process control over a window of samples. add takes one sample and updates several
 * running structures: Welford's mean and sum of squared deviations, the moving-range sum,
 * monotonic min and max queues, and the out-of-tolerance counts. It closes a subgroup when enough
 * samples have arrived, trims the window through removeOldest, and checks the new plotted point
 * against limits() with a RuleChecker. removeOldest undoes each running sum for the leaving
 * sample, drops the subgroups and violations that included it, and every so often has recompute()
 * rebuild the sums from the window. summary() packs the sums into RunningSums for summaryOf, from
 * which capability and controlLimits are derived.
 */
#include "quality/QualityStatistics.h"

#include <algorithm>
#include <cmath>

namespace kvox::quality {

namespace {

// The usual table of control-chart constants (ASTM STP 15D), n = 2..10; A2 is formed from
// d2 (subgroupConstants), the table's rounded A2 (1.880, 1.023, ...) is not used.
constexpr std::array<SubgroupConstants, 9> kConstants = {{
    {2, 1.128, 0.0, 0.000, 3.267},
    {3, 1.693, 0.0, 0.000, 2.574},
    {4, 2.059, 0.0, 0.000, 2.282},
    {5, 2.326, 0.0, 0.000, 2.114},
    {6, 2.534, 0.0, 0.000, 2.004},
    {7, 2.704, 0.0, 0.076, 1.924},
    {8, 2.847, 0.0, 0.136, 1.864},
    {9, 2.970, 0.0, 0.184, 1.816},
    {10, 3.078, 0.0, 0.223, 1.777},
}};

/// The smaller of the one-sided indices over the limits present; nullopt without a limit
/// or with a sigma that is absent or not positive.
std::optional<double> kIndex(const std::optional<double>& mean, const std::optional<double>& sigma,
                             const SpecLimits& limits)
{
    // A sigma of zero or below gives no index rather than an infinite one.
    if (!mean || !sigma || !(*sigma > 0) || (!limits.lsl && !limits.usl))
        return std::nullopt;
    // Starting at HUGE_VAL lets min keep whichever limits are present. For example, mean 10, sigma
    // 1, LSL 4 and USL 13 give min(3/3, 6/3) = 1.
    double k = HUGE_VAL;
    if (limits.usl)
        k = std::min(k, (*limits.usl - *mean) / (3.0 * *sigma));
    if (limits.lsl)
        k = std::min(k, (*mean - *limits.lsl) / (3.0 * *sigma));
    return k;
}

std::optional<double> spreadIndex(const std::optional<double>& sigma, const SpecLimits& limits)
{
    if (!sigma || !(*sigma > 0) || !limits.lsl || !limits.usl)
        return std::nullopt;
    // For example, LSL 4, USL 16 and sigma 1 give 12 / 6 = 2.
    return (*limits.usl - *limits.lsl) / (6.0 * *sigma);
}

int levelOf(double x, const ControlLimits& l)
{
    // The comparisons are strict, so a point exactly 2 sigma from the centre is level 1. With
    // centre 0 and sigma 1, x = 2.5 is level 2 and x = -3.2 is level 3.
    const double d = std::abs(x - l.centre);
    // Zone 3 is the same comparison as the drawn limits (centre +- kControlSigmas sigma).
    return d > kControlSigmas * l.sigma ? 3 : d > 2.0 * l.sigma ? 2 : d > l.sigma ? 1 : 0;
}

} // namespace

std::optional<SubgroupConstants> subgroupConstants(int n)
{
    // Rejects 1 as well, so individuals must ask for kMinSubgroup explicitly.
    if (n < kMinSubgroup || n > kMaxSubgroup)
        return std::nullopt;
    // The table starts at n = 2, so row n - 2 belongs to n.
    SubgroupConstants k = kConstants[static_cast<std::size_t>(n - kMinSubgroup)];
    // For n = 5: 3 / (2.326 * sqrt(5)) = 0.5768, while the table's rounded value is 0.577.
    k.A2 = kControlSigmas / (k.d2 * std::sqrt(static_cast<double>(n)));
    return k;
}

Capability capability(const Summary& s, const SpecLimits& limits)
{
    Capability c;
    // Cp and Cpk use sigma within; Pp and Ppk below use the overall stddev. The tolerance counts
    // are left at 0.
    c.cp = spreadIndex(s.sigmaWithin, limits);
    c.cpk = kIndex(s.mean, s.sigmaWithin, limits);
    c.pp = spreadIndex(s.stddev, limits);
    c.ppk = kIndex(s.mean, s.stddev, limits);
    return c;
}

std::optional<ControlLimits> controlLimits(const Summary& s)
{
    // summaryOf sets these three together: for individuals from n >= 2, for subgroups from at
    // least one complete subgroup.
    if (!s.sigmaWithin || !s.grandMean || !s.meanRange)
        return std::nullopt;
    ControlLimits l;
    l.centre = *s.grandMean;
    l.rangeCentre = *s.meanRange;
    // Individuals use the n = 2 row for the moving-range chart. k is dereferenced below, so
    // subgroupSize must be 1..10, which configure ensures.
    const auto k = subgroupConstants(std::max(s.subgroupSize, kMinSubgroup));
    // X-bar limits: A2 R-bar = kControlSigmas R-bar / (d2 sqrt(n)) = kControlSigmas sigma.
    l.sigma = s.subgroupSize <= 1 ? *s.sigmaWithin : *s.sigmaWithin / std::sqrt(static_cast<double>(s.subgroupSize));
    l.lower = l.centre - kControlSigmas * l.sigma;
    l.upper = l.centre + kControlSigmas * l.sigma;
    // Individuals get D3 = 0 and D4 = 3.267 times MR-bar.
    l.rangeLower = k->D3 * *s.meanRange;
    l.rangeUpper = k->D4 * *s.meanRange;
    return l;
}

// --- RuleChecker -------------------------------------------------------------------

void RuleChecker::reset()
{
    m_zone.fill(0);
    m_side.fill(0);
    m_seen = 0;
    m_runSide = 0;
    m_run = 0;
}

unsigned RuleChecker::check(double x, const ControlLimits& limits)
{
    // A point that cannot be judged clears the history, so no pattern spans it. It completes no
    // rule.
    if (!(limits.sigma > 0) || !std::isfinite(x)) {
        reset();
        return 0;
    }
    // A point exactly on the centre has side 0. It completes none of rules 2 to 4 and breaks the
    // run.
    const int side = x > limits.centre ? 1 : x < limits.centre ? -1 : 0;
    const int level = levelOf(x, limits);
    // Rotating right by one moves each entry one place older and the oldest into slot 0, which is
    // overwritten next, so slot 0 is always the newest of the last five.
    std::rotate(m_zone.rbegin(), m_zone.rbegin() + 1, m_zone.rend());
    std::rotate(m_side.rbegin(), m_side.rbegin() + 1, m_side.rend());
    m_zone[0] = level;
    m_side[0] = side;
    // m_seen caps at 5, so after a reset beyond() reads only slots that have been filled.
    m_seen = std::min<std::size_t>(m_seen + 1, m_zone.size());

    // Counts, among the newest `last` points including x, those on x's side at or beyond minLevel.
    auto beyond = [&](std::size_t last, int minLevel) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < std::min(last, m_seen); ++i)
            if (m_side[i] == side && m_zone[i] >= minLevel)
                ++count;
        return count;
    };
    unsigned rules = 0;
    if (level >= 3)
        rules |= 1u;
    // The current point itself must be beyond 2 sigma, so the pattern is marked on the point that
    // completes it. For example, levels 2, 0, 2 on one side fire on the third point.
    if (side != 0 && level >= 2 && beyond(3, 2) >= 2)
        rules |= 2u;
    if (side != 0 && level >= 1 && beyond(5, 1) >= 4)
        rules |= 4u;
    // The run grows while points stay on one nonzero side. A change of side starts a new run of 1,
    // and a point on the centre sets it to 0.
    if (side != 0 && side == m_runSide) {
        ++m_run;
    } else {
        m_runSide = side;
        m_run = side != 0 ? 1 : 0;
    }
    // For a run of ten, m_run reaches 8, 9 and 10 on the last three points, so each of them is
    // marked.
    if (m_run >= 8)
        rules |= 8u;
    return rules;
}

// --- QualityStatistics ---------------------------------------------------------------

QualityStatistics::QualityStatistics(int subgroupSize, std::size_t window)
{
    configure(subgroupSize, window);
}

void QualityStatistics::configure(int subgroupSize, std::size_t window)
{
    // Sizes outside 2..10, including 0 and 1, become individuals.
    const int n = subgroupConstants(subgroupSize) ? subgroupSize : 1;
    // Only a change of subgroup size, or an empty window (as at construction), resets. Changing
    // only the window keeps the samples.
    const bool resetNeeded = n != m_subgroup || m_values.empty();
    m_subgroup = n;
    // A window holds at least one subgroup.
    m_window = window == 0 ? 0 : std::max<std::size_t>(window, static_cast<std::size_t>(n));
    if (resetNeeded) {
        reset();
        return;
    }
    // A smaller window trims the oldest samples, together with their subgroups and violations.
    while (m_window != 0 && m_values.size() > m_window)
        removeOldest();
}

void QualityStatistics::reset()
{
    // Indices restart at 0, so violation indices count from this reset.
    m_nextIndex = 0;
    m_refused = 0;
    m_pointCompleted = false;
    m_removedSinceRecompute = 0;
    m_values.clear();
    m_times.clear();
    m_mean = m_m2 = m_mrSum = 0;
    m_minQueue.clear();
    m_maxQueue.clear();
    m_groups.clear();
    m_groupMeanSum = m_groupRangeSum = 0;
    m_partCount = 0;
    m_partSum = m_partMin = m_partMax = 0;
    m_below = m_above = 0;
    m_frozen.reset();
    m_rules.reset();
    m_violations.clear();
    m_ruleCounts.fill(0);
}

bool QualityStatistics::add(double value, int64_t timeMs)
{
    // Cleared first so that a refused value leaves it false.
    m_pointCompleted = false;
    // Comparisons with NaN are false, so the negation refuses NaN along with infinities and
    // oversize magnitudes.
    if (!(std::abs(value) <= kMaxMagnitude)) { // also NaN
        ++m_refused;
        return false;
    }
    // Only accepted samples take an index, so refused values leave no gaps.
    const uint64_t index = m_nextIndex++;
    if (!m_values.empty())
        m_mrSum += std::abs(value - m_values.back());
    m_values.push_back(value);
    m_times.push_back(timeMs);
    const double n = static_cast<double>(m_values.size());
    // Welford update. Samples 2 then 4 give mean 3 and m2 = 0 + 2 * (4 - 3) = 2, so stddev =
    // sqrt(2 / 1) = 1.414.
    const double delta = value - m_mean;
    m_mean += delta / n;
    m_m2 += delta * (value - m_mean);
    // Popping every back entry that is not smaller keeps the queue increasing, so its front is the
    // window minimum. The max queue below mirrors this.
    while (!m_minQueue.empty() && m_minQueue.back().value >= value)
        m_minQueue.pop_back();
    m_minQueue.push_back({value, index});
    while (!m_maxQueue.empty() && m_maxQueue.back().value <= value)
        m_maxQueue.pop_back();
    m_maxQueue.push_back({value, index});
    countSpec(value, +1);

    std::optional<double> point;
    if (m_subgroup > 1) {
        // The first sample of a subgroup resets the partial sums.
        if (m_partCount == 0) {
            m_partSum = 0;
            m_partMin = m_partMax = value;
        }
        ++m_partCount;
        m_partSum += value;
        m_partMin = std::min(m_partMin, value);
        m_partMax = std::max(m_partMax, value);
        if (m_partCount == static_cast<std::size_t>(m_subgroup)) {
            // For subgroups of 3 filled by samples 6, 7 and 8, the subgroup records first = 8 + 1
            // - 3 = 6.
            const Subgroup g{index + 1 - m_partCount, m_partSum / static_cast<double>(m_partCount),
                             m_partMax - m_partMin};
            m_groups.push_back(g);
            m_groupMeanSum += g.mean;
            m_groupRangeSum += g.range;
            // Samples of an unfinished subgroup affect the overall figures but not the subgroup
            // sums.
            m_partCount = 0;
            point = g.mean;
        }
    } else {
        point = value;
    }

    // One add can exceed the window by only one sample. Trimming before the check means the point
    // is judged against limits from the window as it now stands.
    if (m_window != 0 && m_values.size() > m_window)
        removeOldest();
    if (point)
        checkPoint(*point, index, timeMs);
    m_pointCompleted = point.has_value();
    return true;
}

void QualityStatistics::removeOldest()
{
    // Read before popping, since firstIndex depends on the window's size.
    const uint64_t index = firstIndex();
    const double x = m_values.front();
    m_values.pop_front();
    m_times.pop_front();
    countSpec(x, -1);
    // The moving range between the leaving sample and the new front is subtracted.
    if (!m_values.empty())
        m_mrSum -= std::abs(m_values.front() - x);
    const double n = static_cast<double>(m_values.size());
    if (m_values.empty()) {
        m_mean = m_m2 = m_mrSum = 0;
    } else {
        // Reverses Welford's step: the mean of the n remaining samples is derived from the mean of
        // n + 1, and m2 is clamped at 0 against rounding. Removing 2 from {2, 4} gives a mean of 4
        // and m2 = 2 - (2 - 3)(2 - 4) = 0.
        const double oldMean = (m_mean * (n + 1) - x) / n;
        m_m2 = std::max(0.0, m_m2 - (x - m_mean) * (x - oldMean));
        m_mean = oldMean;
    }
    // The leaving sample is at a queue's front only if no later sample displaced it. Otherwise it
    // was already popped from the back.
    if (!m_minQueue.empty() && m_minQueue.front().index == index)
        m_minQueue.pop_front();
    if (!m_maxQueue.empty() && m_maxQueue.front().index == index)
        m_maxQueue.pop_front();
    // A subgroup with a sample outside the window no longer counts.
    while (!m_groups.empty() && m_groups.front().first <= index) {
        m_groupMeanSum -= m_groups.front().mean;
        m_groupRangeSum -= m_groups.front().range;
        m_groups.pop_front();
    }
    dropViolationsBefore(index + 1);
    // A rebuild happens every max(window, 64) removals. For example, a window of 500 rebuilds
    // every 500 removals, and a window of 10 every 64.
    if (++m_removedSinceRecompute >= std::max<std::size_t>(m_window, 64)) {
        m_removedSinceRecompute = 0;
        recompute();
    }
}

void QualityStatistics::recompute()
{
    // Exact sums from the window: removals by subtraction accumulate rounding.
    double sum = 0;
    // The mean is formed first, then m2 in a second pass over the deviations from it. The queues
    // and the tolerance counts are not touched.
    for (const double v : m_values)
        sum += v;
    m_mean = m_values.empty() ? 0 : sum / static_cast<double>(m_values.size());
    m_m2 = 0;
    m_mrSum = 0;
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        m_m2 += (m_values[i] - m_mean) * (m_values[i] - m_mean);
        if (i > 0)
            m_mrSum += std::abs(m_values[i] - m_values[i - 1]);
    }
    m_groupMeanSum = m_groupRangeSum = 0;
    for (const Subgroup& g : m_groups) {
        m_groupMeanSum += g.mean;
        m_groupRangeSum += g.range;
    }
}

void QualityStatistics::countSpec(double x, int sign)
{
    // The sign is -1 on removal. Its size_t conversion wraps, so the unsigned addition subtracts
    // one. The limits must be the same ones that counted the sample, which setSpecLimits ensures
    // by recounting.
    if (m_spec.lsl && x < *m_spec.lsl)
        m_below += static_cast<std::size_t>(sign);
    if (m_spec.usl && x > *m_spec.usl)
        m_above += static_cast<std::size_t>(sign);
}

void QualityStatistics::setSpecLimits(const SpecLimits& limits)
{
    m_spec = limits;
    // The counts depend on the limits, so the whole window is counted again.
    m_below = m_above = 0;
    for (const double v : m_values)
        countSpec(v, +1);
}

Summary summaryOf(const RunningSums& r)
{
    Summary s;
    s.n = r.n;
    s.subgroupSize = r.subgroupSize;
    s.subgroups = r.subgroups;
    // An empty window gives only the counts and leaves every figure absent.
    if (s.n == 0)
        return s;
    s.mean = r.mean;
    s.min = r.min;
    s.max = r.max;
    if (s.n >= 2)
        s.stddev = std::sqrt(r.m2 / static_cast<double>(s.n - 1));
    if (r.subgroupSize <= 1) {
        s.grandMean = r.mean;
        if (s.n >= 2) {
            // The mrSum covers the n - 1 moving ranges, and a negative sum left by subtraction is
            // clamped. For example, samples 1, 3, 2 give MR-bar 1.5 and sigma within 1.5 / 1.128 =
            // 1.33.
            s.meanRange = std::max(0.0, r.mrSum) / static_cast<double>(s.n - 1);
            s.sigmaWithin = *s.meanRange / kConstants[0].d2;
        }
    } else if (s.subgroups > 0) {
        const double g = static_cast<double>(s.subgroups);
        s.grandMean = r.groupMeanSum / g;
        s.meanRange = std::max(0.0, r.groupRangeSum) / g;
        s.sigmaWithin = *s.meanRange / subgroupConstants(r.subgroupSize)->d2;
    }
    return s;
}

Summary QualityStatistics::summary() const
{
    RunningSums r{m_values.size(), m_subgroup, m_groups.size()};
    if (!m_values.empty()) {
        r.mean = m_mean;
        // The fronts of the monotonic queues are the window's extremes.
        r.min = m_minQueue.front().value;
        r.max = m_maxQueue.front().value;
        r.m2 = m_m2;
        r.mrSum = m_mrSum;
        r.groupMeanSum = m_groupMeanSum;
        r.groupRangeSum = m_groupRangeSum;
    }
    return summaryOf(r);
}

Capability QualityStatistics::capability() const
{
    // Qualified because the member function of the same name hides the free one.
    Capability c = quality::capability(summary(), m_spec);
    c.belowLsl = m_below;
    c.aboveUsl = m_above;
    return c;
}

std::optional<ControlLimits> QualityStatistics::limits() const
{
    if (m_frozen)
        return m_frozen;
    return controlLimits(summary());
}

void QualityStatistics::freezeLimits()
{
    // When sigma within is not yet known, this stores nullopt and nothing is frozen.
    m_frozen = controlLimits(summary());
}

void QualityStatistics::checkPoint(double x, uint64_t index, int64_t timeMs)
{
    // Unless frozen, the limits are formed again from the current window for every point.
    const auto l = limits();
    if (!l) {
        // Without limits, the history is cleared, so patterns start afresh once limits exist.
        m_rules.reset();
        return;
    }
    const unsigned rules = m_rules.check(x, *l);
    // Bit r - 1 stands for rule r, and each rule that fires adds its own Violation, so one point
    // can carry several.
    for (int r = 1; r <= 4; ++r)
        if (rules & (1u << (r - 1))) {
            m_violations.push_back({r, index, timeMs, x});
            ++m_ruleCounts[static_cast<std::size_t>(r - 1)];
        }
}

void QualityStatistics::dropViolationsBefore(uint64_t index)
{
    // A subgroup's violation carries its last sample's index; once its first sample has
    // left the window the subgroup has left too.
    const uint64_t keepFrom = index + static_cast<uint64_t>(m_subgroup - 1);
    while (!m_violations.empty() && m_violations.front().index < keepFrom) {
        --m_ruleCounts[static_cast<std::size_t>(m_violations.front().rule - 1)];
        m_violations.pop_front();
    }
}

void QualityStatistics::recheckRules()
{
    // Every point is replayed against the limits in force now. Unfrozen limits come from the whole
    // current window, so all points share the same ones.
    m_rules.reset();
    m_violations.clear();
    m_ruleCounts.fill(0);
    for (const ChartPoint& p : chartPoints())
        checkPoint(p.value, p.index, p.timeMs);
}

std::vector<ChartPoint> QualityStatistics::chartPoints() const
{
    std::vector<ChartPoint> points;
    const uint64_t first = firstIndex();
    if (m_subgroup <= 1) {
        points.reserve(m_values.size());
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            ChartPoint p{first + i, m_times[i], m_values[i], std::nullopt};
            // The first point in the window has no range, even if an older sample just left.
            // m_mrSum excludes that range too.
            if (i > 0)
                p.range = std::abs(m_values[i] - m_values[i - 1]);
            points.push_back(p);
        }
        return points;
    }
    points.reserve(m_groups.size());
    for (const Subgroup& g : m_groups) {
        const uint64_t last = g.first + static_cast<uint64_t>(m_subgroup) - 1;
        // Complete subgroups lie wholly inside the window, so last - first is a valid offset into
        // m_times.
        points.push_back({last, m_times[static_cast<std::size_t>(last - first)], g.mean, g.range});
    }
    return points;
}

} // namespace kvox::quality
