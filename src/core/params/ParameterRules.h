#pragma once
// The rules of the parameter controls of the evaluation and video pages: corrections of the
// tolerance and teach inputs, the internal-trigger display, the hardware-mode dimming and the
// threshold-mode ring. The GUI puts the returned values into its widgets; the CLI and tests use
// the same functions.
//
// Contract:
// - Pure functions: no I/O, no widgets, no globals.
// - Pixel values are unsigned 16-bit; `pixelCount` is the sensor's `PixelCount`.
// - A correction never wraps around: where the rule would go below 0 (a teach value at or
//   beyond the end of the line, a teach value of 0) the result is held at 0.

#include "measure/ParameterChecks.h"
#include "measure/ParameterRecord.h"
#include "measure/VideoDisplay.h"

#include <cstdint>
#include <string_view>

namespace kvox::params {

/// Upper tolerance u entered with the record's "Teach-Value" T: when T + u is above
/// `pixelCount`, u becomes `pixelCount` - T - 1 (held at 0). 1000 + 24 on 1024 pixels is kept.
uint16_t correctUpperTolerance(uint16_t upper, uint16_t teachValue, int pixelCount);
/// Lower tolerance l: when l is above T, l becomes T - 1 (held at 0).
uint16_t correctLowerTolerance(uint16_t lower, uint16_t teachValue);
/// Teach input t: above `pixelCount` becomes `pixelCount` - 1, then 0 becomes 1.
uint16_t correctTeachValue(uint16_t teach, int pixelCount);

/// Hardware modes 0 and 2 leave the tolerance numerics enabled; 1 and 3 (tolerance from the
/// sensor's housing) and any other value dim them.
bool toleranceNumericsEnabled(uint16_t hardwareMode);

/// What an internal-trigger mode gives the controls it governs.
struct TriggerDisplay {
    measure::RingState digitalOutputRing; ///< `CC_DROPoutmode`: value and enabled
    bool triggerPixelNumericEnabled = false;
    std::string_view triggerPixelLabel; ///< "TRIGG-PIX" or "DARK-PIX"
    bool triggerPixelDisplayVisible = false;
    bool triggerLampVisible = false;
    bool dirtParticleLampsVisible = false;
    bool triggerFrameShown = false; ///< made visible; false leaves the frame as it is
};
/// Internal-trigger rules for mode `mode`. Mode 0: output ring 0 and enabled, trigger-pixel
/// numeric dimmed, "TRIGG-PIX" hidden, all three lamps hidden. Other modes: with
/// `outputVariant` 1 the output ring becomes 3 (mode below 3) or 4 and is dimmed, otherwise it
/// keeps `outputRingValue` and is enabled; numeric enabled, frame shown; modes 1 and 2
/// "TRIGG-PIX" with the trigger lamp, any other mode "DARK-PIX" with the dirt/particle lamps.
TriggerDisplay internalTriggerRules(uint16_t mode, int16_t outputVariant, uint16_t outputRingValue);

/// The threshold slider is a per-cent control.
inline constexpr int kThresholdSliderMin = 10;
inline constexpr int kThresholdSliderMax = 100;

/// What choosing a video-threshold mode gives the video page and the video graph.
struct ThresholdModeView {
    bool refreshThresholdEnabled = false; ///< REFRESH VIDEO-THD
    uint16_t slider = 0;                  ///< "Video-Thd-Fix" (FIXED) or "Video-Thd-Auto" (AUTO)
    bool recomputeFixedLine = false;      ///< FIXED: `FixedThresholdLine` from "Video-Thd-Fix"
    measure::ThresholdTable drawn = measure::ThresholdTable::FixedLine; ///< beside `VideoSignal`
};
/// Mode 0 (FIXED) or any other value (AUTO) with the record's per-cent fields; `rawView` is the
/// main panel's binary-view toggle (AUTO draws the preview curve with it, the active curve
/// without it).
ThresholdModeView thresholdModeRules(uint16_t mode, const measure::ParameterRecord& record, bool rawView);

} // namespace kvox::params
