#pragma once
// The 36-byte reply to the hardware-information order (0x0A), little-endian.

#include <array>
#include <cstdint>

namespace kvox::hardware {

struct HardwareInfo {
    static constexpr std::size_t kSize = 36;

    int32_t ModelCode = 800050;  ///< model code, also HW-TYPE of the calibration record
    int32_t ModelVariant = 0;    ///< variant code (evaluated for model 802014 only)
    int16_t SerialNumber = 0;
    int16_t FirmwareVersion = 0; ///< version x 100 (410 = 4.10)
    std::array<uint8_t, 2> reserved12{};
    int16_t PixelCount = 6144;
    int16_t EvalPixelMin = 1;
    int16_t EvalPixelMax = 6144;
    int16_t VideoScale = 256;    ///< 256 or 1024
    std::array<uint8_t, 10> reserved22{};
    int32_t FamilyCode = 402078;

    static HardwareInfo unpack(const uint8_t* bytes);
    void pack(uint8_t* bytes) const;
    bool operator==(const HardwareInfo&) const = default;
};

} // namespace kvox::hardware
