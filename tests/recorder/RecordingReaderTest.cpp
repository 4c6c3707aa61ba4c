// Recorded files read back for the statistics and graphs: the recorder file and the CLI's
// CSV, every row checked; a damaged or foreign file names its first wrong line and
// yields nothing.
#include "recorder/RecordingReader.h"

#include "GermanLocale.h"
#include "recorder/RecorderFormat.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvox::recorder;

namespace {

// A recorder file as the program writes it (CR LF, 0xB5 in the header, two tabs after TIME).
const QByteArray kDat = "Date:\t12-31-2026\r\n"
                        "Time:\t23:59:58\r\n"
                        "Time-Increment[s]:\t1.0\r\n"
                        "Number of Samples:\t4\r\n"
                        "Offset-Value [\xB5m]:\t-250\r\n"
                        "Slope-Value [\xB5m/pixel]:\t7.9375\r\n"
                        "TIME\t\tM-VALUE\tE-LEFT\tE-RIGHT\tEDGES\tM-VAL[um]\r\n"
                        "23:59:58\t512\t400\t624\t2\t3814\r\n"
                        "23:59:59\t513\t401\t625\t2\t3822\r\n"
                        "00:00:00\t511\t399\t623\t2\t-3806\r\n"
                        "00:00:01\t510\t398\t622\t2\t3798\r\n";

} // namespace

// The rows' clock times run 23:59:58, 23:59:59, 00:00:00, 00:00:01, yet timesMs must keep rising
// by 1000 ms from the header's date and time, so the reader cannot rest on the time of day alone.
TEST(RecordingReader, RecorderFileWithItsTimesAcrossMidnight)
{
    // With no column named, the values come from M-VAL[um], the last column, and the negative
    // -3806 of the third row is kept as it stands.
    const RecordingResult r = parseRecording(kDat);
    ASSERT_TRUE(r.recording) << r.error.toStdString();
    const RecordedFile& rec = *r.recording;
    EXPECT_FALSE(rec.csv);
    // TIME is not among the columns, and the two tabs after it in the column line give no empty
    // column name.
    EXPECT_EQ(rec.columns, (QStringList{"M-VALUE", "E-LEFT", "E-RIGHT", "EDGES", "M-VAL[um]"}));
    EXPECT_EQ(rec.values, (std::vector<double>{3814, 3822, -3806, 3798}));
    EXPECT_EQ(rec.start, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)));
    EXPECT_DOUBLE_EQ(rec.interval, 1.0);
    // The offset and slope come from the header lines whose units carry the 0xB5 byte.
    EXPECT_EQ(rec.offsetUm, -250);
    EXPECT_EQ(rec.slopeUmPerPixel, 7.9375);
    const int64_t t0 = rec.start.toMSecsSinceEpoch();
    EXPECT_EQ(rec.timesMs, (std::vector<int64_t>{t0, t0 + 1000, t0 + 2000, t0 + 3000}));

    // Naming a column takes that column instead: M-VALUE yields the raw pixel values 512, 513,
    // 511, 510.
    const RecordingResult pixels = parseRecording(kDat, QStringLiteral("M-VALUE"));
    ASSERT_TRUE(pixels.recording);
    EXPECT_EQ(pixels.recording->values, (std::vector<double>{512, 513, 511, 510}));
}

TEST(RecordingReader, CsvOfTheCommandLineTool)
{
    // Under the German locale a decimal comma is the default, so an interval of 0.5 parses only if
    // the reader ignores the locale.
    kvox::test::GermanLocale german; // numbers are read with a point whatever the locale
    QByteArray csv = csvHeader();
    kvox::measure::MeasurementValues v;
    // Setting the start 250 ms past the second checks that the start keeps its milliseconds.
    const QDateTime t0(QDate(2026, 5, 1), QTime(8, 0, 0, 250), Qt::UTC);
    for (int i = 0; i < 3; ++i) {
        v.MValue = static_cast<uint16_t>(600 + i);
        v.MValUm = -1000 * i;
        csv += csvRow(t0.addMSecs(500 * i), static_cast<uint64_t>(i + 1), v, i == 1 ? kTriggerDataBytes : 40);
    }
    RecordingResult r = parseRecording(csv);
    ASSERT_TRUE(r.recording) << r.error.toStdString();
    EXPECT_TRUE(r.recording->csv);
    // In the CSV the default column is again the micrometre value: MValUm of 0, -1000 and -2000.
    EXPECT_EQ(r.recording->values, (std::vector<double>{0, -1000, -2000}));
    EXPECT_EQ(r.recording->start, t0);
    // The interval comes from the rows' times: they lie 500 ms apart, which gives 0.5 s.
    EXPECT_DOUBLE_EQ(r.recording->interval, 0.5);
    // The last time is two steps of 500 ms after t0.
    EXPECT_EQ(r.recording->timesMs.back(), t0.toMSecsSinceEpoch() + 1000);
    r = parseRecording(csv, QStringLiteral("M-VALUE"));
    ASSERT_TRUE(r.recording);
    EXPECT_EQ(r.recording->values, (std::vector<double>{600, 601, 602}));
    // The trigger frame (row 3 of the file) carries no PERIOD: that column cannot be taken.
    r = parseRecording(csv, QStringLiteral("PERIOD"));
    EXPECT_FALSE(r.recording);
    EXPECT_EQ(r.line, 3);
}

