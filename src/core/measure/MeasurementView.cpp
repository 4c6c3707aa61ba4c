/*
 * Turns one measurement frame into plain display values. `setpointOf` gives the set-point,
 * `evaluate` adds the evaluated position, the tolerances and the limited bounds, and
 * `ShowMeasurement` builds every readout from that evaluation. That includes the tolerance colour
 * and the line-graph rectangles. `rateDisplay` picks the decimals for the rate, and `formatRate`
 * turns it into text.
 */
#include "measure/MeasurementView.h"

#include <cmath>

namespace kvox::measure {

namespace {

// Hardware-Mode 1 or 3 takes both tolerances from the frame's SensorTolerance instead of the
// record.
bool sensorTolerance(const ParameterRecord& record)
{
    const uint16_t hw = record[kHardwareMode];
    return hw == 1 || hw == 3;
}

DisplayNumber unitValue(uint16_t pixels, const MeasurementInputs& in, const hardware::ModelValues& model)
{
    if (!in.millimetreMode)
        return {static_cast<double>(pixels), 0};
    return {pixels * in.umPerPixel / 1000.0, model.MmDecimals};
}

// Shadows fill the upper half of the graph and bands the lower half, each with the same frame and
// fill colour.
PlotRect shadow(double x1, double x2)
{
    return {x1, 0.5, x2, 1.0, kColourRed, kColourRed};
}
PlotRect band(double x1, double x2)
{
    return {x1, 0.0, x2, 0.5, kColourGreen, kColourGreen};
}

} // namespace

int setpointOf(const MeasurementValues& frame, const ParameterRecord& record, int16_t setpointPixel, int pixelCount)
{
    // Measure-Mode 0 uses the caller's set-point pixel, and any other mode uses the frame's teach
    // value.
    int s = record[kMeasureMode] == 0 ? static_cast<int>(setpointPixel) : static_cast<int>(frame.TeachValue);
    if (s < 1)
        s = 1;
    // With pixelCount 6144, an s of 7000 becomes 6143, while exactly 6144 passes unchanged.
    if (s > pixelCount)
        s = pixelCount - 1;
    return s;
}

Evaluation evaluate(const MeasurementValues& frame, const ParameterRecord& record, int16_t setpointPixel,
                    int pixelCount)
{
    Evaluation e;
    e.S = setpointOf(frame, record, setpointPixel, pixelCount);
    switch (record[kEvalMode]) {
    case 0:
        e.P = frame.ELeft;
        break;
    case 1:
        e.P = frame.ERight;
        break;
    default:
        // Eval-Mode 2 and above use the integer midpoint: ELeft 100 and ERight 205 give 152. A
        // missing edge (0) gives 1.
        e.P = (frame.ELeft == 0 || frame.ERight == 0) ? 1 : (frame.ELeft + frame.ERight) / 2;
        break;
    }
    if (sensorTolerance(record)) {
        e.tolUp = frame.SensorTolerance;
        e.tolLo = frame.SensorTolerance;
    } else {
        e.tolUp = record[kUpperTolerance];
        e.tolLo = record[kLowerTolerance];
    }
    // Working in int keeps uint16 sums from wrapping. S 6100 with tolUp 100 gives 6200, which is
    // then limited to 6143 for pixelCount 6144.
    e.upper = e.S + e.tolUp;
    e.lower = e.S - e.tolLo;
    if (e.upper > pixelCount - 1)
        e.upper = pixelCount - 1;
    if (e.lower < 1)
        e.lower = 1;
    return e;
}

RateDisplay rateDisplay(int32_t period)
{
    RateDisplay rate;
    if (period == 0)
        return rate;
    // A period of 40000 gives 25, shown with 0 decimals. 250000 gives 4.0 with 1 decimal, and
    // 2000000 gives 0.50 with 2. A negative period falls into the 2-decimal branch.
    const double r = 1000000.0 / period;
    rate.shown = true;
    if (r > 10.0) {
        rate.value = std::round(r);
        rate.decimals = 0;
    } else if (r >= 1.0) {
        rate.value = r;
        rate.decimals = 1;
    } else {
        rate.value = r;
        rate.decimals = 2;
    }
    return rate;
}

NumberText formatRate(const RateDisplay& rate)
{
    // This matches what formatNumber shows for a non-finite value, so an absent rate and a bad one
    // look alike.
    if (!rate.shown) {
        NumberText none;
        none.chars[0] = '-';
        none.length = 1;
        return none;
    }
    return formatNumber(rate.value, rate.decimals);
}

MeasurementView ShowMeasurement(const MeasurementValues& frame, const ParameterRecord& record,
                                const hardware::ModelValues& model, const calibration::CalibrationRecord& calibration,
                                const MeasurementInputs& in)
{
    MeasurementView v;
    const int pixelCount = in.pixelCount;

    v.eLeft = frame.ELeft;
    v.eRight = frame.ERight;
    v.mValuePixel = frame.MValue;
    v.triggerPixelCount = frame.TriggerPixelCount;

    v.value = unitValue(frame.MValue, in, model);
    v.aux1 = unitValue(frame.Aux1, in, model);
    v.aux2 = unitValue(frame.Aux2, in, model);

    v.rate = rateDisplay(frame.Period);
    v.teachValue = frame.TeachValue;

    // State 4 with Hardware-Mode 0 leaves inputLamps empty, so the lamps keep their state. States
    // 0 or above 4 light neither lamp and set the label to "IN1".
    switch (frame.InputState) {
    case 1:
        v.inputLamps = InputLamps{true, false, {}};
        break;
    case 2:
        v.inputLamps = InputLamps{false, true, {}};
        break;
    case 3:
        v.inputLamps = InputLamps{true, true, {}};
        break;
    case 4:
        if (record[kHardwareMode] != 0)
            v.inputLamps = InputLamps{false, true, "BTN"};
        break;
    default:
        v.inputLamps = InputLamps{false, false, "IN1"};
        break;
    }

    // DirtState 3 lights both lamps, 1 only the dirt lamp and 2 only the particle lamp.
    v.dirtLamp = frame.DirtState == 1 || frame.DirtState == 3;
    v.particleLamp = frame.DirtState == 2 || frame.DirtState == 3;

    if (record[kIntTriggerMode] != 0) {
        // The trigger fires only when the count is strictly above Trigger-Pixel.
        const bool fired = frame.TriggerPixelCount > record[kTriggerPixel];
        v.trigger = TriggerIndicator{fired ? kColourTriggered : kColourIdle, fired};
    }

    const Evaluation e = evaluate(frame, record, in.setpointPixel, pixelCount);
    v.evaluation = e;

    // Measure-Mode 1 takes M-VAL[um] and other modes take the second value. Dividing by 1000 turns
    // micrometres into millimetres.
    v.valueMm = (record[kMeasureMode] == 1 ? frame.MValUm : frame.SecondUm) / 1000.0;
    v.upperToleranceMm = calibration.pixelsToMm(e.tolUp);
    v.lowerToleranceMm = calibration.pixelsToMm(e.tolLo);
    v.setpointMm = calibration.pixelsToMm(e.S);

    // The raw pixel M-VALUE is compared with the pixel limits whatever the unit mode. A value
    // exactly on either limit counts as in tolerance.
    v.inTolerance = !(frame.MValue > e.upper || frame.MValue < e.lower);
    v.toleranceColour = v.inTolerance ? kColourDarkGreen : kColourRed;

    if (in.calibStep1)
        v.calibObject1 = frame.MValue;
    if (in.calibStep2)
        v.calibObject2 = frame.MValue;

    // Line-position graph.
    v.lineXAxis = {1.0, static_cast<double>(pixelCount)};
    v.cursor2 = {static_cast<double>(record[kEvalBegin]), 0.5};
    v.cursor3 = {static_cast<double>(record[kEvalEnd]), 0.5};
    // P is limited first to the model's pixel range, then to the axis 1 … pixelCount, so the axis
    // limits win when the two disagree.
    int p = e.P;
    if (p < model.FirstPixel)
        p = model.FirstPixel;
    if (p > model.LastPixel)
        p = model.LastPixel;
    if (p < 1)
        p = 1;
    if (p > pixelCount)
        p = pixelCount;
    v.cursor1 = {static_cast<double>(p), 0.5};

    const double last = model.LastPixel;
    const double left = frame.ELeft;
    const double right = frame.ERight;
    const uint16_t evalMode = record[kEvalMode];
    const bool aAboveB = frame.SideA > frame.SideB;
    uint8_t n = 0;
    // With one edge, SideA below SideB shades from the edge to LastPixel, otherwise from 1 to the
    // edge. With two edges, mode 0 uses the left edge and mode 1 the right; other modes shade both
    // outer parts.
    if (frame.Edges == 1) {
        v.rects[n++] = frame.SideA < frame.SideB ? shadow(left, last) : shadow(1.0, left);
    } else if (frame.Edges >= 2) {
        if (evalMode == 0) {
            v.rects[n++] = aAboveB ? shadow(1.0, left) : shadow(left, last);
        } else if (evalMode == 1) {
            v.rects[n++] = aAboveB ? shadow(1.0, right) : shadow(right, last);
        } else {
            v.rects[n++] = shadow(1.0, left);
            v.rects[n++] = shadow(right, last);
        }
    }

    if (evalMode == 2) {
        if (frame.Edges != 0) {
            // The two bands sit at p minus and plus S/2, using integer halves. For p 3000, S 1000,
            // tolUp 100 and tolLo 60, they run 2450 … 2530 and 3470 … 3550. No band is drawn
            // without edges.
            int b1Left = p - e.S / 2 - e.tolUp / 2;
            int b1Right = p - e.S / 2 + e.tolLo / 2;
            if (b1Left < 0)
                b1Left = 1;
            if (b1Right > pixelCount - 1)
                b1Right = pixelCount;
            v.rects[n++] = band(b1Left, b1Right);
            v.rects[n++] = band(p + e.S / 2 - e.tolLo / 2, p + e.S / 2 + e.tolUp / 2);
        }
    } else {
        // Other modes draw one band from S - tolLo to S + tolUp.
        int bLeft = e.S - e.tolLo;
        int bRight = e.S + e.tolUp;
        if (bLeft < 0)
            bLeft = 1;
        if (bRight > pixelCount - 1)
            bRight = pixelCount;
        v.rects[n++] = band(bLeft, bRight);
    }
    // At most two shadows plus two bands are added, which fits the four-entry rects array.
    v.rectCount = n;
    return v;
}

} // namespace kvox::measure
