/*
 * Corrects a received parameter record field by field, derives set-point values from micrometres
 * and millimetres, and turns a checked record into the plain display state of `ParameterView`.
 * `ParameterChecks` works on a copy through the helpers `above`, `zeroBecomes` and `percentRange`,
 * and the order of those calls matters for some fields. `ShowParameters` expects a record that has
 * already been through `ParameterChecks`. It reads the threshold, trigger and hardware modes to
 * choose labels, lamps and enabled states. No function keeps state between calls.
 */
#include "measure/ParameterChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kvox::measure {

namespace {

// Brings the sensor's pixel count into the 16-bit range of the record words so it can serve as a
// limit: -5 gives 0 and 70000 gives 65535.
uint16_t pixelLimit(int pixelCount)
{
    return static_cast<uint16_t>(std::clamp(pixelCount, 0, 0xFFFF));
}

/// Above `limit` becomes `replacement`.
void above(ParameterRecord& r, ParamWord w, uint16_t limit, uint16_t replacement)
{
    // The test is strictly greater, so a value equal to `limit` stays as it is.
    if (r[w] > limit)
        r[w] = replacement;
}

void zeroBecomes(ParameterRecord& r, ParamWord w, uint16_t replacement)
{
    if (r[w] == 0)
        r[w] = replacement;
}

// Keeps the value within 10 … 950 inclusive: 1200 becomes 950, while 5 and 0 both become 10.
void percentRange(ParameterRecord& r, ParamWord w)
{
    above(r, w, 950, 950);
    if (r[w] < 10)
        r[w] = 10;
}

double mmOfPixels(const calibration::CalibrationRecord& calibration, double pixels)
{
    return calibration.pixelsToMm(pixels);
}

} // namespace

ParameterRecord ParameterChecks(ParameterRecord r, int pixelCount)
{
    const uint16_t pixels = pixelLimit(pixelCount);
    above(r, kPower, 1000, 500);
    above(r, kAnalogOutMode, 7, 0);
    above(r, kPolarity, 1, 1);
    above(r, kEvalMode, 3, 3);
    // Upper-Tolerance is clamped before the zero test. With a pixel count of 0 the limit 0 leaves
    // a 0, and the next line turns it into 1.
    above(r, kUpperTolerance, pixels, pixels);
    zeroBecomes(r, kUpperTolerance, 1);
    zeroBecomes(r, kLowerTolerance, 1);
    above(r, kVideoThdMode, 1, 0);
    // Unlike the other pixel limits, an Eval-Begin beyond the line restarts at pixel 1 rather than
    // at the line's end.
    above(r, kEvalBegin, pixels, 1);
    above(r, kEvalEnd, pixels, pixels);
    // After the clamp, a zero Eval-End becomes 256. With a pixel count of 0, every nonzero
    // Eval-End is first cut to 0 and so also ends at 256.
    zeroBecomes(r, kEvalEnd, 256);
    above(r, kExtTriggerMode, 5, 0);
    above(r, kHardwareMode, 3, 3);
    above(r, kAverage, 8192, 8192);
    above(r, kPowerMode, 1, 1);
    above(r, kRs232Mode, 4, 0);
    above(r, kRs232Baudrate, 4, 4);
    above(r, kFilterType, 64, 2);
    percentRange(r, kVideoThdFix);
    percentRange(r, kVideoThdAuto);
    above(r, kIntTriggerMode, 3, 0);
    above(r, kTriggerPixel, pixels, pixels);
    above(r, kDigitalOutMode, 4, 0);
    above(r, kMeasureMode, 1, 1);
    return r;
}

int16_t SetpointPixel(int32_t umSetpoint, double umPerPixel)
{
    // A zero or non-finite slope would make the quotient infinite or not a number, so 0 is
    // returned instead.
    if (umPerPixel == 0.0 || !std::isfinite(umPerPixel))
        return 0;
    // Example: 5000 µm at 7.5 µm per pixel gives 666.67, truncated to 666; -5000 µm gives -666.
    const double q = std::trunc(static_cast<double>(umSetpoint) / umPerPixel);
    if (std::isnan(q))
        return 0;
    return static_cast<int16_t>(std::clamp(q, -32768.0, 32767.0));
}

