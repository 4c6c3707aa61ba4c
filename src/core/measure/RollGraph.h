#pragma once
// The roll graph (strip chart of the last 100 measurements, six traces): its history
// `RollBuffer` and the per-frame computation `UpdateRollGraph`.
//
// Contract:
// - `RollBuffer` holds 100 points x 6 traces = 600 doubles, interleaved point by point (trace 1 …
//   trace 6 of the oldest point first, the newest point at 594 … 599). It starts at zero and is
//   never cleared: a new RUN continues the old history, and points keep the unit they were
//   stored in (pixels or millimetres) until they roll out, unless `convertTo` puts the whole
//   history into one unit (the program does so when the unit changes while RUN is stopped).
// - `UpdateRollGraph` shifts the history by one point, stores the new point and returns what the
//   chart and the two tolerance displays show. No allocation, no I/O; user-interface thread.
// - Traces: 1 upper limit, 2 lower limit, 3 set-point S, 4 M-VALUE, 5 and 6 auxiliary traces
//   chosen by "Analog-Out-Mode".

#include "calibration/CalibrationRecord.h"
#include "hardware/ModelCatalogue.h"
#include "measure/DisplayTypes.h"
#include "measure/MeasurementValues.h"
#include "measure/ParameterRecord.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kvox::measure {

class RollBuffer {
public:
    static constexpr int kTraces = 6;
    static constexpr int kPoints = 100;
    static constexpr int kSize = kTraces * kPoints; // 600
    /// Points per screen of the chart: with 600 values plotted the chart shows the last 100.
    static constexpr int kPointsPerScreen = 101;

    using Point = std::array<double, kTraces>;

    /// Drops the oldest point (shift by six toward index 0) and stores `point` at 594 … 599;
    /// `millimetres` records the unit the point was stored in.
    void push(const Point& point, bool millimetres = false);
    /// Puts the whole history into millimetres (true) or pixels (false): a point stored in
    /// the other unit is multiplied by `mmPerPixel` (to millimetres) or divided by it (to
    /// pixels), the factor new points are stored with, so that old and new points agree.
    /// False, and nothing changed, when `mmPerPixel` is not a finite number above 0.
    bool convertTo(bool millimetres, double mmPerPixel);
    /// All 600 values, oldest point first; plot from index 0, no skip.
    std::span<const double, kSize> values() const { return m_values; }
    /// Value of `trace` (0 … 5) of `point` (0 oldest … 99 newest).
    double at(int point, int trace) const { return m_values[static_cast<std::size_t>(point * kTraces + trace)]; }
    /// True when `point` (0 oldest … 99 newest) was stored in millimetres, false for pixels
    /// (and for the zero points of the start).
    bool inMillimetres(int point) const { return m_millimetres[static_cast<std::size_t>(point)] != 0; }
    /// Points stored since the start, at most kPoints: the newest `storedPoints()` points hold
    /// measurements, the older ones the start values (zero).
    int storedPoints() const { return m_stored; }

private:
    std::array<double, kSize> m_values{};
    std::array<uint8_t, kPoints> m_millimetres{};
    int m_stored = 0;
};

/// Values besides the frame, the record, the model values and the calibration record.
struct RollGraphInputs {
    int pixelCount = 6144;       ///< `PixelCount`
    int16_t setpointPixel = 0;   ///< `SetpointPixel`
    bool millimetreMode = false; ///< `MillimetreMode`
    bool zoom = false;           ///< the zoom toggle
};

/// Auxiliary traces 5 and 6 (pixels) by "Analog-Out-Mode":
/// 0: M-VALUE, M-VALUE; 1: M-VALUE, aux 1; 2: aux 2 (1 when aux 2 is PixelCount - 1), M-VALUE;
/// 3: aux 2, aux 1; any other: PixelCount - 1, 1.
std::array<int, 2> auxiliaryTraces(const MeasurementValues& frame, uint16_t analogOutMode, int pixelCount);

struct RollGraphView {
    // Main panel tolerance displays (millimetres, calibration slope).
    double upperToleranceMm = 0.0;
    double lowerToleranceMm = 0.0;

    // Working values in pixels (after the limits).
    int upper = 0;
    int lower = 0;
    int S = 0;
    int zoomMinPixel = 0;
    int zoomMaxPixel = 0;

    RollBuffer::Point point{}; ///< the point just stored, in the chart's unit
    int pointsPerScreen = RollBuffer::kPointsPerScreen;
    int16_t yPrecision = 0;     ///< y-axis decimals: 0, or `MmDecimals` in millimetres
    std::string_view yAxisName; ///< "Measurement-Value [pixel]" or "Measurement-Value [mm]"
    double fullScale = 0.0;     ///< PixelCount, or RangeMm rounded up
    AxisRange zoomWindow;       ///< ymin … ymax in the chart's unit
    AxisRange yAxis;            ///< left y axis: 0 … full scale, or the zoom window
};

/// What the chart and the tolerance displays show for `frame`, without storing a point (the
/// axis, its name and precision after a change of unit, for instance).
RollGraphView rollGraphView(const MeasurementValues& frame, const ParameterRecord& record,
                            const hardware::ModelValues& model, const calibration::CalibrationRecord& calibration,
                            const RollGraphInputs& inputs);

/// One frame: computes the new point and the axis, pushes the point into `buffer`.
RollGraphView UpdateRollGraph(RollBuffer& buffer, const MeasurementValues& frame, const ParameterRecord& record,
                              const hardware::ModelValues& model, const calibration::CalibrationRecord& calibration,
                              const RollGraphInputs& inputs);

} // namespace kvox::measure
