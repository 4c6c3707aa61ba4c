#pragma once
// Statistical process control over a stream of measured values: running statistics,
// process capability, control limits and the Western Electric rules.
//
// Running statistics (`QualityStatistics::add`, O(1) amortised per sample, no pass over
// the history):
//   count, mean, minimum, maximum;
//   stddev    = sqrt(sum (x - mean)^2 / (n - 1))        Welford's method, n >= 2;
//   individuals (subgroup size 1):
//     MR-bar  = mean of |x[i] - x[i-1]| over consecutive samples,
//     sigma within = MR-bar / d2(2) = MR-bar / 1.128;
//   subgroups of n = 2..10 consecutive samples (only complete subgroups count):
//     X-bar and R per subgroup, X-double-bar and R-bar their means,
//     sigma within = R-bar / d2(n).
// A window of the last N samples (0 = everything since the last reset) drops the oldest
// sample, and the subgroup it belonged to, as a new one arrives. Running sums are
// recomputed exactly from the window once per N removals, so rounding cannot drift.
//
// Capability against the tolerance limits LSL and USL (either may be absent):
//   Cp  = (USL - LSL) / (6 sigma within)     Pp  = (USL - LSL) / (6 stddev)
//   Cpk = min(USL - mean, mean - LSL) / (3 sigma within), over the limits present
//   Ppk = the same with stddev.
// A value that cannot be formed (fewer than two samples, a sigma of 0, a limit missing)
// is absent (std::nullopt), never inf or nan.
//
// Control limits (`controlLimits`): individuals: centre = mean, limits = centre +- 3 sigma
// within; moving-range chart: centre MR-bar, lower 0, upper D4(2) MR-bar. Subgroups: X-bar
// chart centre X-double-bar, limits +- A2(n) R-bar with A2(n) = 3 / (d2(n) sqrt(n)) (the
// tables' A2 rounded to three decimals would put the drawn line beside the rule zone);
// R chart centre R-bar, lower D3(n) R-bar, upper D4(n) R-bar. The drawn limits and rule 1
// are one and the same: kControlSigmas sigmas of the plotted point. Phase I: computed from
// the window as it stands; phase II: `freezeLimits` keeps the limits of the moment until
// `unfreezeLimits`.
//
// Rules (Western Electric), on the plotted points (individual values, or subgroup means)
// in zones of the plotted point's sigma (sigma within, or sigma within / sqrt(n)):
//   1 a point beyond 3 sigma;
//   2 two of three consecutive points beyond 2 sigma on the same side;
//   3 four of five consecutive points beyond 1 sigma on the same side;
//   4 eight consecutive points on the same side of the centre line.
// A violation is marked on the point that completes the pattern (a run of ten points on
// one side marks points eight, nine and ten under rule 4), carrying that point's sample
// index (of its last sample, for a subgroup) and time. As samples arrive each new point is
// checked against the limits in force at that moment; `recheckRules` checks the whole
// window again against the current limits (a recorded file is checked so, in phase I).
// With no limits or a sigma of 0 no rule applies. A window with a violation in it is not
// in statistical control (`inStatisticalControl`): its capability figures are then not
// meaningful, whatever their value.
//
// Values: only finite numbers within +-kMaxMagnitude are taken. `add` refuses NaN,
// +-infinity and larger magnitudes (no measurement; their squares and sums would overflow
// or swallow every other sample), returns false and counts them (`refused`); the figures
// stay those of the samples taken.
//
// Not thread-safe; plain arithmetic, no Qt event loop, no allocation per sample beyond the
// window's own storage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kvox::quality {

/// Control-chart constants of a subgroup size n.
struct SubgroupConstants {
    int n;
    double d2; ///< expected range of n normal values in units of sigma
    double A2; ///< X-bar limits: X-double-bar +- A2 R-bar; kControlSigmas / (d2 sqrt(n)), unrounded
    double D3; ///< R chart lower limit factor
    double D4; ///< R chart upper limit factor
};

