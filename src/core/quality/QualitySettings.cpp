/*
 * Writes the QUALITY section of an IniFile from a QualitySettings and reads it back. The four
 * integer keys are driven by the kCounts table, which pairs each key name with a pointer to its
 * member and an inclusive range, so writing, reading and range checks follow one list.
 * putQualitySettings writes every key. readQualitySettings collects every fault first and stages
 * the values in locals. It assigns to the caller's struct only when no fault was found, so a
 * faulty section leaves every field as it was.
 */
#include "quality/QualitySettings.h"

#include <cmath>
#include <iterator>

namespace kvox::quality {

namespace {

const QString kSection = QString::fromLatin1(kQualitySection);
const QString kValue = QStringLiteral("Value");
const QString kSensorTolerance = QStringLiteral("Sensor tolerance");
const QString kLsl = QStringLiteral("LSL");
const QString kUsl = QStringLiteral("USL");

// One integer key: its name in the file, the QualitySettings member it fills (a pointer to
// member), and the inclusive bounds checked on reading.
struct CountKey {
    const char* key;
    int QualitySettings::*field;
    int min, max;
};
const CountKey kCounts[] = {
    {"Alarm delay", &QualitySettings::AlarmDelay, 1, kMaxAlarmDelay},
    {"Last N", &QualitySettings::LastN, 0, kMaxLastN},
    {"Subgroup", &QualitySettings::Subgroup, 1, 10},
    {"Period ms", &QualitySettings::PeriodMs, 0, kMaxPeriodMs},
};

// Produces, for example, "[QUALITY] Subgroup = 12: not a whole number from 1 to 10", quoting the
// raw text from the file.
QString faultLine(const QString& key, const QString& raw, const QString& why)
{
    return QStringLiteral("[%1] %2 = %3: %4").arg(kSection, key, raw, why);
}

/// A 0/1 key: its value when found and usable, `fallback` when missing.
std::optional<int> readSwitch(const files::IniFile& ini, const QString& key, int fallback, QStringList& faults)
{
    const auto raw = ini.getRaw(kSection, key);
    // A missing key is no fault and gives the fallback.
    if (!raw)
        return fallback;
    const auto v = ini.getInt(kSection, key);
    // A present key that does not parse as an integer, or parses to anything but 0 or 1 (such as
    // "2"), is a fault and yields nullopt.
    if (v && (*v == 0 || *v == 1))
        return *v;
    faults << faultLine(key, *raw, QStringLiteral("not 0 or 1"));
    return std::nullopt;
}

std::optional<double> readLimit(const files::IniFile& ini, const QString& key, bool needed, QStringList& faults)
{
    const auto raw = ini.getRaw(kSection, key);
    if (!raw) {
        // A missing limit is a fault only when the caller needs it. Otherwise it is simply absent.
        if (needed)
            faults << QStringLiteral("[%1] %2: missing").arg(kSection, key);
        return std::nullopt;
    }
    const auto v = ini.getDouble(kSection, key);
    if (!v) {
        faults << faultLine(key, *raw, QStringLiteral("not a number"));
        return std::nullopt;
    }
    // The bound is printed with 10 significant digits, so the message reads "beyond +-10000000"
    // rather than in exponent form.
    if (std::abs(*v) > kMaxLimit) {
        faults << faultLine(key, *raw, QStringLiteral("beyond +-%1").arg(kMaxLimit, 0, 'g', 10));
        return std::nullopt;
    }
    return v;
}

} // namespace

void putQualitySettings(files::IniFile& ini, const QualitySettings& s)
{
    ini.putInt(kSection, kValue, s.Value);
    // The bool is stored as 1 or 0, matching what readSwitch accepts.
    ini.putInt(kSection, kSensorTolerance, s.SensorTolerance ? 1 : 0);
    ini.putDouble(kSection, kLsl, s.Lsl);
    ini.putDouble(kSection, kUsl, s.Usl);
    for (const CountKey& c : kCounts)
        ini.putInt(kSection, QString::fromLatin1(c.key), s.*c.field);
}

QStringList readQualitySettings(const files::IniFile& ini, QualitySettings& settings)
{
    QStringList faults;
    // Without the section the settings stay untouched and no fault is reported.
    if (!ini.hasSection(kSection))
        return faults;
    // A default-constructed struct supplies the fallback for every missing key.
    const QualitySettings defaults;
    const auto value = readSwitch(ini, kValue, defaults.Value, faults);
    const auto sensor = readSwitch(ini, kSensorTolerance, defaults.SensorTolerance ? 1 : 0, faults);
    // Own limits are demanded only when the switch was read cleanly as 0. A faulty switch yields
    // nullopt and already blocks the whole section through its own fault.
    const bool ownLimits = sensor && *sensor == 0;
    // The presence of either limit makes both required, so a file with only LSL reports USL as
    // missing.
    const bool anyLimit = ini.getRaw(kSection, kLsl) || ini.getRaw(kSection, kUsl);
    const auto lsl = readLimit(ini, kLsl, ownLimits || anyLimit, faults);
    const auto usl = readLimit(ini, kUsl, ownLimits || anyLimit, faults);
    // The order of the limits is checked only when they are in force; !(lsl < usl) also rejects
    // equal limits. With the sensor's band selected, inverted limits are stored as read.
    if (ownLimits && lsl && usl && !(*lsl < *usl))
        faults << QStringLiteral("[%1] LSL = %2, USL = %3: LSL not below USL")
                      .arg(kSection, *ini.getRaw(kSection, kLsl), *ini.getRaw(kSection, kUsl));
    // The counts are staged here so that no member is written before every fault is known.
    int counts[std::size(kCounts)];
    for (std::size_t i = 0; i < std::size(kCounts); ++i) {
        const CountKey& c = kCounts[i];
        const QString key = QString::fromLatin1(c.key);
        counts[i] = defaults.*c.field;
        const auto raw = ini.getRaw(kSection, key);
        if (!raw)
            continue;
        const auto v = ini.getInt(kSection, key);
        if (v && *v >= c.min && *v <= c.max)
            counts[i] = *v;
        else
            faults << faultLine(key, *raw, QStringLiteral("not a whole number from %1 to %2").arg(c.min).arg(c.max));
    }
    // Any fault returns before any member is assigned.
    if (!faults.isEmpty())
        return faults;
    for (std::size_t i = 0; i < std::size(kCounts); ++i)
        settings.*kCounts[i].field = counts[i];
    // Both switches hold values here, because each nullopt from readSwitch added a fault and
    // returned above.
    settings.Value = *value;
    settings.SensorTolerance = *sensor == 1;
    // When neither limit key exists, the previous Lsl and Usl are kept.
    if (lsl && usl) {
        settings.Lsl = *lsl;
        settings.Usl = *usl;
    }
    return faults;
}

} // namespace kvox::quality
