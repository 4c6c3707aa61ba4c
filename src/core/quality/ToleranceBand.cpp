#include "quality/ToleranceBand.h"

#include <utility>

namespace kvox::quality {

namespace {

int setpointOf(const BandSource& s)
{
    return measure::setpointOf(s.frame, s.params, s.setpointPixel, s.pixelCount);
}

double pixelToUm(double pixel, const BandSource& s)
{
    const double slope = s.calib.umPerPixel();
    if (s.params[measure::kMeasureMode] == 1)
        return (pixel - setpointOf(s)) * slope;
    return pixel * slope + s.calib.UmOffset;
}

std::optional<double> umToPixel(double um, const BandSource& s)
{
    const double slope = s.calib.umPerPixel();
    if (slope == 0.0)
        return std::nullopt;
    if (s.params[measure::kMeasureMode] == 1)
        return um / slope + setpointOf(s);
    return (um - s.calib.UmOffset) / slope;
}

SpecLimits ordered(std::optional<double> a, std::optional<double> b)
{
    if (a && b && *a > *b)
        std::swap(a, b);
    return {a, b};
}

} // namespace

QString unitName(ValueKind kind)
{
    return kind == ValueKind::Pixel ? QStringLiteral("pixel") : QStringLiteral("\u00b5m");
}

SpecLimits toleranceBand(const BandSource& source, ValueKind kind)
{
    const measure::Evaluation e = measure::evaluate(source.frame, source.params, source.setpointPixel, source.pixelCount);
    if (kind == ValueKind::Pixel)
        return {double(e.lower), double(e.upper)};
    return ordered(pixelToUm(e.lower, source), pixelToUm(e.upper, source));
}

std::optional<SpecLimits> convertLimits(const SpecLimits& limits, ValueKind from, ValueKind to,
                                        const BandSource& source)
{
    if (from == to)
        return limits;
    std::optional<double> converted[2];
    const std::optional<double> given[2] = {limits.lsl, limits.usl};
    for (int i = 0; i < 2; ++i) {
        if (!given[i])
            continue;
        if (to == ValueKind::Micrometre) {
            converted[i] = pixelToUm(*given[i], source);
        } else {
            converted[i] = umToPixel(*given[i], source);
            if (!converted[i])
                return std::nullopt;
        }
    }
    return ordered(converted[0], converted[1]);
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
