#include "calibration/CalibrationRecord.h"

#include "util/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvox::calibration {

using namespace kvox::util;

CalibrationRecord CalibrationRecord::unpack(const uint8_t* b)
{
    CalibrationRecord c;
    c.HwType = getI32(b + 0);
    c.HwSubtype = getI32(b + 4);
    c.SerNo = getU16(b + 8);
    c.XfDivisor = getU16(b + 10);
    c.XfSize = getU16(b + 12);
    std::copy_n(b + 14, 2, c.reserved.begin());
    c.UmSlopeX16384 = getI32(b + 16);
    c.UmOffset = getI32(b + 20);
    c.UmRange = getI32(b + 24);
    return c;
}

void CalibrationRecord::pack(uint8_t* b) const
{
    putI32(b + 0, HwType);
    putI32(b + 4, HwSubtype);
    putU16(b + 8, SerNo);
    putU16(b + 10, XfDivisor);
    putU16(b + 12, XfSize);
    std::copy(reserved.begin(), reserved.end(), b + 14);
    putI32(b + 16, UmSlopeX16384);
    putI32(b + 20, UmOffset);
    putI32(b + 24, UmRange);
}

int32_t CalibrationRecord::slopeFromUmPerPixel(double umPerPixel)
{
    const double v = std::trunc(umPerPixel * 16384.0);
    if (!(v == v)) // NaN
        return 0;
    return static_cast<int32_t>(std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}

} // namespace kvox::calibration
