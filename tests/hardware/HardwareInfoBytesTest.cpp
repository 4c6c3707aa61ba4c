// The 36-byte hardware-information reply against bytes placed by hand from its published
// layout, so that a field at a wrong offset cannot hide behind the program and the
// simulator sharing one packing routine.

#include "hardware/HardwareInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using kvox::hardware::HardwareInfo;

namespace {

// Little-endian, packed; each value differs from its neighbours so that a shifted field
// reads something else.
constexpr std::array<uint8_t, 36> kReply = {
    0xDE, 0x3C, 0x0C, 0x00,                                     //  0 ModelCode 802014
    0xD4, 0x3B, 0x0C, 0x00,                                     //  4 ModelVariant 801748
    0x67, 0x12,                                                 //  8 SerialNumber 4711
    0x9C, 0x01,                                                 // 10 FirmwareVersion 412
    0xAA, 0xBB,                                                 // 12 reserved
    0x00, 0x20,                                                 // 14 PixelCount 8192
    0x03, 0x00,                                                 // 16 EvalPixelMin 3
    0xFE, 0x1F,                                                 // 18 EvalPixelMax 8190
    0x00, 0x04,                                                 // 20 VideoScale 1024
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, // 22 reserved
    0x8A, 0x22, 0x06, 0x00,                                     // 32 FamilyCode 402058
};

} // namespace

TEST(HardwareInfoBytes, ReplyFieldsSitAtTheirOffsets)
{
    const HardwareInfo h = HardwareInfo::unpack(kReply.data());
    EXPECT_EQ(h.ModelCode, 802014);
    EXPECT_EQ(h.ModelVariant, 801748);
    EXPECT_EQ(h.SerialNumber, 4711);
    EXPECT_EQ(h.FirmwareVersion, 412);
    EXPECT_EQ(h.PixelCount, 8192);
    EXPECT_EQ(h.EvalPixelMin, 3);
    EXPECT_EQ(h.EvalPixelMax, 8190);
    EXPECT_EQ(h.VideoScale, 1024);
    EXPECT_EQ(h.FamilyCode, 402058);

    // The simulator's side writes the same bytes, reserved ones included.
    std::array<uint8_t, 36> packed{};
    h.pack(packed.data());
    EXPECT_EQ(packed, kReply);
}
