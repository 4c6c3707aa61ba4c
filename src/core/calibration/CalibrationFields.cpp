#include "calibration/CalibrationFields.h"

namespace kvox::calibration {

const std::array<CalibrationField, 7> kCalibrationFields = {{
    {"HW-TYPE:", true},
    {"SER-NO:", false},
    {"XF-DIVISOR:", false},
    {"XF-SIZE: ", false},
    {"UM-OFFSET:", true},
    {"UMSLOPE_x16384", true},
    {"UM-RANGE:", true},
}};

int64_t calibrationFieldValue(const CalibrationRecord& r, std::size_t i)
{
    switch (i) {
    case 0:
        return r.HwType;
    case 1:
        return r.SerNo;
    case 2:
        return r.XfDivisor;
    case 3:
        return r.XfSize;
    case 4:
        return r.UmOffset;
    case 5:
        return r.UmSlopeX16384;
    default:
        return r.UmRange;
    }
}

void setCalibrationFieldValue(CalibrationRecord& r, std::size_t i, int64_t value)
{
    const auto low16 = static_cast<uint16_t>(value & 0xFFFF);
    const auto whole = static_cast<int32_t>(value);
    switch (i) {
    case 0:
        r.HwType = whole;
        break;
    case 1:
        r.SerNo = low16;
        break;
    case 2:
        r.XfDivisor = low16;
        break;
    case 3:
        r.XfSize = low16;
        break;
    case 4:
        r.UmOffset = whole;
        break;
    case 5:
        r.UmSlopeX16384 = whole;
        break;
    default:
        r.UmRange = whole;
        break;
    }
}

} // namespace kvox::calibration
