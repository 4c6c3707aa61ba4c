/*
 * Chooses and builds the threshold tables drawn beside the video signal, and binarises the signal
 * against them. `thresholdTableFor` maps the threshold mode and the occasion to one of four
 * tables. `VideoTables` holds those tables. Its signal and sensor curve can refer to the caller's
 * storage. `setStartValues`, `takeSensorCurve` and `rawToggleOn` fill its fixed line, active curve
 * and preview curve. `prepareLoopFrame` binarises the signal in place for the raw view and names
 * the table to draw.
 */
#include "measure/VideoDisplay.h"

#include <algorithm>

namespace kvox::measure {

namespace {

uint16_t percentOf(uint16_t value, uint16_t percent)
{
    // The 32-bit product cannot overflow, and the result is capped at 65535, which percentages
    // above 100 can exceed. Example: a full scale of 4095 at 40% gives 163800 / 100 = 1638.
    const uint32_t q = static_cast<uint32_t>(value) * percent / 100u;
    return static_cast<uint16_t>(std::min<uint32_t>(q, 0xFFFFu));
}

} // namespace

ThresholdTable thresholdTableFor(VideoOccasion occasion, uint16_t thresholdMode, bool rawView)
{
    // Mode 0 always uses the flat fixed line, whatever the occasion; any nonzero mode takes the
    // curve chosen below.
    if (thresholdMode == 0)
        return ThresholdTable::FixedLine;
    switch (occasion) {
    case VideoOccasion::LoopBinarise:
        return ThresholdTable::ActiveCurve;
    case VideoOccasion::LoopDraw:
        return rawView ? ThresholdTable::PreviewCurve : ThresholdTable::SensorCurve;
    case VideoOccasion::ShowParameters:
        return ThresholdTable::ActiveCurve;
    case VideoOccasion::MillimetreSwitch:
        return ThresholdTable::SensorCurve;
    case VideoOccasion::ThresholdModeRing:
        return rawView ? ThresholdTable::PreviewCurve : ThresholdTable::ActiveCurve;
    }
    return ThresholdTable::ActiveCurve;
}

uint16_t fixedThresholdValue(uint16_t videoFullScale, uint16_t percent)
{
    return percentOf(videoFullScale, percent);
}

VideoTable FixedThresholdLine(uint16_t videoFullScale, uint16_t percent)
{
    VideoTable line;
    line.fill(fixedThresholdValue(videoFullScale, percent));
    return line;
}

VideoTable previewFromSignal(const VideoTable& signal, uint16_t percent)
{
    VideoTable out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = percentOf(signal[i], percent);
    return out;
}

VideoTable binariseVideo(const VideoTable& signal, const VideoTable& threshold, uint16_t videoFullScale)
{
    // With a full scale of 0 the high level is 0 instead of wrapping to 65535. A sample equal to
    // its threshold counts as low.
    const uint16_t high = videoFullScale == 0 ? 0 : static_cast<uint16_t>(videoFullScale - 1);
    VideoTable out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = signal[i] > threshold[i] ? high : 0;
    return out;
}

const hardware::VideoXTable& videoXTable(const hardware::ModelValues& model, bool millimetreMode)
{
    return millimetreMode ? model.VideoXMm : model.VideoXPixel;
}

// The default constructor points the signal and sensor curve at the object's own tables. The other
// constructor binds them to the caller's tables, which must then outlive this object.
VideoTables::VideoTables()
    : VideoSignal(m_ownSignal)
    , SensorThresholdCurve(m_ownSensorCurve)
{
}

VideoTables::VideoTables(VideoTable& videoSignal, VideoTable& sensorThresholdCurve)
    : VideoSignal(videoSignal)
    , SensorThresholdCurve(sensorThresholdCurve)
{
}

const VideoTable& VideoTables::table(ThresholdTable which) const
{
    switch (which) {
    case ThresholdTable::FixedLine:
        return FixedThresholdLine;
    case ThresholdTable::SensorCurve:
        return SensorThresholdCurve;
    case ThresholdTable::ActiveCurve:
        return ActiveThresholdCurve;
    case ThresholdTable::PreviewCurve:
        return PreviewThresholdCurve;
    }
    return ActiveThresholdCurve;
}

void VideoTables::setStartValues(uint16_t videoFullScale, uint16_t thdFixPercent)
{
    FixedThresholdLine.fill(fixedThresholdValue(videoFullScale, thdFixPercent));
    ActiveThresholdCurve = FixedThresholdLine;
}

void VideoTables::takeSensorCurve()
{
    // The active curve is set before the preview, so both end up equal to the sensor curve.
    ActiveThresholdCurve = SensorThresholdCurve;
    PreviewThresholdCurve = ActiveThresholdCurve;
}

void VideoTables::rawToggleOn(uint16_t videoFullScale, uint16_t thdFixPercent, uint16_t thdAutoPercent)
{
    FixedThresholdLine.fill(fixedThresholdValue(videoFullScale, thdFixPercent));
    PreviewThresholdCurve.fill(fixedThresholdValue(videoFullScale, thdAutoPercent));
}

ThresholdTable VideoTables::prepareLoopFrame(uint16_t thresholdMode, bool rawView, uint16_t videoFullScale)
{
    // The raw view overwrites VideoSignal in place, including a caller's table if one is bound. It
    // binarises against the active curve in automatic mode or against the fixed line in mode 0.
    if (rawView)
        VideoSignal = binariseVideo(
            VideoSignal, table(thresholdTableFor(VideoOccasion::LoopBinarise, thresholdMode, rawView)), videoFullScale);
    return thresholdTableFor(VideoOccasion::LoopDraw, thresholdMode, rawView);
}

} // namespace kvox::measure
