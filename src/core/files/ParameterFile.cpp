/*
 * Turns one parameter record and one calibration record into two INI sections and back, with one
 * decimal integer key per field, taking each key and its signedness from the field tables. Saving
 * fills a fresh IniFile through putParameterSections and writes it out. Loading reads the file and
 * first runs outOfRangeKeys over both sections. Only when no key is rejected does
 * getParameterSections store the values, so a bad number leaves both records as they were. The
 * count of stored keys tells a usable file from one with no known key.
 */
#include "files/ParameterFile.h"

#include <QRegularExpression>

namespace kvox::files {

using calibration::calibrationFieldValue;
using calibration::CalibrationRecord;
using calibration::kCalibrationFields;
using calibration::setCalibrationFieldValue;
using measure::kParameterFields;
using measure::ParameterRecord;

namespace {

QString keyText(std::string_view key)
{
    // The size is passed explicitly because the data of a string_view need not end in a null
    // character.
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

/// "key=value" when the key holds a number that its field cannot take: outside 0 … 65535
/// for a 16-bit field, outside the signed 32-bit range for any field.
void checkRange(const IniFile& ini, const QString& section, const QString& key, bool isSigned32, QStringList& bad)
{
    const std::optional<QString> raw = ini.getRaw(section, key);
    if (!raw)
        return;
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    if (!integer.match(*raw).hasMatch())
        return; // not a number: unusable, the field keeps its value
    const std::optional<int32_t> value = ini.getInt(section, key);
    // A digit string that getInt cannot turn into an int32_t counts as bad too. A 16-bit field
    // given 70000 fails because 70000 > 0xFFFF.
    if (!value || (!isSigned32 && (*value < 0 || *value > 0xFFFF)))
        bad << key.trimmed() + u'=' + *raw;
}

} // namespace

void putParameterSections(IniFile& ini, const ParameterRecord& record, const CalibrationRecord& calibration)
{
    const QString parameter = QString::fromLatin1(kParameterSection);
    for (std::size_t i = 0; i < kParameterFields.size(); ++i)
        ini.putInt(parameter, keyText(kParameterFields[i].key), record.fieldValue(i));
    const QString calib = QString::fromLatin1(kCalibrationSection);
    for (std::size_t i = 0; i < kCalibrationFields.size(); ++i)
        ini.putInt(calib, keyText(kCalibrationFields[i].key), calibrationFieldValue(calibration, i));
}

int getParameterSections(const IniFile& ini, ParameterRecord& record, CalibrationRecord& calibration)
{
    int found = 0;
    const QString parameter = QString::fromLatin1(kParameterSection);
    for (std::size_t i = 0; i < kParameterFields.size(); ++i) {
        if (const auto v = ini.getInt(parameter, keyText(kParameterFields[i].key))) {
            // setFieldValue keeps the low 16 bits of the 16-bit words.
            record.setFieldValue(i, *v);
            // Only keys actually stored are counted, so 0 means neither section gave a usable
            // integer.
            ++found;
        }
    }
    const QString calib = QString::fromLatin1(kCalibrationSection);
    for (std::size_t i = 0; i < kCalibrationFields.size(); ++i) {
        if (const auto v = ini.getInt(calib, keyText(kCalibrationFields[i].key))) {
            setCalibrationFieldValue(calibration, i, *v);
            ++found;
        }
    }
    return found;
}

QStringList outOfRangeKeys(const IniFile& ini)
{
    QStringList bad;
    const QString parameter = QString::fromLatin1(kParameterSection);
    // The parameter section is checked before the calibration section, each in table order, which
    // fixes the order of the "key=value" list.
    for (const auto& field : kParameterFields)
        checkRange(ini, parameter, keyText(field.key), field.isSigned32, bad);
    const QString calib = QString::fromLatin1(kCalibrationSection);
    for (const auto& field : kCalibrationFields)
        checkRange(ini, calib, keyText(field.key), field.isSigned32, bad);
    return bad;
}

FileResult saveParameterFile(const QString& path, const ParameterRecord& record, const CalibrationRecord& calibration)
{
    // A new IniFile holds only these two sections, so the written file contains nothing else.
    IniFile ini;
    putParameterSections(ini, record, calibration);
    FileResult result;
    result.ok = ini.writeToFile(path, &result.detail);
    result.statusText =
        result.ok ? QStringLiteral("Parameter saved to file!") : QStringLiteral("Parameter saving to file failed!");
    return result;
}

ParameterLoadResult loadParameterFile(ParameterRecord& record, CalibrationRecord& calibration, const QString& path)
{
    ParameterLoadResult result;
    // The failure status is set first so that every early return reports it. Only the full success
    // path overwrites it.
    result.statusText = QStringLiteral("Parameter not read from file!");
    IniFile ini;
    if (!ini.readFromFile(path, &result.detail))
        return result;
    // A value that does not fit its field refuses the whole file: cut to 16 bits it would
    // reach the sensor as a different value nobody chose.
    result.rejectedKeys = outOfRangeKeys(ini);
    if (!result.rejectedKeys.isEmpty()) {
        // With two bad keys this gives e.g. "value out of range in P.ini: Power=70000 SER-NO:=-1".
        result.detail = QStringLiteral("value out of range in %1: %2").arg(path, result.rejectedKeys.join(u' '));
        return result;
    }
    result.keysFound = getParameterSections(ini, record, calibration);
    if (result.keysFound == 0) {
        result.detail = QStringLiteral("no parameter or calibration key in %1").arg(path);
        return result;
    }
    result.ok = true;
    result.statusText = QStringLiteral("Parameter read from file!");
    return result;
}

} // namespace kvox::files
