#include "params/ParameterRules.h"

#include <algorithm>

namespace kvox::params {

using namespace kvox::measure;

uint16_t correctUpperTolerance(uint16_t upper, uint16_t teachValue, int pixelCount)
{
    if (static_cast<int>(teachValue) + upper <= pixelCount)
        return upper;
    return static_cast<uint16_t>(std::clamp(pixelCount - static_cast<int>(teachValue) - 1, 0, 0xFFFF));
}

uint16_t correctLowerTolerance(uint16_t lower, uint16_t teachValue)
{
    if (lower <= teachValue)
        return lower;
    return teachValue == 0 ? 0 : static_cast<uint16_t>(teachValue - 1);
}

uint16_t correctTeachValue(uint16_t teach, int pixelCount)
{
    int t = teach;
    if (t > pixelCount)
        t = std::clamp(pixelCount - 1, 0, 0xFFFF);
    if (t == 0)
        t = 1;
    return static_cast<uint16_t>(t);
}

bool toleranceNumericsEnabled(uint16_t hardwareMode)
{
    return hardwareMode == 0 || hardwareMode == 2;
}

TriggerDisplay internalTriggerRules(uint16_t mode, int16_t outputVariant, uint16_t outputRingValue)
{
    TriggerDisplay d;
    d.triggerPixelLabel = "TRIGG-PIX";
    if (mode == 0) {
        d.digitalOutputRing = {0, true};
        return d;
    }
    if (outputVariant == 1)
        d.digitalOutputRing = {static_cast<uint16_t>(mode < 3 ? 3 : 4), false};
    else
        d.digitalOutputRing = {outputRingValue, true};
    d.triggerPixelNumericEnabled = true;
    d.triggerFrameShown = true;
    d.triggerPixelDisplayVisible = true;
    const bool dirt = mode >= 3;
    d.triggerPixelLabel = dirt ? "DARK-PIX" : "TRIGG-PIX";
    d.triggerLampVisible = !dirt;
    d.dirtParticleLampsVisible = dirt;
    return d;
}

ThresholdModeView thresholdModeRules(uint16_t mode, const ParameterRecord& record, bool rawView)
{
    ThresholdModeView v;
    const bool fixed = mode == 0;
    v.refreshThresholdEnabled = !fixed;
    v.slider = fixed ? record[kVideoThdFix] : record[kVideoThdAuto];
    v.recomputeFixedLine = fixed;
    v.drawn = thresholdTableFor(VideoOccasion::ThresholdModeRing, mode, rawView);
    return v;
}

} // namespace kvox::params
