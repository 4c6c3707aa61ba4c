#pragma once
// The tables of the video display and the pure arithmetic on them: the fixed threshold line,
// the preview curves, the two-level ("raw") image of the profile, and which threshold table
// and which x table a redraw uses.
//
// Contract:
// - A video table has 256 unsigned 16-bit samples (sample 0 first), the amplitude running from
//   0 to `VideoFullScale`.
// - Per-cent products are computed in 32 bits and truncated; a quotient above 65535 (possible
//   only with out-of-range per-cent values) is held at 65535 instead of wrapping.
// - Nothing here allocates, performs I/O or touches widgets. Single-threaded value types.

#include "hardware/ModelCatalogue.h"

#include <array>
#include <cstdint>

namespace kvox::measure {

inline constexpr int kVideoPoints = hardware::kVideoSamples; // 256

using VideoTable = std::array<uint16_t, kVideoPoints>;

/// The threshold table a redraw or the binarisation uses.
enum class ThresholdTable : uint8_t {
    FixedLine,   ///< `FixedThresholdLine`: flat line at `VideoFullScale` x "Video-Thd-Fix" / 100
    SensorCurve, ///< `SensorThresholdCurve`: the curve last read from the sensor
    ActiveCurve, ///< `ActiveThresholdCurve`: the AUTO threshold in force
    PreviewCurve ///< `PreviewThresholdCurve`: the AUTO threshold drawn in the raw view
};

/// The moments at which the video graph is redrawn or the profile binarised; they differ in the
/// threshold table they take.
enum class VideoOccasion : uint8_t {
    LoopBinarise,      ///< VIDEO loop, raw toggle on: threshold of the two-level image
    LoopDraw,          ///< VIDEO loop: the curve drawn beside the profile
    ShowParameters,    ///< a parameter set was shown
    MillimetreSwitch,  ///< the mm/pixel switch changed while idle
    ThresholdModeRing, ///< the threshold-mode ring changed
};

/// Threshold table for an occasion. `thresholdMode` is "Video-Thd-Mode" or the threshold-mode
/// ring (0 FIXED, any other value AUTO); `rawView` is the raw (binary-view) toggle.
///   FIXED: always `FixedLine`.
///   AUTO:  LoopBinarise -> ActiveCurve; LoopDraw -> PreviewCurve with the raw view, else
///          SensorCurve; ShowParameters -> ActiveCurve; MillimetreSwitch -> SensorCurve;
///          ThresholdModeRing -> PreviewCurve with the raw view, else ActiveCurve.
ThresholdTable thresholdTableFor(VideoOccasion occasion, uint16_t thresholdMode, bool rawView);

/// Value of every point of the fixed threshold line: fullScale x percent / 100, truncated,
/// held at 65535. Also the flat preview line (with "Video-Thd-Auto").
uint16_t fixedThresholdValue(uint16_t videoFullScale, uint16_t percent);
/// `FixedThresholdLine`: 256 points of `fixedThresholdValue`.
VideoTable FixedThresholdLine(uint16_t videoFullScale, uint16_t percent);
/// Preview curve while the threshold slider moves in AUTO mode: signal[i] x percent / 100,
/// truncated, held at 65535.
VideoTable previewFromSignal(const VideoTable& signal, uint16_t percent);

/// Two-level image: each sample becomes fullScale - 1 when it is greater than threshold[i],
/// else 0 (a sample equal to its threshold gives 0). A full scale of 0 gives 0 everywhere
/// instead of wrapping to 65535.
VideoTable binariseVideo(const VideoTable& signal, const VideoTable& threshold, uint16_t videoFullScale);

/// The x table in use: `VideoXMm` in millimetre mode, `VideoXPixel` otherwise.
const hardware::VideoXTable& videoXTable(const hardware::ModelValues& model, bool millimetreMode);

/// The video tables kept for the whole run, with the transitions that other operations apply.
///
/// `VideoSignal` and `SensorThresholdCurve` are filled by the video read (order 9) of the sensor
/// link into its own data areas; a program binds them here with the two-argument constructor so
/// that there is one copy of each, the one the read fills. Default-constructed tables use
/// storage of their own (unit tests). The object is bound for life: not copyable.
struct VideoTables {
    VideoTables();
    VideoTables(VideoTable& videoSignal, VideoTable& sensorThresholdCurve);
    VideoTables(const VideoTables&) = delete;
    VideoTables& operator=(const VideoTables&) = delete;

private:
    VideoTable m_ownSignal{};
    VideoTable m_ownSensorCurve{};

public:
    VideoTable& VideoSignal;          ///< last video frame (or its two-level image)
    VideoTable& SensorThresholdCurve; ///< the sensor's stored threshold curve as last read
    VideoTable FixedThresholdLine{};
    VideoTable ActiveThresholdCurve{};
    VideoTable PreviewThresholdCurve{};

    const VideoTable& table(ThresholdTable which) const;

    /// Start-up: fixed line and active curve both at fullScale x "Video-Thd-Fix" / 100.
    void setStartValues(uint16_t videoFullScale, uint16_t thdFixPercent);
    /// After a successful threshold-curve read: active := sensor, then preview := active.
    void takeSensorCurve();
    /// Raw toggle switched on: fixed line from "Video-Thd-Fix", preview flat from "Video-Thd-Auto".
    void rawToggleOn(uint16_t videoFullScale, uint16_t thdFixPercent, uint16_t thdAutoPercent);

    /// One frame of the VIDEO loop after `VideoSignal` was filled: with the raw view on, the
    /// signal is replaced by its two-level image (fixed line in FIXED mode, active curve in AUTO).
    /// Returns the threshold table to draw beside it.
    ThresholdTable prepareLoopFrame(uint16_t thresholdMode, bool rawView, uint16_t videoFullScale);
};

} // namespace kvox::measure
