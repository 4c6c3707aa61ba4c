/*
 * Tests the parameter file. putParameterSections writes a ParameterRecord into [PARAMETER] and a
 * CalibrationRecord into [CALIBDATA], and getParameterSections reads them back and returns how
 * many keys it used. saveParameterFile and loadParameterFile wrap these with a path and return a
 * status text and a detail; a load also returns the key count and the refused keys.
 * distinctParameters and distinctCalibration give values that differ from the defaults and from
 * each other, so a field read into the wrong place, or not read at all, shows up. The tests cover
 * key spelling and order, the round trip, partial and misspelt files, out-of-range values, and
 * failed reads and writes.
 */
#include "files/ParameterFile.h"

#include "FileBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvox::files;
using kvox::calibration::calibrationFieldValue;
using kvox::calibration::CalibrationRecord;
using kvox::calibration::kCalibrationFields;
using kvox::measure::kParameterFields;
using kvox::measure::ParameterRecord;
using kvox::test::readAll;
using kvox::test::writeAll;

namespace {

/// Every field different from the start values and from each other, extremes included.
ParameterRecord distinctParameters()
{
    // Word i is 1000 + 2311·i, so word 0 is 1000 and word 1 is 3311. Words 3 and 7 are then set to
    // the 16-bit extremes, and umSetpoint is made negative to exercise the signed field.
    ParameterRecord r;
    for (std::size_t i = 0; i < r.words.size(); ++i)
        r.words[i] = static_cast<uint16_t>(1000 + 2311 * i);
    r.words[3] = 65535;
    r.words[7] = 0;
    r.umSetpoint = -123456789;
    return r;
}

CalibrationRecord distinctCalibration()
{
    // Every calibration field gets a non-default value, with the int32 extremes in UmOffset and
    // UmRange and a negative HwType.
    CalibrationRecord c;
    c.HwType = -802014;
    c.HwSubtype = 77;
    c.SerNo = 65535;
    c.XfDivisor = 3;
    c.XfSize = 2048;
    c.reserved = {0xAB, 0xCD};
    c.UmSlopeX16384 = 130048;
    c.UmOffset = INT32_MIN;
    c.UmRange = INT32_MAX;
    return c;
}

// The keys exactly as the file lists them, in writing order.
const QStringList kExpectedParameterKeys = {"Power",
                                            "Power-Mode",
                                            "Polarity",
                                            "Eval-Mode",
                                            "Eval-Begin",
                                            "Eval-End",
                                            "Teach-Value",
                                            "Upper-Tolerance",
                                            "Lower-Tolerance",
                                            "Average",
                                            "Ext.Trigger-Mode",
                                            "Analog-Out-Mode",
                                            "CCD-Operation-Mode",
                                            "Hardware-Mode",
                                            "Video-Thd-Mode",
                                            "Video-Thd-Fix",
                                            "Video-Thd-Auto",
                                            "RS-232-Mode",
                                            "RS-232-Baudrate",
                                            "Filter-Type",
                                            "Analog-Zoom-Mode",
                                            "Int.Trigger-Mode",
                                            "Trigger-Pixel",
                                            "Digital-Out-Mode",
                                            "Measure-Mode",
                                            "Para25",
                                            "um-Setpoint"};
// Three keys end in a colon, and "XF-SIZE: " carries one trailing blank. Only these seven
// calibration keys are written.
const QStringList kExpectedCalibrationKeys = {
    "HW-TYPE:", "SER-NO:", "XF-DIVISOR:", "XF-SIZE: ", "UM-OFFSET:", "UMSLOPE_x16384", "UM-RANGE:"};

// dir is declared before path, so it is constructed first and path can be built from it; no file
// is created here.
struct TempPath {
    QTemporaryDir dir;
    QString path = dir.filePath("K-VOX-DXpara.ini");
};

} // namespace

TEST(ParameterFile, AllFieldsRoundTrip)
{
    TempPath file;
    const ParameterRecord record = distinctParameters();
    const CalibrationRecord calibration = distinctCalibration();
    const FileResult saved = saveParameterFile(file.path, record, calibration);
    ASSERT_TRUE(saved.ok) << saved.detail.toStdString();
    EXPECT_EQ(saved.statusText, "Parameter saved to file!");

    // Reading into start values shows that every parameter field is overwritten from the file.
    ParameterRecord readRecord = ParameterRecord::startValues();
    CalibrationRecord readCalibration; // HW-SUBTYPE and reserved have no key: they stay
    const ParameterLoadResult loaded = loadParameterFile(readRecord, readCalibration, file.path);
    ASSERT_TRUE(loaded.ok) << loaded.detail.toStdString();
    EXPECT_EQ(loaded.statusText, "Parameter read from file!");
    // 34 is the 27 parameter keys plus the 7 calibration keys.
    EXPECT_EQ(loaded.keysFound, 34);
    EXPECT_EQ(readRecord, record);

    // The two fields without a key keep the default they had in readCalibration, so the
    // expectation takes them from a default CalibrationRecord.
    CalibrationRecord expected = calibration;
    expected.HwSubtype = CalibrationRecord().HwSubtype;
    expected.reserved = CalibrationRecord().reserved;
    EXPECT_EQ(readCalibration, expected);
}

