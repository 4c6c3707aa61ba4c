#pragma once
// The recorder file's text, byte for byte, and the small rules of the recorder page.
//
// Recorder file (".dat", the Windows code page, CR LF line ends, TAB between fields):
//   Date:<TAB>MM-DD-YYYY
//   Time:<TAB>HH:MM:SS
//   Time-Increment[s]:<TAB><interval>          0.0 when the RS-232 mode ring shows 1
//   Number of Samples:<TAB><samples>           signed 16-bit decimal
//   Offset-Value [<0xB5>m]:<TAB><UM-OFFSET>     signed decimal
//   Slope-Value [<0xB5>m/pixel]:<TAB><slope>    UMSLOPE_x16384 / 16384
//   TIME<TAB><TAB>M-VALUE<TAB>E-LEFT<TAB>E-RIGHT<TAB>EDGES<TAB>M-VAL[um]
// then one row per sample: HH:MM:SS, M-VALUE, E-LEFT, E-RIGHT, EDGES, M-VAL[um].
//
// Interval and slope are written in fixed-point notation with a decimal point (never a
// comma, whatever the locale), as few decimals as the value needs and at least one:
// 1.0, 0.1, 0.0, 1.220703125. A slope is a multiple of 1/16384, so its text is exact.
//
// CSV (the command-line tool's --format csv): UTF-8, RFC 4180 (comma, CR LF, fields with
// a comma, quote or line break quoted), one header line, then per sample an ISO 8601 UTC
// timestamp with milliseconds, the sequence number (1-based) and every field of the
// measurement frame in frame order. A trigger frame carries only the first 20 bytes of a
// frame: the fields it does not carry are left empty.

#include "calibration/CalibrationRecord.h"
#include "measure/MeasurementValues.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

namespace kvox::recorder {

/// The loop stops after this many samples whatever was asked.
inline constexpr uint32_t kMaxSamples = 32000;
/// Bytes of a trigger frame's data that are taken into the measurement frame.
inline constexpr std::size_t kTriggerDataBytes = 20;

/// RS-232 output modes of the sensor ("RS-232-Mode").
enum Rs232Mode : uint16_t { kModeStatic = 0, kModeTriggered = 1, kModeTriggered3Byte = 2, kModeContinuous = 3 };

/// What a recording writes into the header (lines 3 to 6).
struct HeaderValues {
    QDateTime start;        ///< local date and time of the start (lines 1 and 2)
    double interval = 1.0;  ///< seconds, as on the recorder page
    uint16_t samples = 100; ///< number of samples, as on the recorder page
    uint16_t ringMode = 0;  ///< the RS-232 mode ring's value: 1 writes the interval as 0.0
    calibration::CalibrationRecord calibration;
};

/// "MM-DD-YYYY" and "HH:MM:SS" (24 hours), the run-time's date and time texts.
QString dateText(const QDateTime& t);
QString timeText(const QDateTime& t);

/// A number with a decimal point and as few decimals as it needs (at least one, at most
/// `maxDecimals`), independent of the locale.
QByteArray decimalText(double value, int maxDecimals);

/// The seven header lines.
QByteArray datHeader(const HeaderValues& h);
/// One row: the time text, M-VALUE, E-LEFT, E-RIGHT, EDGES, M-VAL[um].
QByteArray datRow(const QString& time, const measure::MeasurementValues& v);

/// The CSV header line.
QByteArray csvHeader();
/// One CSV row; `carriedBytes` is how many bytes of the frame the sample carried (40 for
/// a measurement frame, 20 for a trigger frame).
QByteArray csvRow(const QDateTime& utc, uint64_t sequence, const measure::MeasurementValues& v,
                  std::size_t carriedBytes);
/// The same row, stamped `utcMs` (milliseconds since 1970), appended to `out`.
void appendCsvRow(QByteArray& out, int64_t utcMs, uint64_t sequence, const measure::MeasurementValues& v,
                  std::size_t carriedBytes);

/// Days, hours, minutes and seconds of a recording's duration.
struct Duration {
    uint16_t days = 0, hours = 0, minutes = 0, seconds = 0;
    bool operator==(const Duration&) const = default;
};
/// `ShowRecorderDuration`'s split of a count of seconds (negative counts give zeros).
Duration splitDuration(int32_t seconds);

/// The duration estimate after a change of the number of samples or the interval:
/// samples x interval, fraction dropped; nothing at the inputs' maxima (32000 samples,
/// 3600 s), where the display is left as it is.
std::optional<Duration> durationEstimate(uint16_t samples, double interval);

/// Which recorder controls the RS-232 mode ring leaves enabled.
struct ModeRules {
    bool interval = false; ///< the interval input
    bool start = false;    ///< number of samples, START RECORD, STOP RECORD and the file button
};
ModeRules modeRules(int mode);

} // namespace kvox::recorder
