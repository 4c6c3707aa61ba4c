#pragma once
// The sensor's tolerance band as tolerance limits, and the conversion of limits between the
// two values a quality window can watch.
//
// The band is the one the main panel shows and colours by (measure::evaluate): lower ..
// upper = S - tolLo .. S + tolUp, with S the set-point (`SetpointPixel` in "Measure-Mode" 0,
// the frame's teach value otherwise) and the tolerances of the record or, in
// "Hardware-Mode" 1 and 3, the frame's sensor tolerance; limited to 1 .. PixelCount - 1.
//
// Micrometres: a pixel position p goes through the calibration slope as the main panel's
// tolerance and set-point readouts convert it (UMSLOPE_x16384 / 16384 micrometres per pixel),
// placed as the sensor forms its micrometre value: p x slope + UM-OFFSET in "Measure-Mode"
// 0; (p - S) x slope in "Measure-Mode" 1, where that value is relative to the set-point. A
// negative slope swaps the two limits so that LSL stays the lower one. With a slope of 0 no
// micrometre value can be turned back into pixels.
//
// Pure functions.

#include "calibration/CalibrationRecord.h"
#include "measure/MeasurementView.h"
#include "measure/ParameterRecord.h"
#include "quality/QualityStatistics.h"

#include <QString>

namespace kvox::quality {

/// The value a quality window watches.
enum class ValueKind {
    Pixel,      ///< M-VALUE [pixel]
    Micrometre, ///< M-VAL [um]
};

/// "pixel" or "um" (the unit shown beside LSL and USL).
QString unitName(ValueKind kind);

/// What the band and the conversions depend on besides the unit.
struct BandSource {
    const measure::MeasurementValues& frame; ///< the last frame (teach value, sensor tolerance)
    const measure::ParameterRecord& params;
    const calibration::CalibrationRecord& calib;
    int16_t setpointPixel = 0; ///< `SetpointPixel`
    int pixelCount = 6144;     ///< `PixelCount`
};

/// The band the main panel shows, in the unit of `kind`.
SpecLimits toleranceBand(const BandSource& source, ValueKind kind);

/// Limits in unit `from` expressed in unit `to` (the same positions on the line); nullopt
/// when they cannot be converted (micrometres to pixels with a slope of 0).
std::optional<SpecLimits> convertLimits(const SpecLimits& limits, ValueKind from, ValueKind to,
                                        const BandSource& source);

/// The kind of a recorded column by its header name: "M-VALUE" pixels, "M-VAL[um]"
/// micrometres; nullopt for any other column (no band applies).
std::optional<ValueKind> kindOfColumn(const QString& column);

} // namespace kvox::quality