TEST(ParameterFile, KeysInTheListedOrderAndSpelling)
{
    IniFile ini;
    putParameterSections(ini, distinctParameters(), distinctCalibration());
    EXPECT_EQ(ini.sectionNames(), QStringList({"PARAMETER", "CALIBDATA"}));
    EXPECT_EQ(ini.keys("PARAMETER"), kExpectedParameterKeys);
    EXPECT_EQ(ini.keys("CALIBDATA"), kExpectedCalibrationKeys);

    // Lines as the written layout gives them: key, " = ", decimal value.
    const QByteArray bytes = ini.toBytes();
    EXPECT_TRUE(bytes.startsWith("[PARAMETER]\nPower = 1000\nPower-Mode = 3311\n"));
    EXPECT_TRUE(bytes.contains("\nEval-Mode = 65535\n"));
    EXPECT_TRUE(bytes.contains("\num-Setpoint = -123456789\n[CALIBDATA]\nHW-TYPE: = -802014\n"));
    EXPECT_TRUE(bytes.contains("\nXF-SIZE:  = 2048\n"));
    EXPECT_TRUE(bytes.endsWith("\nUMSLOPE_x16384 = 130048\nUM-RANGE: = 2147483647\n"));
}

TEST(ParameterFile, FileWithOneKeyChangesOneField)
{
    TempPath file;
    // A file holding only Power loads with one key, and every other field of both records keeps
    // its value.
    ASSERT_TRUE(writeAll(file.path, "[PARAMETER]\nPower = 700\n"));
    ParameterRecord record = distinctParameters();
    CalibrationRecord calibration = distinctCalibration();
    const ParameterLoadResult loaded = loadParameterFile(record, calibration, file.path);
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.keysFound, 1);

    ParameterRecord expected = distinctParameters();
    expected[kvox::measure::kPower] = 700;
    EXPECT_EQ(record, expected);
    EXPECT_EQ(calibration, distinctCalibration());
}

// Values are stored without range checks: 16-bit fields keep the low 16 bits, 32-bit
// fields the whole value; values that are no 32-bit integer count as missing.
TEST(ParameterFile, ValuesOutsideTheFieldRange)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        std::optional<int64_t> stored; ///< nullopt: field unchanged
    };
    // 16-bit fields keep the value modulo 65536: 70000 − 65536 = 4464, 65536 → 0, −1 → 65535, −2 →
    // 65534. Signed 32-bit fields keep negatives as they are. Values beyond int32, exponent forms
    // and empty values leave the field unchanged.
    const Case cases[] = {
        {"PARAMETER", "Eval-End", "70000", 4464},
        {"PARAMETER", "Eval-End", "65536", 0},
        {"PARAMETER", "Eval-End", "-1", 65535},
        {"PARAMETER", "um-Setpoint", "-5", -5},
        {"PARAMETER", "um-Setpoint", "-2147483648", INT32_MIN},
        {"PARAMETER", "um-Setpoint", "2147483648", std::nullopt},
        {"PARAMETER", "Power", "7e2", std::nullopt},
        {"PARAMETER", "Power", "", std::nullopt},
        {"CALIBDATA", "SER-NO:", "70000", 4464},
        {"CALIBDATA", "XF-SIZE: ", "-2", 65534},
        {"CALIBDATA", "UMSLOPE_x16384", "-8192", -8192},
        {"CALIBDATA", "HW-TYPE:", "99999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        ParameterRecord record = distinctParameters();
        CalibrationRecord calibration = distinctCalibration();
        const QByteArray text = QByteArray("[") + c.section + "]\n" + c.key + " = " + c.value + "\n";
        // getParameterSections is called directly and stores what it reads, unlike
        // loadParameterFile, which refuses such files (see AValueOutsideItsFieldRefusesTheFile);
        // this makes the kept low bits visible.
        getParameterSections(IniFile::fromBytes(text), record, calibration);

        const bool isParameter = QByteArray(c.section) == "PARAMETER";
        std::size_t index = 0;
        if (isParameter) {
            // Linear search for the key's index in the field table; every key used in the cases is
            // in the table, so the loop ends.
            while (kParameterFields[index].key != c.key)
                ++index;
            EXPECT_EQ(record.fieldValue(index), c.stored.value_or(distinctParameters().fieldValue(index)));
        } else {
            while (kCalibrationFields[index].key != c.key)
                ++index;
            EXPECT_EQ(calibrationFieldValue(calibration, index),
                      c.stored.value_or(calibrationFieldValue(distinctCalibration(), index)));
        }
    }
}

