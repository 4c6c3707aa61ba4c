#pragma once
// Evaluation of one measurement frame for display (`ShowMeasurement`): the numbers, colours,
// lamps and the line-position graph that the main panel, EvaluationPage and CalibStepsPage show
// after every frame, computed as plain values.
//
// Contract:
// - `ShowMeasurement` is pure and cheap: no heap allocation, no I/O, no formatting. It runs once
//   per received frame on the caller's thread. It trusts the frame (no failure path).
// - Working values are computed in `int`, so sums of set-point and tolerances never wrap.
// - Pixel values: M-VALUE etc. as received. Millimetres: v x umPerPixel / 1000 for the
//   unit-dependent displays, v x UMSLOPE_x16384 / 16384000 for tolerance and set-point readouts.
// - `std::nullopt` (or an empty label) means "leave the control as it is".
// - Precision of the millimetre value display and of the tolerance readouts is fitted once per
//   model (`hardware::ModelFit`); only the unit-dependent displays carry their decimals here.

#include "calibration/CalibrationRecord.h"
#include "hardware/ModelCatalogue.h"
#include "measure/DisplayTypes.h"
#include "measure/MeasurementValues.h"
#include "measure/ParameterRecord.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kvox::measure {

/// Values besides the frame, the record, the model values and the calibration record.
struct MeasurementInputs {
    int pixelCount = 6144;       ///< `PixelCount`
    int16_t setpointPixel = 0;   ///< `SetpointPixel`
    double umPerPixel = 1.0;     ///< `UmPerPixel`
    bool millimetreMode = false; ///< `MillimetreMode`
    bool calibStep1 = false;     ///< step-1 check box of CalibStepsPage is on
    bool calibStep2 = false;     ///< step-2 check box of CalibStepsPage is on
};

/// The working values of one evaluation.
struct Evaluation {
    int S = 1;     ///< set-point pixel, 1 … PixelCount (above PixelCount becomes PixelCount - 1)
    int P = 1;     ///< evaluated position (before the graph limits)
    int tolUp = 0; ///< sensor tolerance in "Hardware-Mode" 1 and 3, else "Upper-Tolerance"
    int tolLo = 0; ///< sensor tolerance in "Hardware-Mode" 1 and 3, else "Lower-Tolerance"
    int upper = 0; ///< S + tolUp, at most PixelCount - 1
    int lower = 0; ///< S - tolLo, at least 1
    bool operator==(const Evaluation&) const = default;
};

/// S: `setpointPixel` with "Measure-Mode" 0, else the frame's teach value; below 1 -> 1, above
/// pixelCount -> pixelCount - 1.
int setpointOf(const MeasurementValues& frame, const ParameterRecord& record, int16_t setpointPixel, int pixelCount);
/// S, P, tolerances and the limited upper and lower limits.
Evaluation evaluate(const MeasurementValues& frame, const ParameterRecord& record, int16_t setpointPixel,
                    int pixelCount);

/// Rate display: 1 000 000 / period.
struct RateDisplay {
    bool shown = false;   ///< false for a period of 0: the display shows no rate ("-")
    double value = 0.0;   ///< above 10 already rounded to the nearest integer (halves away from zero)
    int16_t decimals = 0; ///< 0 above 10, 1 for 1 … 10, 2 below 1
    bool operator==(const RateDisplay&) const = default;
};
RateDisplay rateDisplay(int32_t period);
/// The rate's text: "-" when not shown, else the value with its decimals.
NumberText formatRate(const RateDisplay& rate);

struct InputLamps {
    bool in0 = false;
    bool in1 = false;
    std::string_view in1Label; ///< "BTN", "IN1", or empty: label unchanged
    bool operator==(const InputLamps&) const = default;
};

struct TriggerIndicator {
    uint32_t background = kColourIdle; ///< trigger-pixel display background
    bool lamp = false;
    bool operator==(const TriggerIndicator&) const = default;
};

struct MeasurementView {
    // Main panel, pixel displays.
    uint16_t eLeft = 0;
    uint16_t eRight = 0;
    uint16_t mValuePixel = 0;
    uint16_t triggerPixelCount = 0;

    // Unit-dependent displays: main value, auxiliary values 1 and 2.
    DisplayNumber value;
    DisplayNumber aux1;
    DisplayNumber aux2;

    RateDisplay rate;
    uint16_t teachValue = 0; ///< teach-value numeric of EvaluationPage

    std::optional<InputLamps> inputLamps;    ///< nullopt: input state 4 with "Hardware-Mode" 0
    bool dirtLamp = false;                   ///< first dirt/particle lamp
    bool particleLamp = false;               ///< second dirt/particle lamp
    std::optional<TriggerIndicator> trigger; ///< nullopt with "Int.Trigger-Mode" 0

    Evaluation evaluation;

    double valueMm = 0.0;          ///< millimetre value display: M-VAL[um] or second value / 1000
    double upperToleranceMm = 0.0; ///< main panel and EvaluationPage: tolUp
    double lowerToleranceMm = 0.0; ///< main panel and EvaluationPage: tolLo
    double setpointMm = 0.0;       ///< EvaluationPage set-point readout: S

    bool inTolerance = true;
    uint32_t toleranceColour = kColourDarkGreen; ///< background of the mm value and pixel M-VALUE displays

    std::optional<uint16_t> calibObject1; ///< CalibStepsPage object-1 value display
    std::optional<uint16_t> calibObject2; ///< object-2 value display

    // Line-position graph: delete all plots, then draw rects[0 … rectCount-1] in order.
    AxisRange lineXAxis;
    GraphCursor cursor1;             ///< (P limited, 0.5)
    GraphCursor cursor2;             ///< ("Eval-Begin", 0.5)
    GraphCursor cursor3;             ///< ("Eval-End", 0.5)
    std::array<PlotRect, 4> rects{}; ///< red shadows (y 0.5 … 1.0), then green bands (y 0 … 0.5)
    uint8_t rectCount = 0;
};

/// Everything the displays show for one frame.
MeasurementView ShowMeasurement(const MeasurementValues& frame, const ParameterRecord& record,
                                const hardware::ModelValues& model, const calibration::CalibrationRecord& calibration,
                                const MeasurementInputs& inputs);

} // namespace kvox::measure