int32_t umSetpointFromMm(double millimetres)
{
    if (std::isnan(millimetres))
        return 0;
    const double product = millimetres * 1000.0;
    const double nearest = std::round(product);
    // Example: 1.001 mm gives 1000.9999…, which is within 1e-6 of 1001, so the result is 1001.
    // 1.0015 mm gives 1001.5, truncated to 1001, and -1.2345 mm gives -1234. An infinite input is
    // held at the int32 limits by the clamp below.
    const double um = std::abs(product - nearest) < 1e-6 ? nearest : std::trunc(product);
    return static_cast<int32_t>(std::clamp(um, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}

void storeThresholdSlider(ParameterRecord& record, uint16_t sliderPercent)
{
    // Any nonzero mode counts as AUTO. This is the same test `ShowParameters` uses to pick the
    // slider value, so a stored slider reads back unchanged.
    if (record[kVideoThdMode] == 0)
        record[kVideoThdFix] = sliderPercent;
    else
        record[kVideoThdAuto] = sliderPercent;
}

ParameterView ShowParameters(const ParameterRecord& r, const hardware::HardwareInfo& info,
                             const hardware::ModelValues& model, const calibration::CalibrationRecord& calibration,
                             double umPerPixel)
{
    ParameterView v;
    const double pixels = info.PixelCount;

    v.setpointMm = r.umSetpoint / 1000.0;
    v.slopeUmPerPixel = calibration.umPerPixel();
    v.setpointPixel = SetpointPixel(r.umSetpoint, umPerPixel);

    const bool fixed = r[kVideoThdMode] == 0;
    v.thresholdSlider = fixed ? r[kVideoThdFix] : r[kVideoThdAuto];
    v.refreshThresholdEnabled = !fixed;
    v.fixedThresholdValue = fixedThresholdValue(model.VideoFullScale, r[kVideoThdFix]);
    v.videoThreshold = thresholdTableFor(VideoOccasion::ShowParameters, r[kVideoThdMode], false);

    const uint16_t trigger = r[kIntTriggerMode];
    // Trigger modes above 3 are treated like 0 here. This matters only for a record that has not
    // been through `ParameterChecks`, which maps them to 0. In this branch `triggerFrameVisible`
    // stays empty, so the frame keeps its previous visibility.
    if (trigger == 0 || trigger > 3) {
        v.digitalOutputRing = {0, true};
        v.triggerPixelNumericEnabled = false;
        v.triggerPixelLabel = "TRIGG-PIX";
        v.triggerPixelDisplayVisible = false;
        v.triggerLampVisible = false;
        v.dirtParticleLampsVisible = false;
    } else {
        // The ring shows Digital-Out-Mode and is dimmed only for output variant 1.
        v.digitalOutputRing = {r[kDigitalOutMode], model.OutputVariant != 1};
        v.triggerPixelNumericEnabled = true;
        v.triggerFrameVisible = true;
        v.triggerPixelDisplayVisible = true;
        if (trigger == 3) {
            v.triggerPixelLabel = "DARK-PIX";
            v.triggerLampVisible = false;
            v.dirtParticleLampsVisible = true;
        } else {
            v.triggerPixelLabel = "TRIGG-PIX";
            v.triggerLampVisible = true;
            v.dirtParticleLampsVisible = false;
        }
    }

    const uint16_t hwMode = r[kHardwareMode];
    // Tolerance numerics are editable in hardware modes 0 and 2. In modes 1 and 3 the roll graph
    // takes the tolerance from the sensor frame instead of the record.
    v.toleranceNumericsEnabled = hwMode == 0 || hwMode == 2;
    v.recorderIntervalEnabled = r[kRs232Mode] == 0;
    v.resolutionLine = hardware::resolutionLine(info.FamilyCode, r[kCcdOperationMode]);
    v.evaluationModeIndex = r[kEvalMode];
    v.measurementModeIndex = r[kMeasureMode];

    v.upperToleranceMm = mmOfPixels(calibration, r[kUpperTolerance]);
    v.lowerToleranceMm = mmOfPixels(calibration, r[kLowerTolerance]);
    v.teachValueMm = mmOfPixels(calibration, r[kTeachValue]);

    v.lineXAxis = {1.0, pixels};
    v.cursor2 = {static_cast<double>(r[kEvalBegin]), 0.75};
    v.cursor3 = {static_cast<double>(r[kEvalEnd]), 0.75};
    v.emptyLine = {0.0, 0.0, pixels, 1.0, kColourGrey, kColourGrey};
    return v;
}

std::string_view evaluationModeText(std::span<const std::string_view> ringLabels, uint16_t index)
{
    // An out-of-range index gives an empty view. Otherwise the result refers to the same
    // characters as the label, so those characters must outlive it.
    return index < ringLabels.size() ? ringLabels[index] : std::string_view{};
}

std::string measurementModeText(std::span<const std::string_view> ringLabels, uint16_t index)
{
    // The text is built as a new string, so unlike `evaluationModeText` it does not depend on the
    // labels' lifetime.
    std::string text = " / ";
    if (index < ringLabels.size())
        text += ringLabels[index];
    return text;
}

} // namespace kvox::measure