TEST(ParameterFile, NegativeSetpointIsWrittenAndReadSigned)
{
    TempPath file;
    ParameterRecord record = ParameterRecord::startValues();
    record.umSetpoint = -5;
    ASSERT_TRUE(saveParameterFile(file.path, record, CalibrationRecord()).ok);
    EXPECT_TRUE(readAll(file.path).contains("\num-Setpoint = -5\n"));

    ParameterRecord back = distinctParameters();
    CalibrationRecord calibration;
    ASSERT_TRUE(loadParameterFile(back, calibration, file.path).ok);
    EXPECT_EQ(back.umSetpoint, -5);
}

TEST(ParameterFile, MisspeltKeysAreSkippedOthersStillLoad)
{
    ParameterRecord record = distinctParameters();
    CalibrationRecord calibration = distinctCalibration();
    const QByteArray text = "[PARAMETER]\npower = 1\nPower  = 2\nUm-Setpoint = 3\nAverage = 16\n"
                            "[CALIBDATA]\nUM-OFFSET = 4\nUMSLOPE_x16384: = 5\nXF-SIZE:=4096\n";
    // Only three keys count: "Power" followed by blanks, Average, and "XF-SIZE:" found under
    // "XF-SIZE: ". Names that differ in case or by a colon are skipped and leave their fields as
    // they were.
    EXPECT_EQ(getParameterSections(IniFile::fromBytes(text), record, calibration), 3);
    ParameterRecord expectedRecord = distinctParameters();
    expectedRecord[kvox::measure::kPower] = 2; // "Power " with blanks is still "Power"
    expectedRecord[kvox::measure::kAverage] = 16;
    EXPECT_EQ(record, expectedRecord);
    CalibrationRecord expectedCalibration = distinctCalibration();
    expectedCalibration.XfSize = 4096;
    EXPECT_EQ(calibration, expectedCalibration);
}

// A load that reads nothing says so and leaves both records as they were.
TEST(ParameterFile, UnreadableFileFailsAndChangesNothing)
{
    TempPath file;
    const QString folder = file.dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString noKeys = file.dir.filePath("nokeys.ini");
    // No usable key: "high" is not an integer, and Average sits in a section the loader does not
    // read.
    ASSERT_TRUE(writeAll(noKeys, "[PARAMETER]\nPower = high\n[OTHER]\nAverage = 4\n"));
    const QString garbage = file.dir.filePath("garbage.ini");
    // The explicit length 25 keeps the embedded zero byte; the unterminated "[PARAMETER" header
    // leaves Power with no section.
    ASSERT_TRUE(writeAll(garbage, QByteArray("\xFF\xFE\x00\x01[PARAMETER\nPower = 1\n", 25)));
    const QString empty = file.dir.filePath("empty.ini");
    ASSERT_TRUE(writeAll(empty, QByteArray()));

    // Each path yields zero keys (missing, a directory, no usable key, garbage, empty), and zero
    // keys is a failed load that leaves both records unchanged.
    for (const QString& path : {file.dir.filePath("missing.ini"), folder, noKeys, garbage, empty}) {
        SCOPED_TRACE(path.toStdString());
        ParameterRecord record = distinctParameters();
        CalibrationRecord calibration = distinctCalibration();
        const ParameterLoadResult loaded = loadParameterFile(record, calibration, path);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.statusText, "Parameter not read from file!");
        EXPECT_FALSE(loaded.detail.isEmpty());
        EXPECT_EQ(loaded.keysFound, 0);
        EXPECT_EQ(record, distinctParameters());
        EXPECT_EQ(calibration, distinctCalibration());
    }
}

