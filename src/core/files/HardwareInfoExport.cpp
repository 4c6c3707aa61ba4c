/*
 * Reads the hardware block from the sensor through Commands and reports the outcome in the link's
 * StatusText. It then combines that block with the link's current firmware text, parameter record
 * and calibration record into the content the hardware information file is written from.
 */
#include "files/HardwareInfoExport.h"

#include "link/Commands.h"

namespace kvox::files {

int fetchHardwareBlock(link::Commands& commands, std::array<uint8_t, kHardwareBlockSize>& block)
{
    // The block is read into a local buffer and copied out only on success, so the caller's block
    // stays unchanged after a failure.
    std::array<uint8_t, kHardwareBlockSize> reply{};
    auto& st = commands.link().state().StatusText;
    // Only a return value of exactly 1 counts as success.
    if (commands.readHardwareBlock(reply.data()) != 1) {
        st.set(QString::fromLatin1(kHwInfoTransmissionErrorText));
        return -1;
    }
    block = reply;
    st.set(QString::fromLatin1(kHwInfoTransmissionOkText));
    return 1;
}

HardwareInfoFileContent hardwareInfoContent(const link::SensorData& data, const QString& productName,
                                            const QString& buildString,
                                            const std::array<uint8_t, kHardwareBlockSize>& block)
{
    HardwareInfoFileContent c;
    c.productName = productName;
    c.buildString = buildString;
    c.firmwareInfo = data.firmwareInfoText();
    c.block = block;
    c.parameters = data.ParameterRecord;
    c.calibration = data.CalibrationRecord;
    return c;
}

} // namespace kvox::files
