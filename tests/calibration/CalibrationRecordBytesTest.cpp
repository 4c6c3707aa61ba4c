// The 28-byte calibration record of XFLASH page 1 against bytes placed by hand from its
// published layout, so that a field at a wrong offset cannot hide behind the program and
// the simulator sharing one packing routine.

#include "calibration/CalibrationRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using kvox::calibration::CalibrationRecord;

namespace {

// Little-endian, packed; each value differs from its neighbours so that a shifted field
// reads something else.
constexpr std::array<uint8_t, 28> kPage = {
    0x4D, 0x38, 0x0C, 0x00, //  0 HW-TYPE 800845
    0x66, 0x38, 0x0C, 0x00, //  4 HW-SUBTYPE 800870
    0x67, 0x12,             //  8 SER-NO 4711
    0x03, 0x00,             // 10 XF-DIVISOR 3
    0x00, 0x08,             // 12 XF-SIZE 2048
    0x5A, 0xA5,             // 14 reserved
    0x00, 0xFC, 0x01, 0x00, // 16 UMSLOPE_x16384 130048 (7.9375 um per pixel)
    0x06, 0xFF, 0xFF, 0xFF, // 20 UM-OFFSET -250
    0x80, 0xBE, 0x00, 0x00, // 24 UM-RANGE 48768
};

} // namespace

TEST(CalibrationRecordBytes, FieldsSitAtTheirOffsets)
{
    const CalibrationRecord c = CalibrationRecord::unpack(kPage.data());
    EXPECT_EQ(c.HwType, 800845);
    EXPECT_EQ(c.HwSubtype, 800870);
    EXPECT_EQ(c.SerNo, 4711);
    EXPECT_EQ(c.XfDivisor, 3);
    EXPECT_EQ(c.XfSize, 2048);
    EXPECT_EQ(c.UmSlopeX16384, 130048);
    EXPECT_EQ(c.UmOffset, -250);
    EXPECT_EQ(c.UmRange, 48768);
    EXPECT_DOUBLE_EQ(c.umPerPixel(), 7.9375);

    // Written back (the header write of the service page, the simulator's XFLASH), the
    // record gives the same bytes, the reserved ones as they were read.
    std::array<uint8_t, 28> packed{};
    c.pack(packed.data());
    EXPECT_EQ(packed, kPage);
}
