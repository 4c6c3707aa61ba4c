#pragma once
// The sensor's own tolerance band as tolerance limits.
//
// In pixels: LSL = "Teach-Value" - "Lower-Tolerance", USL = "Teach-Value" + "Upper-Tolerance"
// of the parameter record. In micrometres the same pixel limits go through the sensor's
// conversion of the calibration record, um = UMSLOPE_x16384 / 16384 x pixel + UM-OFFSET;
// with "Measure-Mode" 1 the sensor's micrometre value is relative to the set-point, so
// the band is then -"Lower-Tolerance" .. +"Upper-Tolerance" times the slope, without the
// offset. A negative slope swaps the two limits so that LSL stays the lower one.
//
// Pure functions.

#include "calibration/CalibrationRecord.h"
#include "measure/ParameterRecord.h"
#include "quality/QualityStatistics.h"

#include <QString>

namespace kvox::quality {

/// The value a quality window watches.
enum class ValueKind {
    Pixel,      ///< M-VALUE [pixel]
    Micrometre, ///< M-VAL [um]
};

/// The band of `params` in the unit of `kind`.
SpecLimits toleranceBand(const measure::ParameterRecord& params, const calibration::CalibrationRecord& calib,
                         ValueKind kind);

/// The kind of a recorded column by its header name: "M-VALUE" pixels, "M-VAL[um]"
/// micrometres; nullopt for any other column (no band applies).
std::optional<ValueKind> kindOfColumn(const QString& column);

} // namespace kvox::quality
