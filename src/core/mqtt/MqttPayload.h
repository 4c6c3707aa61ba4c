#pragma once
// Topics and payloads of the publisher, pure functions (no I/O).
//
// Topics: PREFIX/SERIAL/status, /meta, /measurement, /event (SERIAL: the sensor's serial
// number in decimal).
//
// Numbers are written by this code itself, never through the C library's locale: a
// real always has a decimal point ("12.345", "0.0"), whatever the user's locale.
//
// measurement, JSON (one message per batch):
//   {"serial":"1234","first_seq":17,"count":2,"samples":[
//     {"seq":17,"time":"2026-12-16T19:30:00.123Z","e_left":100,"e_right":200,"m_value":100,
//      "teach_value":150,"m_val_um":793750,"um_value_2":0,"edges":2,"side_a":0,"side_b":0,
//      "aux_1":0,"aux_2":0,"input_state":0,"reserved":0,"trigger_pix":0,"period":1000,
//      "dirt_state":0,"sensor_tolerance":0,"value_um":793750,"value_mm":793.750},...]}
//   The frame's 17 fields in frame order, then the micrometre value the program shows
//   (M-VAL[um] with "Measure-Mode" 1, else the second micrometre value) as integer
//   micrometres and as millimetres with three decimals.
// measurement, InfluxDB line protocol (one line per sample, LF-separated):
//   kvoxdx,serial=1234 seq=17i,e_left=100i,...,value_um=793750i,value_mm=793.750 <ns since epoch>
// meta (retained):
//   {"serial":"1234","time":"...","model_code":800050,"model_name":"K-VOX-DX-50",
//    "firmware_text":"...","firmware_version":4.10,"pixel_count":6144,
//    "slope_x16384":130048,"slope_um_per_pixel":7.9375000,"offset_um":0}
// event (QoS 1):  {"event":"parameters-sent","time":"...","detail":"RAM"}
//                 {"event":"publisher-connected","time":"...","dropped":12,"dropped_events":0}
// status (retained): online / offline, as plain text.

#include "measure/MeasurementValues.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>
#include <span>
#include <string>

namespace kvox::mqtt {

/// One measurement taken for publishing.
struct Sample {
    uint64_t seq = 0;   ///< counts the samples the publisher was given, from 0
    int64_t timeMs = 0; ///< milliseconds since 1970-01-01 UTC
    measure::MeasurementValues values;
    int32_t valueUm = 0; ///< the micrometre value shown (by "Measure-Mode")
};

/// What the meta topic tells about the sensor.
struct SensorMeta {
    QString serial;
    int32_t modelCode = 0;
    QString modelName;
    QString firmwareText;
    int16_t firmwareVersion = 0; ///< version x 100
    int16_t pixelCount = 0;
    int32_t slopeX16384 = 16384;
    int32_t offsetUm = 0;
    QString name{}; ///< the sensor's own name; empty when it has none
    /// Tolerance limits of the shown value in micrometres, when set.
    std::optional<int32_t> lowerSpecUm{};
    std::optional<int32_t> upperSpecUm{};
    bool operator==(const SensorMeta&) const = default;
};

/// A line of the event topic.
struct Event {
    QString name; ///< "parameters-sent", "calibration-written", "recording-started", ...
    int64_t timeMs = 0;
    QString detail;                          ///< empty: not written
    std::optional<uint64_t> dropped{};       ///< samples dropped while the broker was away
    std::optional<uint64_t> droppedEvents{}; ///< events dropped while the broker was away
    /// Further fields after "detail", in order: JSON numbers in the shortest form that reads
    /// back the same (a point, never a comma), null when absent.
    std::vector<std::pair<std::string, std::optional<double>>> numbers{};
};

enum class Leaf : uint8_t { Status, Meta, Measurement, Event };
QString topicFor(const QString& prefix, const QString& serial, Leaf leaf);

/// "2026-12-16T19:30:00.123Z".
std::string isoTimeUtc(int64_t timeMs);
/// A real with exactly `decimals` decimals (at least 1) and a point, never a comma.
std::string formatReal(double value, int decimals);
/// JSON string literal with quotes and escapes.
std::string jsonString(const QString& text);

QByteArray measurementJson(const QString& serial, std::span<const Sample> samples);
QByteArray measurementInflux(const QString& serial, std::span<const Sample> samples);
QByteArray metaJson(const SensorMeta& meta, int64_t timeMs);
QByteArray eventJson(const Event& event);

/// The JSON key of each of the 17 frame fields, in frame order.
const std::array<std::string_view, 17>& fieldKeys();

} // namespace kvox::mqtt
