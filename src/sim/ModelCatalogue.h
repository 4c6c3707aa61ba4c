#pragma once
// The sensor models the simulator can pose as: per model code its family, pixel count,
// video scale and the calibration preset (slope in micrometres per pixel, measuring
// range in micrometres) that its XFLASH page 1 carries from the factory.
//
// Unknown model codes fall back to the values of the K-VOX-DX-50 (family 402078,
// 6144 pixels, video scale 256, 7.938 um/pixel, 48768 um), which is also the preset
// the calibration tool applies to codes it does not know.

#include <cstdint>
#include <span>

namespace kvox::sim {

struct ModelEntry {
    int32_t code;       ///< model code (HW-TYPE)
    const char* name;   ///< product name, for --help and logs
    int32_t family;     ///< family code
    int16_t pixels;     ///< pixel count of the line sensor
    int16_t videoScale; ///< 256 or 1024
    double umPerPixel;  ///< calibration slope preset, micrometres per pixel
    int32_t umRange;    ///< calibration range preset, micrometres
};

inline constexpr int32_t kDefaultModelCode = 800845;

/// All models of the table, in table order.
std::span<const ModelEntry> modelTable();

/// The entry for `code`, or null when the table does not list it.
const ModelEntry* findModel(int32_t code);

/// The entry for `code`, or the fallback entry (the K-VOX-DX-50's values with `code`
/// as its code and the name "unknown model"). For model 802014 `variant` selects the
/// slope and range preset of the variant.
ModelEntry modelOrFallback(int32_t code, int32_t variant = 0);

} // namespace kvox::sim
