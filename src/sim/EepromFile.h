#pragma once
// The simulated sensor's EEPROM parameter set kept in a small text file:
//
//   # kvoxdx-sim EEPROM
//   [PARAMETER]
//   Power=500
//   ...              (one line per field, keys as in the parameter file)
//   um-Setpoint=0
//
// `save` writes through a temporary file that replaces the old one only when it is
// complete (QSaveFile), so a crash never leaves half a file. `load` accepts the fields
// in any order; a missing field keeps the value of `fallback`, an unreadable value or an
// unknown key makes the file invalid.

#include "measure/ParameterRecord.h"

#include <QString>
#include <optional>

namespace kvox::sim {

/// Reads the set from `path`. Nothing (and `error` set) when the file cannot be read
/// or holds a malformed line; `exists` tells whether the file was there at all.
std::optional<measure::ParameterRecord> loadEeprom(const QString& path, const measure::ParameterRecord& fallback,
                                                   bool* exists, QString* error);

/// Writes the set to `path` safely. False (and `error` set) on failure; the old file
/// then stays as it was.
bool saveEeprom(const QString& path, const measure::ParameterRecord& record, QString* error);

} // namespace kvox::sim
