#pragma once
// GENERATE HW-INFO without the dialog: reads the hardware information block from the
// sensor (order 0xC2 with its guard value) and gathers what the hardware information
// file holds. Used by the connection page and by `kvoxdx-cli hwinfo-file`.

#include "files/HardwareInfoFile.h"

#include <QString>
#include <array>
#include <cstdint>

namespace kvox::link {
class Commands;
struct SensorData;
} // namespace kvox::link

namespace kvox::files {

inline constexpr const char* kHwInfoTransmissionErrorText = "Transmission error [GENERATE HW-INFO-FILE]!";
inline constexpr const char* kHwInfoTransmissionOkText = "Transmission [HW-INFO-FILE] successful!";

/// Reads the block into `block`. StatusText := kHwInfoTransmissionOkText or
/// kHwInfoTransmissionErrorText (not shown). 1 on success, -1 on failure (`block` then
/// unchanged).
int fetchHardwareBlock(link::Commands& commands, std::array<uint8_t, kHardwareBlockSize>& block);

/// The file's content from the link's data as they are now (the firmware text of the last
/// firmware-information reply, ParameterRecord and CalibrationRecord) and `block`.
HardwareInfoFileContent hardwareInfoContent(const link::SensorData& data, const QString& productName,
                                            const QString& buildString,
                                            const std::array<uint8_t, kHardwareBlockSize>& block);

} // namespace kvox::files
