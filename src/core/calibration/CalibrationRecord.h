#pragma once
// The 28-byte calibration record kept in XFLASH page 1 (address 0x1100), little-endian.

#include <array>
#include <cstdint>

namespace kvox::calibration {

inline constexpr uint16_t kCalibrationPageAddress = 0x1100;

struct CalibrationRecord {
    static constexpr std::size_t kSize = 28;

    int32_t HwType = 0;      ///< HW-TYPE: a model code
    int32_t HwSubtype = 0;   ///< HW-SUBTYPE: variant code
    uint16_t SerNo = 0;      ///< SER-NO
    uint16_t XfDivisor = 0;  ///< XF-DIVISOR
    uint16_t XfSize = 0;     ///< XF-SIZE, lookup-table entries
    std::array<uint8_t, 2> reserved{};
    int32_t UmSlopeX16384 = 16384; ///< UMSLOPE_x16384: micrometres per pixel x 16384
    int32_t UmOffset = 0;    ///< UM-OFFSET, micrometres
    int32_t UmRange = 0;     ///< UM-RANGE, micrometres

    static CalibrationRecord unpack(const uint8_t* bytes);
    void pack(uint8_t* bytes) const;
    bool operator==(const CalibrationRecord&) const = default;

    /// Slope as a real number of micrometres per pixel.
    double umPerPixel() const { return UmSlopeX16384 / 16384.0; }
    /// Millimetres of a pixel quantity: pixels x slope / 16384000.
    double pixelsToMm(double pixels) const { return pixels * UmSlopeX16384 / 16384000.0; }
    /// Slope entered as micrometres per pixel, truncated toward zero.
    static int32_t slopeFromUmPerPixel(double umPerPixel);
};

} // namespace kvox::calibration
