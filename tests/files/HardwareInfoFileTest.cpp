/*
 * Tests how a hardware info file is built from a HardwareInfoFileContent. The raw block becomes
 * one string of four upper-case hex digits per little-endian 16-bit word. The text fields and that
 * string go into two leading sections, followed by the parameter and calibration sections exactly
 * as the parameter file writes them. sampleContent supplies one filled record that every test
 * starts from. The tests then check the composed IniFile, a file written to disk and read back,
 * and the status reported when writing fails.
 */
#include "files/HardwareInfoFile.h"
#include "files/ParameterFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvox::files;
using kvox::calibration::CalibrationRecord;
using kvox::measure::ParameterRecord;

namespace {

// Fills every byte from the pattern (i·7 + 3) & 0xFF so neighbouring words differ, then sets bytes
// 0 and 1 so word 0 is 0x1234 and the hex text starts with "1234". umSetpoint and three
// calibration fields are moved off their defaults so a read-back that dropped them would not
// compare equal.
HardwareInfoFileContent sampleContent()
{
    HardwareInfoFileContent c;
    c.productName = "K-VOX-DX-Zudar";
    c.buildString = "Build: V4.1.0  15/Oct/2015";
    c.firmwareInfo = "04.10.0 DX 15.10.2015";
    for (std::size_t i = 0; i < c.block.size(); ++i)
        c.block[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    c.block[0] = 0x34;
    c.block[1] = 0x12;
    c.parameters = ParameterRecord::startValues();
    c.parameters.umSetpoint = -42;
    c.calibration.HwType = 802014;
    c.calibration.SerNo = 4711;
    c.calibration.UmSlopeX16384 = 130048;
    return c;
}

} // namespace

TEST(HardwareInfoFile, DataIsWordsInFourHexDigits)
{
    std::array<uint8_t, kHardwareBlockSize> block{};
    block[0] = 0x34;
    block[1] = 0x12;
    block[2] = 0x0A; // word 1 = 0x000A
    block[510] = 0xEF;
    block[511] = 0xBE; // last word = 0xBEEF
    const QString hex = hardwareBlockHex(block);
    // 256 words of four digits each give 1024 characters; byte 0 is the low byte, so bytes 0x34,
    // 0x12 print as "1234".
    ASSERT_EQ(hex.size(), 1024);
    EXPECT_TRUE(hex.startsWith("1234000A0000"));
    EXPECT_TRUE(hex.endsWith("0000BEEF"));

    // Every word of a varied block, decoded back from its four digits.
    const HardwareInfoFileContent content = sampleContent();
    const QString all = hardwareBlockHex(content.block);
    ASSERT_TRUE(QRegularExpression("^[0-9A-F]{1024}$").match(all).hasMatch());
    for (std::size_t w = 0; w < 256; ++w) {
        bool ok = false;
        // Word w is byte 2w (low) and byte 2w+1 (high); for w = 0 this is 0x34 | 0x12 << 8 =
        // 0x1234.
        const uint expected = content.block[2 * w] | (content.block[2 * w + 1] << 8);
        EXPECT_EQ(all.mid(static_cast<qsizetype>(4 * w), 4).toUInt(&ok, 16), expected) << w;
        EXPECT_TRUE(ok);
    }
}

TEST(HardwareInfoFile, SectionsKeysAndValues)
{
    const HardwareInfoFileContent content = sampleContent();
    const IniFile ini = composeHardwareInfoFile(content);
    // Section order is fixed, with the two parameter sections last, and keys are kept verbatim,
    // including the trailing blanks of "FILE TYPE:    ".
    EXPECT_EQ(ini.sectionNames(), QStringList({"GENERAL INFO", "HARDWARE INFO", "PARAMETER", "CALIBDATA"}));
    EXPECT_EQ(ini.keys("GENERAL INFO"), QStringList({"FILE TYPE:    ", "ZUDAR VERSION:", "FIRMWARE VERSION:"}));
    EXPECT_EQ(ini.keys("HARDWARE INFO"), QStringList({"DATA"}));

    const QByteArray bytes = ini.toBytes();
    // The ZUDAR VERSION value joins productName and buildString with one blank; DATA starts with
    // the "1234" of word 0.
    const QByteArray head = "[GENERAL INFO]\n"
                            "FILE TYPE:     = \"Hardware Initial File\"\n"
                            "ZUDAR VERSION: = \"K-VOX-DX-Zudar Build: V4.1.0  15/Oct/2015\"\n"
                            "FIRMWARE VERSION: = \"04.10.0 DX 15.10.2015\"\n"
                            "[HARDWARE INFO]\n"
                            "DATA = \"1234";
    EXPECT_TRUE(bytes.startsWith(head)) << bytes.left(300).toStdString();

    // The parameter sections are those of the parameter file.
    IniFile parameterOnly;
    // Writing the same two records into an empty IniFile gives the exact tail the hardware file
    // must end with.
    putParameterSections(parameterOnly, content.parameters, content.calibration);
    EXPECT_TRUE(bytes.endsWith(parameterOnly.toBytes()));
}

TEST(HardwareInfoFile, WrittenFileReadsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(kHardwareInfoFileName);
    HardwareInfoFileContent content = sampleContent();
    content.firmwareInfo = "V4.1\n[PARAMETER]\nPower = 1"; // the sensor's text cannot add lines
    const FileResult written = writeHardwareInfoFile(path, content);
    ASSERT_TRUE(written.ok) << written.detail.toStdString();
    EXPECT_EQ(written.statusText, "Hardware info file saved!");

    IniFile ini;
    ASSERT_TRUE(ini.readFromFile(path));
    EXPECT_EQ(ini.getString("GENERAL INFO", "FILE TYPE:    "), "Hardware Initial File");
    // The value comes back whole, line breaks included. getParameterSections still finds exactly
    // the 34 written keys, and umSetpoint stays -42, so the embedded header and "Power = 1" stayed
    // inside the string.
    EXPECT_EQ(ini.getString("GENERAL INFO", "FIRMWARE VERSION:"), content.firmwareInfo);
    EXPECT_EQ(ini.getString("HARDWARE INFO", "DATA"), hardwareBlockHex(content.block));
    ParameterRecord record;
    CalibrationRecord calibration;
    EXPECT_EQ(getParameterSections(ini, record, calibration), 34);
    EXPECT_EQ(record, content.parameters);
    EXPECT_EQ(calibration, content.calibration);
}

TEST(HardwareInfoFile, FailedWriteIsReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    // One path whose parent folders do not exist and one that names a directory; both must fail
    // with the fixed status text and a non-empty detail.
    for (const QString& path : {dir.filePath("missing/dir/HardwareInfoFile.ini"), folder}) {
        const FileResult written = writeHardwareInfoFile(path, sampleContent());
        EXPECT_FALSE(written.ok) << path.toStdString();
        EXPECT_EQ(written.statusText, "Hardware info file not saved!");
        EXPECT_FALSE(written.detail.isEmpty());
    }
}
