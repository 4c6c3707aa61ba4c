#pragma once
// Arithmetic of the parameter record: the checks applied to a received record, the values
// derived from it (set-point pixel, fixed threshold line, set-point micrometres), and the
// display state that showing a record gives the controls (`ParameterView`).
//
// Contract:
// - Pure functions: no I/O, no widgets, no globals. `ParameterView` holds plain values that a
//   front end puts into its controls; `std::nullopt` means "leave the control as it is".
// - `pixelCount` is the sensor's `PixelCount` (at least 256 once a sensor has answered).
// - Millimetres of pixel quantities use the calibration slope: pixels x UMSLOPE_x16384 / 16384000.

#include "calibration/CalibrationRecord.h"
#include "hardware/HardwareInfo.h"
#include "hardware/ModelCatalogue.h"
#include "measure/DisplayTypes.h"
#include "measure/ParameterRecord.h"
#include "measure/VideoDisplay.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvox::measure {

/// Applies the checks on receipt, in this order: "Power" (above 1000 -> 500), "Analog-Out-Mode"
/// (above 7 -> 0), "Polarity" (above 1 -> 1), "Eval-Mode" (above 3 -> 3), "Upper-Tolerance"
/// (above pixelCount -> pixelCount, then 0 -> 1), "Lower-Tolerance" (0 -> 1), "Video-Thd-Mode"
/// (above 1 -> 0), "Eval-Begin" (above pixelCount -> 1), "Eval-End" (above pixelCount ->
/// pixelCount, then 0 -> 256), "Ext.Trigger-Mode" (above 5 -> 0), "Hardware-Mode" (above 3 -> 3),
/// "Average" (above 8192 -> 8192), "Power-Mode" (above 1 -> 1), "RS-232-Mode" (above 4 -> 0),
/// "RS-232-Baudrate" (above 4 -> 4), "Filter-Type" (above 64 -> 2), "Video-Thd-Fix" and
/// "Video-Thd-Auto" (above 950 -> 950, below 10 -> 10), "Int.Trigger-Mode" (above 3 -> 0),
/// "Trigger-Pixel" (above pixelCount -> pixelCount), "Digital-Out-Mode" (above 4 -> 0),
/// "Measure-Mode" (above 1 -> 1). Every other field ("Teach-Value", "CCD-Operation-Mode",
/// "Analog-Zoom-Mode", "Para25", "um-Setpoint") is returned unchanged.
/// "Eval-Mode" above 3 becomes 3 because the evaluation treats every value above 2 alike.
ParameterRecord ParameterChecks(ParameterRecord record, int pixelCount);

/// `SetpointPixel`: umSetpoint / umPerPixel truncated toward zero, as a signed 16-bit value.
/// A slope of 0 (or not finite) gives 0; a quotient outside -32768 … 32767 is held at the
/// nearer end, so an out-of-range set-point lands at the edge of the line after the set-point
/// limits of the evaluation.
int16_t SetpointPixel(int32_t umSetpoint, double umPerPixel);

/// "um-Setpoint" from the set-point numeric (millimetres): mm x 1000 truncated toward zero.
/// A product within 1e-6 of a whole number counts as that number, so that a decimal entry
/// such as 1.001 mm gives 1001 and not 1000 through binary rounding. Held within the 32-bit
/// range; not-a-number gives 0.
int32_t umSetpointFromMm(double millimetres);

/// Step 4 of filling the record from the controls: the threshold slider goes to
/// "Video-Thd-Fix" when "Video-Thd-Mode" is 0, otherwise to "Video-Thd-Auto".
void storeThresholdSlider(ParameterRecord& record, uint16_t sliderPercent);

/// The state of one control: its value and whether it is enabled (not dimmed).
struct RingState {
    uint16_t value = 0;
    bool enabled = true;
    bool operator==(const RingState&) const = default;
};

/// What showing a (checked) parameter record gives the controls beyond the plain field values.
struct ParameterView {
    // Set-point numeric of VideoPage (millimetres) and the derived set-point pixel.
    double setpointMm = 0.0; ///< "um-Setpoint" / 1000
    int16_t setpointPixel = 0;

    // Calibration pages: the slope as micrometres per pixel.
    double slopeUmPerPixel = 0.0;

    // Threshold.
    uint16_t thresholdSlider = 0;         ///< "Video-Thd-Fix" in FIXED mode, "Video-Thd-Auto" in AUTO
    bool refreshThresholdEnabled = false; ///< REFRESH VIDEO-THD (`CC_CBTNSaveThreshold`)
    uint16_t fixedThresholdValue = 0;     ///< every point of `FixedThresholdLine`
    ThresholdTable videoThreshold = ThresholdTable::FixedLine; ///< drawn beside `VideoSignal`

    // Internal trigger display.
    RingState digitalOutputRing;             ///< `CC_DROPoutmode`
    bool triggerPixelNumericEnabled = false; ///< `CC_NUMtrgPix`
    std::string_view triggerPixelLabel;      ///< main panel trigger-pixel display: "TRIGG-PIX" or "DARK-PIX"
    bool triggerPixelDisplayVisible = false;
    bool triggerLampVisible = false;
    bool dirtParticleLampsVisible = false;
    std::optional<bool> triggerFrameVisible; ///< made visible with a trigger mode; else unchanged

    // Tolerance numerics of EvaluationPage and the recorder's interval input.
    bool toleranceNumericsEnabled = true;
    bool recorderIntervalEnabled = true;

    // Line 3 of the model text box on CalibrationPage (only for the two resolution groups).
    std::optional<std::string_view> resolutionLine;

    // Main panel mode texts: item indexes of the evaluation-mode and measurement-mode rings.
    uint16_t evaluationModeIndex = 0;
    uint16_t measurementModeIndex = 0;

    // Millimetre readouts: main panel upper/lower tolerance, EvaluationPage upper/lower
    // tolerance and set-point ("Teach-Value").
    double upperToleranceMm = 0.0;
    double lowerToleranceMm = 0.0;
    double teachValueMm = 0.0;

    // Line-position graph.
    AxisRange lineXAxis; ///< 1.0 to PixelCount
    GraphCursor cursor2; ///< ("Eval-Begin", 0.75)
    GraphCursor cursor3; ///< ("Eval-End", 0.75)
    PlotRect emptyLine;  ///< (0, 0) to (PixelCount, 1.0), grey frame and fill
};

/// The display state of a record that `ParameterChecks` has already corrected.
/// `umPerPixel` is the `UmPerPixel` in force (it can lag behind the record's slope after a
/// parameter-file load); `info` gives `PixelCount` and `FamilyCode`.
ParameterView ShowParameters(const ParameterRecord& record, const hardware::HardwareInfo& info,
                             const hardware::ModelValues& model, const calibration::CalibrationRecord& calibration,
                             double umPerPixel);

/// Main panel evaluation-mode text: the ring label at `index`, empty when the ring has no such item.
std::string_view evaluationModeText(std::span<const std::string_view> ringLabels, uint16_t index);
/// Main panel measurement-mode text: " / " followed by the ring label at `index`
/// (" / " alone when the ring has no such item).
std::string measurementModeText(std::span<const std::string_view> ringLabels, uint16_t index);

} // namespace kvox::measure
