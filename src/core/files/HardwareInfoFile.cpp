/*
 * Builds and writes the hardware information INI. composeHardwareInfoFile puts the general keys,
 * then the block as hex, then the parameter sections through putParameterSections, in that order.
 * writeHardwareInfoFile writes the result and picks the status text by outcome.
 */
#include "files/HardwareInfoFile.h"

#include "files/ParameterFile.h"
#include "util/ByteOrder.h"

namespace kvox::files {

QString hardwareBlockHex(const std::array<uint8_t, kHardwareBlockSize>& block)
{
    QString hex;
    hex.reserve(static_cast<qsizetype>(kHardwareBlockSize * 2));
    // Steps two bytes at a time, so 512 bytes give 256 words and 256 × 4 = 1024 digits.
    for (std::size_t i = 0; i < kHardwareBlockSize; i += 2) {
        const uint16_t word = util::getU16(block.data() + i);
        // Pads to four digits and upper-cases them, so the word 0xAB becomes "00AB".
        hex += QString::number(word, 16).rightJustified(4, u'0').toUpper();
    }
    return hex;
}

IniFile composeHardwareInfoFile(const HardwareInfoFileContent& content)
{
    const QString general = QStringLiteral("GENERAL INFO");
    IniFile ini;
    // The key keeps its trailing blanks, because isValidKey allows them and toBytes writes keys as
    // given.
    ini.putString(general, QStringLiteral("FILE TYPE:    "), QStringLiteral("Hardware Initial File"));
    ini.putString(general, QStringLiteral("ZUDAR VERSION:"), content.productName + u' ' + content.buildString);
    ini.putString(general, QStringLiteral("FIRMWARE VERSION:"), content.firmwareInfo);
    ini.putString(QStringLiteral("HARDWARE INFO"), QStringLiteral("DATA"), hardwareBlockHex(content.block));
    putParameterSections(ini, content.parameters, content.calibration);
    return ini;
}

FileResult writeHardwareInfoFile(const QString& path, const HardwareInfoFileContent& content)
{
    FileResult result;
    // On failure, writeToFile puts the reason into detail.
    result.ok = composeHardwareInfoFile(content).writeToFile(path, &result.detail);
    result.statusText =
        result.ok ? QStringLiteral("Hardware info file saved!") : QStringLiteral("Hardware info file not saved!");
    return result;
}

} // namespace kvox::files
