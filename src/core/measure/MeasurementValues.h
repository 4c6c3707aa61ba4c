#pragma once
// The 40-byte measurement frame (reply data of order 8), little-endian.

#include <array>
#include <cstdint>
#include <string_view>

namespace kvox::measure {

struct MeasurementValues {
    static constexpr std::size_t kSize = 40;

    uint16_t ELeft = 0;        ///< E-LEFT, left edge pixel
    uint16_t ERight = 0;       ///< E-RIGHT, right edge pixel
    uint16_t MValue = 0;       ///< M-VALUE, measured value in pixels
    uint16_t TeachValue = 0;   ///< set-point pixel the sensor works with
    int32_t MValUm = 0;        ///< M-VAL[um]
    int32_t SecondUm = 0;      ///< second micrometre value
    uint16_t Edges = 0;        ///< EDGES, number of edges found
    uint16_t SideA = 0;
    uint16_t SideB = 0;
    uint16_t Aux1 = 0;
    uint16_t Aux2 = 0;
    uint16_t InputState = 0;   ///< 0..4
    uint16_t Unused28 = 0;
    uint16_t TriggerPixelCount = 0;
    int32_t Period = 0;        ///< rate = 1 000 000 / period
    uint16_t DirtState = 0;    ///< 0..3
    uint16_t SensorTolerance = 0;

    static MeasurementValues unpack(const uint8_t* bytes);
    void pack(uint8_t* bytes) const;
    bool operator==(const MeasurementValues&) const = default;

    /// Field names in frame order (the first five as the recorder file names them).
    static const std::array<std::string_view, 17> kFieldNames;
    /// Field values in frame order, as 64-bit integers.
    std::array<int64_t, 17> fieldValues() const;
};

} // namespace kvox::measure
