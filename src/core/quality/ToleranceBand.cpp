#include "quality/ToleranceBand.h"

#include <utility>

namespace kvox::quality {

SpecLimits toleranceBand(const measure::ParameterRecord& params, const calibration::CalibrationRecord& calib,
                         ValueKind kind)
{
    const double teach = params[measure::kTeachValue];
    const double lower = params[measure::kLowerTolerance];
    const double upper = params[measure::kUpperTolerance];
    if (kind == ValueKind::Pixel)
        return {teach - lower, teach + upper};
    const double slope = calib.umPerPixel();
    double lsl = 0, usl = 0;
    if (params[measure::kMeasureMode] == 1) {
        lsl = -lower * slope;
        usl = upper * slope;
    } else {
        lsl = (teach - lower) * slope + calib.UmOffset;
        usl = (teach + upper) * slope + calib.UmOffset;
    }
    if (lsl > usl)
        std::swap(lsl, usl);
    return {lsl, usl};
}

std::optional<ValueKind> kindOfColumn(const QString& column)
{
    if (column == QStringLiteral("M-VALUE"))
        return ValueKind::Pixel;
    if (column == QStringLiteral("M-VAL[um]"))
        return ValueKind::Micrometre;
    return std::nullopt;
}

} // namespace kvox::quality