inline constexpr int kMinSubgroup = 2;
/// The largest magnitude of a value the statistics take.
inline constexpr double kMaxMagnitude = 1e15;
/// Control limits and the zone of rule 1 lie this many sigmas of a plotted point from the centre.
inline constexpr double kControlSigmas = 3.0;
inline constexpr int kMaxSubgroup = 10;

/// The constants for n = 2..10; nullopt for any other n.
std::optional<SubgroupConstants> subgroupConstants(int n);

/// Lower and upper tolerance limit, each optional.
struct SpecLimits {
    std::optional<double> lsl;
    std::optional<double> usl;
    bool operator==(const SpecLimits&) const = default;
};

/// The figures of the window.
struct Summary {
    std::size_t n = 0;          ///< samples in the window
    int subgroupSize = 1;       ///< 1 = individuals
    std::size_t subgroups = 0;  ///< complete subgroups in the window
    std::optional<double> mean; ///< of all samples
    std::optional<double> min, max;
    std::optional<double> stddev;      ///< overall, n - 1
    std::optional<double> meanRange;   ///< MR-bar (individuals) or R-bar (subgroups)
    std::optional<double> grandMean;   ///< X-double-bar (subgroups); the mean for individuals
    std::optional<double> sigmaWithin; ///< MR-bar / 1.128 or R-bar / d2(n)
};

/// The running sums behind a Summary: n samples with their mean, extremes, sum of squared
/// deviations from the mean (m2) and sum of moving ranges; the complete subgroups' sums of
/// means and ranges.
struct RunningSums {
    std::size_t n = 0;
    int subgroupSize = 1;
    std::size_t subgroups = 0;
    double mean = 0, min = 0, max = 0, m2 = 0, mrSum = 0, groupMeanSum = 0, groupRangeSum = 0;
};

/// The figures the sums give (what can be formed of n samples).
Summary summaryOf(const RunningSums& r);

struct Capability {
    std::optional<double> cp, cpk, pp, ppk;
    std::size_t belowLsl = 0; ///< samples below LSL in the window
    std::size_t aboveUsl = 0; ///< samples above USL in the window
};

/// Capability of `s` against `limits` (counts left 0: the window keeps them).
Capability capability(const Summary& s, const SpecLimits& limits);

/// The limits of the two charts.
struct ControlLimits {
    double centre = 0, lower = 0, upper = 0;                ///< individuals or X-bar chart
    double sigma = 0;                                       ///< sigma of one plotted point
    double rangeCentre = 0, rangeLower = 0, rangeUpper = 0; ///< moving-range or R chart
    bool operator==(const ControlLimits&) const = default;
};

/// Phase I limits from `s`; nullopt while sigma within is not known.
std::optional<ControlLimits> controlLimits(const Summary& s);

struct Violation {
    int rule = 0;       ///< 1..4
    uint64_t index = 0; ///< sample index (0-based since the last reset)
    int64_t timeMs = 0; ///< the sample's time, milliseconds since the epoch (UTC)
    double value = 0;   ///< the plotted point (value or subgroup mean)
    bool operator==(const Violation&) const = default;
};

/// The rule checks over a sequence of plotted points, O(1) per point.
class RuleChecker {
public:
    /// The rules (bit r-1 for rule r) that `x` completes, given the points seen before.
    unsigned check(double x, const ControlLimits& limits);
    void reset();

private:
    std::array<int, 5> m_zone{}; ///< signed zone of the last points: +-1..+-3 beyond, 0 inside 1 sigma
    std::array<int, 5> m_side{}; ///< -1, 0, +1 around the centre
    std::size_t m_seen = 0;
    int m_runSide = 0;
    std::size_t m_run = 0;
};

/// One point of the X/X-bar chart and its range point.
struct ChartPoint {
    uint64_t index = 0; ///< sample index of the (last) sample
    int64_t timeMs = 0;
    double value = 0;            ///< sample value or subgroup mean
    std::optional<double> range; ///< moving range (absent for the first) or subgroup range
};

