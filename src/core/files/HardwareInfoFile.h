#pragma once
// The hardware information file: program and firmware versions, the 512-byte hardware
// information block read from the sensor (order 0xC2) and the parameter-file sections.
//
//     [GENERAL INFO]
//     FILE TYPE:     = "Hardware Initial File"     key "FILE TYPE:    " (4 blanks)
//     ZUDAR VERSION: = "<product name> <build string>"
//     FIRMWARE VERSION: = "<firmware information text>"
//     [HARDWARE INFO]
//     DATA = "<1024 hex digits>"
//     [PARAMETER] ... [CALIBDATA] ...             as in ParameterFile.h
//
// "DATA" is the block read as 256 little-endian 16-bit words, each written as four
// upper-case hexadecimal digits with leading zeros, without separators: a block that
// begins 0x34, 0x12 gives a value that begins "1234". The firmware text is the
// sensor's own; control characters in it are escaped (IniFile.h), so it stays on its
// line.

#include "calibration/CalibrationRecord.h"
#include "files/FileResult.h"
#include "files/IniFile.h"
#include "measure/ParameterRecord.h"

#include <array>
#include <cstdint>

namespace kvox::files {

inline constexpr const char* kHardwareInfoFileName = "HardwareInfoFile.ini"; ///< proposed name
inline constexpr std::size_t kHardwareBlockSize = 512;

struct HardwareInfoFileContent {
    QString productName;  ///< "K-VOX-DX-Zudar"
    QString buildString;  ///< "Build: V4.1.0  15/Oct/2015"
    QString firmwareInfo; ///< text of the last firmware-information reply
    std::array<uint8_t, kHardwareBlockSize> block{};
    measure::ParameterRecord parameters;
    calibration::CalibrationRecord calibration;
};

/// The 1024 hexadecimal digits of the "DATA" value.
QString hardwareBlockHex(const std::array<uint8_t, kHardwareBlockSize>& block);

/// The complete INI content, sections and keys in the written order.
IniFile composeHardwareInfoFile(const HardwareInfoFileContent& content);

/// Writes the file, replacing an existing one without asking. Status
/// "Hardware info file saved!" or "Hardware info file not saved!" (detail says why).
FileResult writeHardwareInfoFile(const QString& path, const HardwareInfoFileContent& content);

} // namespace kvox::files
