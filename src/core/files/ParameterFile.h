#pragma once
// The parameter file: one parameter set and the calibration data, as an INI file with
// the sections "PARAMETER" and "CALIBDATA" (line format in IniFile.h). All values are
// decimal integers.
//
//     [PARAMETER]
//     Power = 500                       the 27 fields of ParameterRecord in record
//     ...                               order under their keys (kParameterFields);
//     um-Setpoint = -5                  16-bit fields as 0..65535, um-Setpoint signed
//     [CALIBDATA]                       the seven fields of CalibrationRecord under
//                                       their keys (kCalibrationFields,
//                                       calibration/CalibrationFields.h):
//     HW-TYPE: = 800050                 signed 32-bit
//     SER-NO: = 1234                    unsigned 16-bit
//     XF-DIVISOR: = 1                   unsigned 16-bit
//     XF-SIZE:  = 2048                  key "XF-SIZE: " with its trailing blank
//     UM-OFFSET: = 0                    signed 32-bit
//     UMSLOPE_x16384 = 16384            signed 32-bit
//     UM-RANGE: = 50000                 signed 32-bit
//
// Reading (`loadParameterFile`): a key whose number does not fit its field (a 16-bit
// field outside 0 … 65535, any field outside the signed 32-bit range) refuses the whole
// file: both records stay as they were and the keys are named. Otherwise each key found
// with a usable integer is stored; missing, misspelt or non-numeric keys leave their field
// unchanged. The field checks on receipt are applied when the record is shown, as for a
// GET. HW-SUBTYPE and the reserved bytes of the calibration record have no key and are
// never touched. `getParameterSections` alone makes no range check (16-bit fields keep
// the low 16 bits).

#include "calibration/CalibrationFields.h"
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

/// The keys of both sections in `ini` whose number does not fit the field, as
/// "key=value" (the key without trailing blanks), in written order.
QStringList outOfRangeKeys(const IniFile& ini);

struct ParameterLoadResult : FileResult {
    int keysFound = 0;
    QStringList rejectedKeys; ///< "key=value" of the values that did not fit their field
};

/// Reads the file into both records. Status "Parameter read from file!" when it was
/// read and at least one key was stored; "Parameter not read from file!" when it
/// could not be read, holds none of the 34 keys or a value outside its field's range
/// (`rejectedKeys`, also named in `detail`); both records are then unchanged.
ParameterLoadResult loadParameterFile(measure::ParameterRecord& record, calibration::CalibrationRecord& calibration,
                                      const QString& path);

} // namespace kvox::files
