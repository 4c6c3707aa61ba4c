#pragma once
// The XFLASH service page's arithmetic: the record fields as the page holds them, the
// header written from them, the preset of a hardware type chosen by hand, the record as
// name=value lines, and the result of the header write checked by reading the page back
// (the write itself: link/CalibrationOrders.h).

#include "calibration/CalibrationRecord.h"
#include "hardware/ModelCatalogue.h"

#include <QStringList>
#include <cstdint>
#include <vector>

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

/// One field that differs between two records, each side as its calibrationLines line.
struct FieldDifference {
    QString written; ///< "NAME=value" of the record written
    QString read;    ///< "NAME=value" of the record read back
};
/// The fields of calibrationLines that differ between `written` and `read`; empty when they
/// agree (the reserved bytes are no field: compare the records to see those).
std::vector<FieldDifference> recordDifferences(const CalibrationRecord& written, const CalibrationRecord& read);

enum class HeaderWriteOutcome {
    Stored,         ///< written, read back and equal in all 28 bytes
    WriteFailed,    ///< the sensor did not take the write (nothing read back)
    ReadBackFailed, ///< the sensor took the write, but reading the page back failed
    Mismatch,       ///< the page read back differs from the record written
};

struct HeaderWriteResult {
    HeaderWriteOutcome outcome = HeaderWriteOutcome::WriteFailed;
    CalibrationRecord readBack;               ///< the page as read back (Stored, Mismatch)
    std::vector<FieldDifference> differences; ///< Mismatch: the fields that differ
};

} // namespace kvox::calibration
