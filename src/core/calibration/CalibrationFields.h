#pragma once
// The calibration record's seven named fields, under the keys of the parameter file's
// "CALIBDATA" section (files/ParameterFile.h) and of the XFLASH page's name=value lines
// (XflashService.h). HW-SUBTYPE and the reserved bytes have no key.

#include "calibration/CalibrationRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvox::calibration {

struct CalibrationField {
    std::string_view key;
    bool isSigned32; ///< else unsigned 16-bit
};

/// The seven keys in written order: HW-TYPE, SER-NO, XF-DIVISOR, XF-SIZE, UM-OFFSET,
/// UMSLOPE_x16384, UM-RANGE (with the colons and blanks the parameter file has).
extern const std::array<CalibrationField, 7> kCalibrationFields;

/// Value of field `i` of `kCalibrationFields`.
int64_t calibrationFieldValue(const CalibrationRecord& record, std::size_t i);
/// Stores `value` into field `i` (16-bit fields keep the low 16 bits).
void setCalibrationFieldValue(CalibrationRecord& record, std::size_t i, int64_t value);

} // namespace kvox::calibration