// Each damage is named by its line; nothing half-read comes back.
TEST(RecordingReader, DamagedOrForeignFilesNameTheWrongLine)
{
    // Each case holds the file's bytes, the column asked for, and the line and wording that the
    // error must carry.
    struct Case {
        const char* name;
        QByteArray bytes;
        QString column;
        int line;
        const char* reason;
    };
    QByteArray shortRow = kDat;
    shortRow.replace("00:00:00\t511\t399\t623\t2\t-3806", "00:00:00\t511\t399\t623");
    QByteArray badNumber = kDat;
    badNumber.replace("\t3822", "\t38Z2");
    QByteArray badTime = kDat;
    badTime.replace("00:00:01", "00:61:01");
    QByteArray blankInside = kDat;
    blankInside.replace("23:59:59\t513", "\r\n23:59:59\t513");
    QByteArray badDate = kDat;
    badDate.replace("12-31-2026", "2026-12-31");
    QByteArray truncated = kDat.left(kDat.indexOf("Offset"));
    QByteArray badCsv = csvHeader() + "2026-05-01T08:00:00.000Z,1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\r\n" +
                        "2026-05-01T08:00:00.500Z,2,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\n";
    const Case cases[] = {
        {"short row", shortRow, kDefaultColumn, 10, "4 fields, 6 expected"},
        {"letter in the column taken", badNumber, kDefaultColumn, 9, "M-VAL[um] \"38Z2\" is not a whole number"},
        {"bad time", badTime, kDefaultColumn, 11, "time \"00:61:01\""},
        {"empty line inside", blankInside, kDefaultColumn, 9, "1 field, 6 expected"},
        {"bad date", badDate, kDefaultColumn, 1, "MM-DD-YYYY"},
        {"header cut short", truncated, kDefaultColumn, 5, "header ends early"},
        {"unknown column", kDat, QStringLiteral("WIDTH"), 7, "no column \"WIDTH\""},
        {"short CSV row", badCsv, kDefaultColumn, 3, "18 fields, 19 expected"},
        {"foreign file", QByteArray("[PARAMETER]\nPower=500\n"), kDefaultColumn, 1, "neither a recorder file"},
        {"empty file", QByteArray(), kDefaultColumn, 1, "empty"},
    };
    // For every case there is no recording, the line number matches, and the error starts with
    // "line N: " and names the reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingResult r = parseRecording(c.bytes, c.column);
        EXPECT_FALSE(r.recording);
        EXPECT_EQ(r.line, c.line);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("line %1: ").arg(c.line))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.reason))) << r.error.toStdString();
    }
}

TEST(RecordingReader, FilesFromDiskAndMissingFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // LF line ends and no line end after the last row are read as well.
    QByteArray lf = kDat;
    lf.replace("\r\n", "\n");
    // After the CR LF to LF swap, chop(1) removes the final "\n", so the last row has no line end.
    lf.chop(1);
    f.write(lf);
    f.close();
    const RecordingResult r = readRecording(path);
    ASSERT_TRUE(r.recording) << r.error.toStdString();
    EXPECT_EQ(r.recording->values.size(), 4u);
    // A file that cannot be opened has no line to name, so line stays 0.
    const RecordingResult missing = readRecording(dir.filePath(QStringLiteral("none.dat")));
    EXPECT_FALSE(missing.recording);
    EXPECT_EQ(missing.line, 0);
    EXPECT_TRUE(missing.error.startsWith(QStringLiteral("cannot open"))) << missing.error.toStdString();
}

// A non-number in a column that is not taken leaves the file readable: the rows are
// counted and the first is named.
TEST(RecordingReader, NonNumbersInOtherColumnsAreCounted)
{
    QByteArray dat = kDat;
    dat.replace("513\t401", "513\t4O1");
    dat.replace("\t398\t", "\t-\t");
    RecordingResult r = parseRecording(dat);
    ASSERT_TRUE(r.recording) << r.error.toStdString();
    // The taken column is unharmed, so all four values come back.
    EXPECT_EQ(r.recording->values, (std::vector<double>{3814, 3822, -3806, 3798}));
    EXPECT_EQ(r.rows, 4u);
    EXPECT_EQ(r.rowsWithBadFields, 2u);
    EXPECT_EQ(r.firstBadField, QStringLiteral("line 9: E-LEFT \"4O1\" is not a whole number"));

    QByteArray csv = csvHeader();
    kvox::measure::MeasurementValues v;
    const QDateTime t0(QDate(2026, 5, 1), QTime(8, 0, 0), Qt::UTC);
    for (int i = 0; i < 3; ++i) {
        v.MValUm = 100 * i;
        QByteArray row = csvRow(t0.addMSecs(250 * i), static_cast<uint64_t>(i + 1), v, 40);
        if (i == 0) {
            row.chop(3); // the last field's "0" and the line end
            row += "x\r\n";
        }
        csv += row;
    }
    r = parseRecording(csv);
    ASSERT_TRUE(r.recording) << r.error.toStdString();
    EXPECT_EQ(r.recording->values, (std::vector<double>{0, 100, 200}));
    EXPECT_EQ(r.rowsWithBadFields, 1u);
    EXPECT_TRUE(r.firstBadField.startsWith(QStringLiteral("line 2: SENSOR-TOLERANCE \"x\""))) << r.firstBadField.toStdString();
    // Three rows 250 ms apart put the last time 500 ms after t0.
    EXPECT_EQ(r.recording->timesMs.back(), t0.toMSecsSinceEpoch() + 500);
}
