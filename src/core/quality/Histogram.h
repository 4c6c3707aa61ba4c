#pragma once
// The histogram of a quality window with its fitted normal curve, and the grading of Cpk,
// computed here so that the QUALITY page and the report only draw.
//
// The bins span the values and the tolerance limits present (so the limits are
// always on the chart), `bins` equal bins; a value on a bin's upper edge counts in the next
// bin, the maximum in the last. The curve is the normal density with the window's mean and
// overall standard deviation, scaled to counts (n x bin width x density), at `curvePoints`
// points over the same span; no curve without a standard deviation above 0.

#include "quality/QualityStatistics.h"

#include <deque>
#include <vector>

namespace kvox::quality {

struct Histogram {
    double lower = 0;                ///< left edge of the first bin
    double width = 0;                ///< bin width (0 when there are no values)
    std::vector<std::size_t> counts; ///< per bin
    std::vector<double> curveX, curveY;
};

Histogram histogram(const std::deque<double>& values, const Summary& s, const SpecLimits& limits, int bins = 20,
                    int curvePoints = 100);

/// Colour grade of a Cpk: green at 1.33 and above, amber from 1.0, red below 1.0; with the
/// process not in statistical control (`inControl` false) a Cpk is not meaningful and is
/// graded NotInControl, never green.
enum class CpkGrade { None, Green, Amber, Red, NotInControl };
CpkGrade gradeCpk(const std::optional<double>& cpk, bool inControl = true);

} // namespace kvox::quality
