#pragma once
// The parameter file: one parameter set and the calibration data, as an INI file with
// the sections "PARAMETER" and "CALIBDATA" (line format in IniFile.h). All values are
// decimal integers.
//
//     [PARAMETER]
//     Power = 500                       the 27 fields of ParameterRecord in record
//     ...                               order under their keys (kParameterFields);
//     um-Setpoint = -5                  16-bit fields as 0..65535, um-Setpoint signed
//     [CALIBDATA]
//     HW-TYPE: = 800050                 signed 32-bit
//     SER-NO: = 1234                    unsigned 16-bit
//     XF-DIVISOR: = 1                   unsigned 16-bit
//     XF-SIZE:  = 2048                  key "XF-SIZE: " with its trailing blank
//     UM-OFFSET: = 0                    signed 32-bit
//     UMSLOPE_x16384 = 16384            signed 32-bit
//     UM-RANGE: = 50000                 signed 32-bit
//
// Reading: each key that is found with a usable integer (signed 32-bit range) is
// stored; 16-bit fields keep the low 16 bits of it (70000 gives 4464, -1 gives 65535).
// Missing, misspelt or unusable keys leave their field unchanged. No range check is
// made here; showing the record applies the checks on receipt. HW-SUBTYPE and the
// reserved bytes of the calibration record have no key and are never touched.

#include "calibration/CalibrationRecord.h"
#include "files/FileResult.h"
#include "files/IniFile.h"
#include "measure/ParameterRecord.h"

#include <array>
#include <string_view>

namespace kvox::files {

inline constexpr const char* kParameterFileName = "K-VOX-DXpara.ini"; ///< proposed name
inline constexpr const char* kParameterSection = "PARAMETER";
inline constexpr const char* kCalibrationSection = "CALIBDATA";

struct CalibrationField {
    std::string_view key;
    bool isSigned32; ///< else unsigned 16-bit
};

/// The seven keys of "CALIBDATA" in written order.
extern const std::array<CalibrationField, 7> kCalibrationFields;

/// Value of field `i` of `kCalibrationFields`.
int64_t calibrationFieldValue(const calibration::CalibrationRecord& record, std::size_t i);
/// Stores `value` into field `i` (16-bit fields keep the low 16 bits).
void setCalibrationFieldValue(calibration::CalibrationRecord& record, std::size_t i, int64_t value);

/// Puts both sections into `ini`.
void putParameterSections(IniFile& ini, const measure::ParameterRecord& record,
                          const calibration::CalibrationRecord& calibration);
/// Takes both sections from `ini`; returns the number of keys stored (0 .. 34).
int getParameterSections(const IniFile& ini, measure::ParameterRecord& record,
                         calibration::CalibrationRecord& calibration);

/// Writes the file, replacing an existing one. Status "Parameter saved to file!" or,
/// when it was not written completely, "Parameter saving to file failed!" (an old
/// file then stays as it was).
FileResult saveParameterFile(const QString& path, const measure::ParameterRecord& record,
                             const calibration::CalibrationRecord& calibration);

struct ParameterLoadResult : FileResult {
    int keysFound = 0;
};

/// Reads the file into both records. Status "Parameter read from file!" when it was
/// read and at least one key was stored; "Parameter not read from file!" when it
/// could not be read or holds none of the 34 keys (both records then unchanged).
ParameterLoadResult loadParameterFile(measure::ParameterRecord& record, calibration::CalibrationRecord& calibration,
                                      const QString& path);

} // namespace kvox::files
