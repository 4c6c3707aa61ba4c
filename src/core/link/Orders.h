#pragma once
// Order numbers of the sensor protocol and the fixed values the program and the
// sensor (and the simulator) must agree on.

#include <cstdint>

namespace kvox::link {

enum Order : uint8_t {
    kOrderError = 0x00, ///< reply only: error reply, param = error code
    kOrderWriteParamsRam = 0x01,
    kOrderReadParamsRam = 0x02,
    kOrderWriteParamsEeprom = 0x03,
    kOrderReadParamsEeprom = 0x04,
    kOrderEcho = 0x05,
    kOrderTeach = 0x06,
    kOrderFirmwareInfo = 0x07,
    kOrderMeasurement = 0x08,
    kOrderVideo = 0x09,
    kOrderHardwareInfo = 0x0A,
    kOrderResetOutputs = 0x0B,
    kOrderCalibration = 0x0C,
    kOrderThresholdRam = 0x0D,
    kOrderThresholdEeprom = 0x0E,
    kOrderTriggerFrame = 0x12, ///< sensor to program only
    kOrderWriteCalibrationPage = 0x17,
    kOrderReadCalibrationPage = 0x18,
    kOrderEraseXflashPage = 0xB4,
    kOrderWriteXflash = 0xB6,
    kOrderReadXflash = 0xB8,
    kOrderChangeBaudRate = 0xBE,
    kOrderHardwareBlock = 0xC2,
};

/// Error codes of an error reply.
inline constexpr uint16_t kErrorUnknownOrder = 1;
inline constexpr uint16_t kErrorCommunication = 2;

/// Guard value that a hardware-information block request (order 0xC2) must carry.
inline constexpr uint16_t kHardwareBlockGuard = 0x4B58;

/// XFLASH: 16 pages of 256 16-bit words; page k starts at 0x1000 + k x 0x100.
inline constexpr uint16_t kXflashFirst = 0x1000;
inline constexpr uint16_t kXflashLast = 0x1FFF;
inline constexpr uint16_t kXflashPageStep = 0x100;
inline constexpr int kXflashPages = 16;
inline constexpr std::size_t kXflashTransferMax = 512;

/// Page number of a page start address, or -1 if `address` starts no page.
inline int xflashPageOf(uint16_t address)
{
    if (address < kXflashFirst || address > kXflashLast || (address - kXflashFirst) % kXflashPageStep != 0)
        return -1;
    return (address - kXflashFirst) / kXflashPageStep;
}

} // namespace kvox::link
