/*
 * Keeps the strip-chart history and computes each frame's chart point, limits and y axis.
 * `rollGraphView` works out the set-point, the tolerance band and the zoom window in pixels and
 * clamps them to the line. It scales them into millimetres when asked. `UpdateRollGraph` then
 * pushes that point into a `RollBuffer` and tags it with the unit it was computed in. `convertTo`
 * later rescales only the points whose tag differs from the target unit.
 */
#include "measure/RollGraph.h"

#include "measure/MeasurementView.h"

#include <algorithm>
#include <cmath>

namespace kvox::measure {

void RollBuffer::push(const Point& point, bool millimetres)
{
    // Shifting the whole array keeps the oldest-first order used for plotting. The unit flags
    // shift in step, so flag p always belongs to point p.
    std::copy(m_values.begin() + kTraces, m_values.end(), m_values.begin());
    std::copy(point.begin(), point.end(), m_values.end() - kTraces);
    std::copy(m_millimetres.begin() + 1, m_millimetres.end(), m_millimetres.begin());
    m_millimetres.back() = millimetres ? 1 : 0;
    // Stops rising at 100, once all the start zeros have rolled out.
    m_stored = std::min(m_stored + 1, kPoints);
}

bool RollBuffer::convertTo(bool millimetres, double mmPerPixel)
{
    // Zero, negative, infinite and not-a-number factors are rejected, since dividing by them would
    // corrupt every pixel point.
    if (!std::isfinite(mmPerPixel) || mmPerPixel <= 0.0)
        return false;
    const uint8_t unit = millimetres ? 1 : 0;
    for (int p = 0; p < kPoints; ++p) {
        uint8_t& stored = m_millimetres[static_cast<std::size_t>(p)];
        // Points already in the target unit are skipped, so a repeated call changes nothing. The
        // zero start points are flagged as pixels, so they are converted too and stay zero.
        // Example with 0.01 mm per pixel: a pixel value of 500 becomes 5.0 mm.
        if (stored == unit)
            continue;
        for (int t = 0; t < kTraces; ++t) {
            double& v = m_values[static_cast<std::size_t>(p * kTraces + t)];
            v = millimetres ? v * mmPerPixel : v / mmPerPixel;
        }
        stored = unit;
    }
    return true;
}

std::array<int, 2> auxiliaryTraces(const MeasurementValues& frame, uint16_t analogOutMode, int pixelCount)
{
    const int m = frame.MValue;
    switch (analogOutMode) {
    case 0:
        return {m, m};
    case 1:
        return {m, frame.Aux1};
    case 2:
        // Aux 2 at the last pixel is drawn at pixel 1 instead.
        return {frame.Aux2 == pixelCount - 1 ? 1 : static_cast<int>(frame.Aux2), m};
    case 3:
        return {frame.Aux2, frame.Aux1};
    default:
        return {pixelCount - 1, 1};
    }
}

RollGraphView rollGraphView(const MeasurementValues& frame, const ParameterRecord& record,
                            const hardware::ModelValues& model, const calibration::CalibrationRecord& calibration,
                            const RollGraphInputs& in)
{
    RollGraphView v;
    const int pixelCount = in.pixelCount;
    const int mValue = frame.MValue;

    const std::array<int, 2> aux = auxiliaryTraces(frame, record[kAnalogOutMode], pixelCount);
    const int s = setpointOf(frame, record, in.setpointPixel, pixelCount);

    int upper = 0;
    int lower = 0;
    int ymin = 0;
    int ymax = 0;
    const uint16_t hwMode = record[kHardwareMode];
    // Hardware modes 1 and 3 take one symmetric tolerance from the frame; the other modes use the
    // record's separate upper and lower tolerances.
    if (hwMode == 1 || hwMode == 3) {
        const int t = frame.SensorTolerance;
        v.upperToleranceMm = calibration.pixelsToMm(t);
        v.lowerToleranceMm = v.upperToleranceMm;
        upper = s + t;
        lower = s - t;
        // Example: S = 3000 with tolerance 25 gives the band 2975 … 3025 and the window 2960 …
        // 3040. An M-VALUE of 3100 lies above that window, so ymax becomes 3160. With tolerance 50
        // the window is 2900 … 3100 and the margin is 100.
        const int margin = t < 40 ? 60 : 100;
        ymin = t < 40 ? s - 40 : s - 2 * t;
        ymax = t < 40 ? s + 40 : s + 2 * t;
        if (ymax < mValue)
            ymax = mValue + margin;
        if (ymin > mValue)
            ymin = mValue - margin;
    } else {
        const int tolUp = record[kUpperTolerance];
        const int tolLo = record[kLowerTolerance];
        v.upperToleranceMm = calibration.pixelsToMm(tolUp);
        v.lowerToleranceMm = calibration.pixelsToMm(tolLo);
        upper = s + tolUp;
        lower = s - tolLo;
        if (tolLo < 40) {
            ymin = s - 40;
            if (ymin > mValue)
                ymin = mValue - 60;
        } else {
            ymin = s - 2 * tolLo;
            if (ymin > mValue)
                ymin = mValue - 100;
        }
        if (tolUp < 40) {
            ymax = s + 40;
            if (ymax < mValue)
                ymax = mValue + 60;
        } else {
            ymax = s + 2 * tolUp;
            if (ymax < mValue)
                ymax = mValue + 100;
        }
    }

    // The band and window are held inside pixels 1 … PixelCount - 1 after the margins are added,
    // so these limits can cut a margin back. S, M-VALUE and the auxiliary traces are not clamped.
    upper = std::min(upper, pixelCount - 1);
    lower = std::max(lower, 1);
    ymax = std::min(ymax, pixelCount - 1);
    ymin = std::max(ymin, 1);
    v.upper = upper;
    v.lower = lower;
    v.S = s;
    v.zoomMinPixel = ymin;
    v.zoomMaxPixel = ymax;

    const RollBuffer::Point pixels = {static_cast<double>(upper),  static_cast<double>(lower),
                                      static_cast<double>(s),      static_cast<double>(mValue),
                                      static_cast<double>(aux[0]), static_cast<double>(aux[1])};
    if (!in.millimetreMode) {
        v.point = pixels;
        v.yPrecision = 0;
        v.yAxisName = "Measurement-Value [pixel]";
        v.fullScale = pixelCount;
        v.zoomWindow = {static_cast<double>(ymin), static_cast<double>(ymax)};
    } else {
        // The chart is scaled by the model's millimetres per pixel, whereas the tolerance readouts
        // above use the calibration record, so the two can differ.
        const double k = model.MmPerPixel;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            v.point[i] = pixels[i] * k;
        v.yPrecision = model.MmDecimals;
        v.yAxisName = "Measurement-Value [mm]";
        v.fullScale = std::ceil(model.RangeMm);
        const double top = ymax * k;
        // In Measure-Mode 1 the top of the zoom window is rounded up to a whole millimetre.
        v.zoomWindow = {ymin * k, record[kMeasureMode] == 1 ? std::ceil(top) : top};
    }
    v.yAxis = in.zoom ? v.zoomWindow : AxisRange{0.0, v.fullScale};
    return v;
}

RollGraphView UpdateRollGraph(RollBuffer& buffer, const MeasurementValues& frame, const ParameterRecord& record,
                              const hardware::ModelValues& model, const calibration::CalibrationRecord& calibration,
                              const RollGraphInputs& in)
{
    const RollGraphView v = rollGraphView(frame, record, model, calibration, in);
    // The unit flag comes from the same `millimetreMode` that scaled `v.point`, which keeps
    // `convertTo` consistent with the stored values.
    buffer.push(v.point, in.millimetreMode);
    return v;
}

} // namespace kvox::measure
