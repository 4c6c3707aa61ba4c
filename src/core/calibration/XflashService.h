#pragma once
// The XFLASH service page's arithmetic: the record fields as the page holds them, the
// header written from them, the preset of a hardware type chosen by hand, and the
// record as name=value lines.

#include "calibration/CalibrationRecord.h"
#include "hardware/ModelCatalogue.h"

#include <QStringList>
#include <cstdint>

namespace kvox::calibration {

/// The record fields of the XFLASH page (the slope as micrometres per pixel).
struct XflashFields {
    int32_t hwType = 0;
    int32_t hwSubtype = 0;
    uint16_t serNo = 0;
    uint16_t xfDivisor = 0;
    uint16_t xfSize = 0;
    double slopeUmPerPixel = 1.0;
    int32_t umOffset = 0;
    int32_t umRange = 0;
};

/// The header written by the service mode: every field from the page except HW-SUBTYPE
/// and the reserved bytes, which go out as `lastRead` holds them; UMSLOPE_x16384 is the
/// slope x 16384 truncated toward zero.
CalibrationRecord headerFromFields(const XflashFields& fields, const CalibrationRecord& lastRead);

/// The page's fields after `selectHARDWARE`: XF-SIZE, XF-DIVISOR, UM-OFFSET, slope and
/// UM-RANGE from `preset`, the other fields as they were.
XflashFields applyPreset(XflashFields fields, const hardware::HardwarePreset& preset);

/// The record as "name=value" lines: the seven fields of the parameter file under their
/// key names without colons and blanks (HW-TYPE, SER-NO, XF-DIVISOR, XF-SIZE, UM-OFFSET,
/// UMSLOPE_x16384, UM-RANGE), then HW-SUBTYPE.
QStringList calibrationLines(const CalibrationRecord& record);

} // namespace kvox::calibration
