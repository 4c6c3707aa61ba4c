#pragma once
// What the program knows of the connected sensor: the data areas the command wrappers
// fill from replies. One instance per running program, next to its `Link`.

#include "calibration/CalibrationRecord.h"
#include "hardware/HardwareInfo.h"
#include "measure/MeasurementValues.h"
#include "measure/ParameterRecord.h"

#include <QString>
#include <array>
#include <cstdint>

namespace kvox::link {

inline constexpr std::size_t kVideoSamples = 256;
using VideoTable = std::array<uint16_t, kVideoSamples>;

struct SensorData {
    int16_t SerialNumber = 0;
    std::array<uint8_t, 72> FirmwareInfo{}; ///< raw text of the last firmware-info reply
    QString FirmwareIdText = QStringLiteral("V4.1");
    std::array<uint8_t, 512> XflashBuffer{};
    measure::MeasurementValues MeasurementValues;
    VideoTable VideoSignal{};
    VideoTable SensorThresholdCurve{};
    measure::ParameterRecord ParameterRecord = measure::ParameterRecord::startValues();
    calibration::CalibrationRecord CalibrationRecord;
    hardware::HardwareInfo HardwareInfo;
    /// 1 idle, 0 a loop runs, -1 the last loop ended on a failed transaction, 2 recorder done.
    int32_t TransferState = 1;

    /// `FirmwareInfo` as text (at most 72 characters, up to the first zero byte).
    QString firmwareInfoText() const;
};

/// Identification text composed from a raw firmware text: t1 "." t2 three blanks t4,
/// where t1 ends at the first ".", t2 at the next ".", t3 at the next blank and t4 at
/// the following blank ("aa.bb.cc dd ee" gives "aa.bb   dd").
QString composeFirmwareIdText(const QString& raw);

} // namespace kvox::link
