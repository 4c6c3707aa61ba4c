#pragma once
// The QUALITY page's tolerance limits as the settings file keeps them, in a section of its
// own that older readers of the file skip:
//     [QUALITY]
//     Value = <0 M-VALUE [pixel], 1 M-VAL [um]>    the unit of the limits below
//     Sensor tolerance = <1 the sensor's tolerance band, 0 the limits LSL and USL>
//     LSL = <number>                               decimal point whatever the locale
//     USL = <number>
//     Alarm delay = <1 .. 1000>                    points in a row (ALARM DELAY)
//     Last N = <0 .. 1000000>                      the window, 0 = all (LAST N)
//     Subgroup = <1 .. 10>                         (SUBGROUP)
//     Period ms = <0 .. 3600000>                   the page's sampling period, 0 = every sample
// The section is written only when it differs from the defaults (pixel, the sensor's band,
// 0 and 0, delay 1, last 500, subgroup 1, period 0), so that the file of a user who never
// sets them keeps its other sections alone. A key missing keeps its default (older files).
//
// Reading takes the section whole or not at all: a value that is not 0 or 1, a limit that
// is not a plain decimal number within +-kMaxLimit, one limit without the other, or with
// "Sensor tolerance = 0" limits missing or with LSL not below USL, a count that is not a
// whole number in its range, leave every field as it was (the sensor's band stays in force)
// and each fault is reported as one line. A missing section is no fault. Pure functions.

#include "files/IniFile.h"

#include <QStringList>

namespace kvox::quality {

inline constexpr const char* kQualitySection = "QUALITY";
/// The largest magnitude of a limit the page accepts.
inline constexpr double kMaxLimit = 1e7;
inline constexpr int kMaxAlarmDelay = 1000;
inline constexpr int kMaxLastN = 1000000;
inline constexpr int kMaxPeriodMs = 3600000;

struct QualitySettings {
    int Value = 0;               ///< 0 M-VALUE [pixel], 1 M-VAL [um]
    bool SensorTolerance = true; ///< the sensor's tolerance band rather than Lsl/Usl
    double Lsl = 0.0;
    double Usl = 0.0;
    int AlarmDelay = 1;  ///< ALARM DELAY, points in a row
    int LastN = 500;     ///< LAST N, 0 = everything since RESET STATISTICS
    int Subgroup = 1;    ///< SUBGROUP, 1 = individuals
    int PeriodMs = 0;    ///< the page's sampling period, 0 = every sample

    bool operator==(const QualitySettings&) const = default;
};

void putQualitySettings(files::IniFile& ini, const QualitySettings& settings);
/// Applies the section as above; returns one line per fault ("[QUALITY] LSL = 1,5: not a
/// number"), empty when the section was taken or is missing.
QStringList readQualitySettings(const files::IniFile& ini, QualitySettings& settings);

} // namespace kvox::quality