// A save that did not write the file says so; an existing file is replaced whole.
TEST(ParameterFile, FailedWriteIsReported)
{
    TempPath file;
    const QString folder = file.dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& path : {file.dir.filePath("no/such/dir/para.ini"), folder, QString()}) {
        SCOPED_TRACE(path.toStdString());
        const FileResult saved = saveParameterFile(path, distinctParameters(), distinctCalibration());
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.statusText, "Parameter saving to file failed!");
        EXPECT_FALSE(saved.detail.isEmpty());
    }
    // The failed save created none of the missing parent folders.
    EXPECT_FALSE(QFile::exists(file.dir.filePath("no")));

    // The existing file holds a key the writer never writes; after the save that key is gone, so
    // the file is rewritten rather than merged.
    ASSERT_TRUE(writeAll(file.path, "[PARAMETER]\nPower = 1\nold = junk\n"));
    ASSERT_TRUE(saveParameterFile(file.path, distinctParameters(), distinctCalibration()).ok);
    EXPECT_FALSE(readAll(file.path).contains("old = junk"));
}

// A value that does not fit its field refuses the whole file and names the key; values at
// the ends of the ranges still load.
TEST(ParameterFile, AValueOutsideItsFieldRefusesTheFile)
{
    TempPath file;
    // Every key 2147483647: the 26 words and the three 16-bit calibration fields do not fit.
    QByteArray everyKey = "[PARAMETER]\n";
    for (const QString& key : kExpectedParameterKeys)
        everyKey += key.toLatin1() + " = 2147483647\n";
    everyKey += "[CALIBDATA]\n";
    for (const QString& key : kExpectedCalibrationKeys)
        everyKey += key.toLatin1() + " = 2147483647\n";
    // The expected refused keys are the 26 word keys and the three 16-bit calibration keys, each
    // trimmed and joined to the value as written. um-Setpoint and the 32-bit calibration fields
    // accept 2147483647.
    QStringList everyRejected;
    for (const QString& key : kExpectedParameterKeys.mid(0, 26) + QStringList{"SER-NO:", "XF-DIVISOR:", "XF-SIZE:"})
        everyRejected << key + QStringLiteral("=2147483647");

    const struct {
        QByteArray text;
        QStringList rejected;
    } cases[] = {
        {everyKey, everyRejected},
        {"[PARAMETER]\nPower = 700\nTeach-Value = 65536\n", {"Teach-Value=65536"}},
        {"[PARAMETER]\nEval-End = -1\n", {"Eval-End=-1"}},
        {"[PARAMETER]\num-Setpoint = 2147483648\n", {"um-Setpoint=2147483648"}},
        {"[CALIBDATA]\nXF-SIZE:  = 70000\nHW-TYPE: = -99999999999\n", {"HW-TYPE:=-99999999999", "XF-SIZE:=70000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_TRUE(writeAll(file.path, c.text));
        ParameterRecord record = distinctParameters();
        CalibrationRecord calibration = distinctCalibration();
        const ParameterLoadResult loaded = loadParameterFile(record, calibration, file.path);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.statusText, QStringLiteral("Parameter not read from file!"));
        EXPECT_EQ(loaded.rejectedKeys, c.rejected);
        // The detail is "value out of range in <path>: " followed by the refused entries,
        // separated by single blanks.
        EXPECT_EQ(loaded.detail, QStringLiteral("value out of range in %1: %2").arg(file.path, c.rejected.join(u' ')));
        EXPECT_EQ(record, distinctParameters());
        EXPECT_EQ(calibration, distinctCalibration());
    }

    // The ends of each range load as they are.
    ASSERT_TRUE(writeAll(file.path, "[PARAMETER]\nTeach-Value = 65535\nEval-Begin = 0\num-Setpoint = -2147483648\n"
                                    "[CALIBDATA]\nSER-NO: = 65535\nUM-RANGE: = 2147483647\n"));
    // Values at the range ends: 0 and 65535 for words, INT32_MIN for the setpoint, 65535 for a
    // 16-bit calibration field and INT32_MAX for a 32-bit one.
    ParameterRecord record = distinctParameters();
    CalibrationRecord calibration = distinctCalibration();
    const ParameterLoadResult loaded = loadParameterFile(record, calibration, file.path);
    ASSERT_TRUE(loaded.ok) << loaded.detail.toStdString();
    EXPECT_TRUE(loaded.rejectedKeys.isEmpty());
    EXPECT_EQ(record[kvox::measure::kTeachValue], 65535);
    EXPECT_EQ(record[kvox::measure::kEvalBegin], 0);
    EXPECT_EQ(record.umSetpoint, INT32_MIN);
    EXPECT_EQ(calibration.SerNo, 65535);
    EXPECT_EQ(calibration.UmRange, INT32_MAX);
}
