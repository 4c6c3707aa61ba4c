#pragma once
// The calibration's exchanges with the sensor: the calibration order 0x0C (start, stop,
// save) and the header write into XFLASH page 1 checked by reading the page back. What
// they send and how a result is judged is the calibration's arithmetic
// (calibration/TwoPointCalibration.h, calibration/XflashService.h); here it goes over the
// link. Both block in the link's waits (events are processed).

#include "calibration/TwoPointCalibration.h"
#include "calibration/XflashService.h"
#include "link/Commands.h"
#include "link/Link.h"

#include <cstdint>

namespace kvox::link {

/// Sends the calibration order (request from `calibration::calibrationRequest`). Status
/// text "STOP calibration ...", "START calibration ..." or "SAVE calibration ..." with
/// " -> Ok!" appended when the sensor answered, else "Timeout RS232-Line!" /
/// "Timeout TCP-Server-error!"; shown in the status line. Result 1 when the sensor
/// answered, 0 otherwise.
int SendCalibrationOrder(Link& link, uint16_t mode, const calibration::CalibrationRecord& record);

/// Writes `record` into XFLASH page 1 (`WriteCalibrationPage`, 28 bytes) and, when the sensor
/// took it, reads the page back (`ReadCalibrationPage` into `SensorData::XflashBuffer`) and
/// compares all 28 bytes. The wrappers leave their texts in the status line; the session's
/// `CalibrationRecord` is not touched.
calibration::HeaderWriteResult writeHeaderVerified(Commands& commands, const calibration::CalibrationRecord& record);

} // namespace kvox::link