class QualityStatistics {
public:
    /// `subgroupSize` 1 (individuals) or 2..10 (others give 1); `window` samples, 0 = all.
    explicit QualityStatistics(int subgroupSize = 1, std::size_t window = 0);

    /// Adds one sample; a value that is not finite or beyond +-kMaxMagnitude is refused
    /// (false) and counted.
    bool add(double value, int64_t timeMs);
    /// Values refused by `add` since the last reset.
    uint64_t refused() const { return m_refused; }
    /// True when the last sample `add` took completed a plotted point (an individual, or the
    /// last sample of a subgroup); false after a refused value or a reset.
    bool pointCompleted() const { return m_pointCompleted; }
    /// Forgets every sample, the violations and frozen limits ("RESET STATISTICS").
    void reset();
    /// Changes the window (and resets when the subgroup size changes).
    void configure(int subgroupSize, std::size_t window);

    int subgroupSize() const { return m_subgroup; }
    std::size_t window() const { return m_window; }
    /// Index the next sample will get (= samples added since the reset).
    uint64_t nextIndex() const { return m_nextIndex; }

    Summary summary() const;
    void setSpecLimits(const SpecLimits& limits);
    const SpecLimits& specLimits() const { return m_spec; }
    /// Capability and the out-of-tolerance counts of the window.
    Capability capability() const;

    /// The limits in force: frozen ones, else phase I from the window.
    std::optional<ControlLimits> limits() const;
    /// Keeps the current phase I limits (no effect while there are none).
    void freezeLimits();
    void unfreezeLimits() { m_frozen.reset(); }
    bool limitsFrozen() const { return m_frozen.has_value(); }

    /// Violations of the points in the window, oldest first.
    const std::deque<Violation>& violations() const { return m_violations; }
    /// No violation in the window: the process may be judged capable. False while a rule
    /// fires in the window (Cp, Cpk, Pp, Ppk are then not meaningful).
    bool inStatisticalControl() const { return m_violations.empty(); }
    /// Counts per rule (index 0 = rule 1) of `violations()`.
    std::array<std::size_t, 4> ruleCounts() const { return m_ruleCounts; }
    /// Checks every point of the window again against the current limits.
    void recheckRules();

    /// The samples of the window, oldest first.
    const std::deque<double>& values() const { return m_values; }
    const std::deque<int64_t>& times() const { return m_times; }
    /// Index of the oldest sample in the window.
    uint64_t firstIndex() const { return m_nextIndex - m_values.size(); }
    /// The chart points of the window, oldest first (O(window)).
    std::vector<ChartPoint> chartPoints() const;

private:
    struct Subgroup {
        uint64_t first = 0; ///< index of its first sample
        double mean = 0;
        double range = 0;
    };
    struct Extreme {
        double value;
        uint64_t index;
    };

    void removeOldest();
    void recompute();
    void checkPoint(double x, uint64_t index, int64_t timeMs);
    void countSpec(double x, int sign);
    void dropViolationsBefore(uint64_t index);

    int m_subgroup = 1;
    std::size_t m_window = 0;
    uint64_t m_nextIndex = 0;
    uint64_t m_refused = 0;
    bool m_pointCompleted = false;
    std::size_t m_removedSinceRecompute = 0;

    std::deque<double> m_values;
    std::deque<int64_t> m_times;
    double m_mean = 0, m_m2 = 0, m_mrSum = 0;
    std::deque<Extreme> m_minQueue, m_maxQueue;

    std::deque<Subgroup> m_groups;
    double m_groupMeanSum = 0, m_groupRangeSum = 0;
    std::size_t m_partCount = 0;
    double m_partSum = 0, m_partMin = 0, m_partMax = 0;

    SpecLimits m_spec;
    std::size_t m_below = 0, m_above = 0;

    std::optional<ControlLimits> m_frozen;
    RuleChecker m_rules;
    std::deque<Violation> m_violations;
    std::array<std::size_t, 4> m_ruleCounts{};
};

} // namespace kvox::quality
