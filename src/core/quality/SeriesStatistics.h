#pragma once
// The figures of a whole series (a recorded file, the samples of `measure --stats`) in
// constant memory, whatever its length: the same figures as QualityStatistics with the
// window ALL, and its rules checked against the limits of the whole series (phase I).
//
// Two passes over the series, in the same order:
//   1. `add` each value: count, mean, minimum, maximum, stddev (Welford's method),
//      MR-bar or X-double-bar and R-bar of the complete subgroups, the counts below LSL
//      and above USL;
//   2. `checkRule` each value again: the plotted points (values, or means of complete
//      subgroups) against the control limits the first pass gave (`limits`).
// The mean and the sums behind MR-bar, X-double-bar and R-bar are compensated sums
// (Neumaier), divided once: the mean of values with few decimals comes out as the
// nearest double to the true mean (3448.145, not 3448.145000000001).
//
// O(1) time and memory per value; plain arithmetic; not thread-safe.

#include "quality/QualityStatistics.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvox::quality {

/// A sum of doubles with its rounding error carried (Neumaier's variant of Kahan's).
class CompensatedSum {
public:
    void add(double x);
    double value() const { return m_sum + m_carry; }

private:
    double m_sum = 0, m_carry = 0;
};

class SeriesStatistics {
public:
    /// `subgroupSize` 1 (individuals) or 2..10 (others give 1).
    explicit SeriesStatistics(int subgroupSize = 1, const SpecLimits& limits = {});

    // Pass 1.
    void add(double value);
    Summary summary() const;
    /// Capability and the out-of-tolerance counts.
    Capability capability() const;
    const SpecLimits& specLimits() const { return m_spec; }
    /// Phase I limits of the values added; nullopt while sigma within is not known.
    std::optional<ControlLimits> limits() const { return controlLimits(summary()); }

    // Pass 2: the same values in the same order.
    void checkRule(double value);
    /// Violations counted per rule (index 0 = rule 1) by `checkRule`.
    const std::array<std::size_t, 4>& ruleCounts() const { return m_ruleCounts; }
    /// Values checked so far.
    uint64_t checked() const { return m_checked; }

private:
    int m_subgroup = 1;
    SpecLimits m_spec;

    uint64_t m_n = 0;
    CompensatedSum m_sum;
    double m_welfordMean = 0, m_m2 = 0;
    double m_min = 0, m_max = 0;
    double m_previous = 0;
    CompensatedSum m_mrSum;
    std::size_t m_below = 0, m_above = 0;

    // The subgroup being filled (both passes use one each).
    struct Part {
        std::size_t count = 0;
        double sum = 0, min = 0, max = 0;
        /// Adds `x`; true when the subgroup is complete (its mean and range are then set).
        bool add(double x, int size, double& mean, double& range);
    };
    Part m_part;
    std::size_t m_groups = 0;
    CompensatedSum m_groupMeanSum, m_groupRangeSum;

    std::optional<std::optional<ControlLimits>> m_ruleLimits; ///< fixed at the first checkRule
    RuleChecker m_rules;
    Part m_rulePart;
    uint64_t m_checked = 0;
    std::array<std::size_t, 4> m_ruleCounts{};
};

} // namespace kvox::quality
