#include "quality/Histogram.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kvox::quality {

Histogram histogram(const std::deque<double>& values, const Summary& s, const SpecLimits& limits, int bins,
                    int curvePoints)
{
    Histogram h;
    if (values.empty() || !s.min || !s.max || bins < 1)
        return h;
    double lo = *s.min, hi = *s.max;
    for (const auto& l : {limits.lsl, limits.usl})
        if (l) {
            lo = std::min(lo, *l);
            hi = std::max(hi, *l);
        }
    if (!(hi > lo)) {
        lo -= 0.5;
        hi += 0.5;
    }
    h.lower = lo;
    h.width = (hi - lo) / bins;
    h.counts.assign(static_cast<std::size_t>(bins), 0);
    for (const double v : values) {
        const auto bin = static_cast<std::ptrdiff_t>(std::floor((v - lo) / h.width));
        ++h.counts[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(bin, 0, bins - 1))];
    }
    if (s.mean && s.stddev && *s.stddev > 0 && curvePoints > 1) {
        const double sd = *s.stddev;
        const double scale = static_cast<double>(values.size()) * h.width / (sd * std::sqrt(2 * std::numbers::pi));
        for (int i = 0; i < curvePoints; ++i) {
            const double x = lo + (hi - lo) * i / (curvePoints - 1);
            const double z = (x - *s.mean) / sd;
            h.curveX.push_back(x);
            h.curveY.push_back(scale * std::exp(-0.5 * z * z));
        }
    }
    return h;
}

CpkGrade gradeCpk(const std::optional<double>& cpk, bool inControl)
{
    if (!cpk)
        return CpkGrade::None;
    if (!inControl)
        return CpkGrade::NotInControl;
    if (*cpk >= 1.33)
        return CpkGrade::Green;
    if (*cpk >= 1.0)
        return CpkGrade::Amber;
    return CpkGrade::Red;
}

} // namespace kvox::quality
