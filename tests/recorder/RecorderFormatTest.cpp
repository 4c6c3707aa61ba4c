// The recorder file byte for byte, the CSV form, the duration and the mode rules.
#include "recorder/RecorderFormat.h"
#include "util/IsoTime.h"
#include "QtPrinters.h"

#include <QLocale>
#include <QTimeZone>
#include <clocale>
#include <gtest/gtest.h>

namespace {

using namespace kvox;
using recorder::HeaderValues;

// Builds header input with a fixed start of 2026-03-07 09:05:03; the slope is given scaled by
// 16384, so 16384 stands for a slope of 1.0 and 8192 for 0.5, as the cases below show.
HeaderValues header(double interval, uint16_t samples, uint16_t ring, int32_t slope, int32_t offset)
{
    HeaderValues h;
    h.start = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3));
    h.interval = interval;
    h.samples = samples;
    h.ringMode = ring;
    h.calibration.UmSlopeX16384 = slope;
    h.calibration.UmOffset = offset;
    return h;
}

// TeachValue and SecondUm are set so that their absence from datRow and their presence in csvRow
// (999 and 77 in the CSV expectations) can both be checked.
measure::MeasurementValues frame(uint16_t mValue, uint16_t left, uint16_t right, uint16_t edges, int32_t um)
{
    measure::MeasurementValues v;
    v.MValue = mValue;
    v.ELeft = left;
    v.ERight = right;
    v.Edges = edges;
    v.MValUm = um;
    v.TeachValue = 999; // not written: only the five columns of the file
    v.SecondUm = 77;
    return v;
}

// Exact expected header for slope 16384, offset 0, interval 0.5 and 100 samples: seven CR LF lines
// with the date as month-day-year, ending in the column line.
const QByteArray kHeaderSlope1 = QByteArray("Date:\t03-07-2026\r\n"
                                            "Time:\t09:05:03\r\n"
                                            "Time-Increment[s]:\t0.5\r\n"
                                            "Number of Samples:\t100\r\n"
                                            "Offset-Value [\xB5m]:\t0\r\n"
                                            "Slope-Value [\xB5m/pixel]:\t1.0\r\n"
                                            "TIME\t\tM-VALUE\tE-LEFT\tE-RIGHT\tEDGES\tM-VAL[um]\r\n");

TEST(RecorderFormat, HeaderWithSlopeOneAndOffsetZeroByteForByte)
{
    EXPECT_EQ(recorder::datHeader(header(0.5, 100, 0, 16384, 0)), kHeaderSlope1);
}

TEST(RecorderFormat, HeaderLinesForOtherValues)
{
    struct Case {
        HeaderValues h;
        const char* increment;
        const char* samples;
        const char* offset;
        const char* slope;
    };
    // Ring mode 1 prints the increment as 0.0, while modes 0 and 3 keep the given interval. Each
    // slope is the scaled value over 16384: 20000 / 16384 = 1.220703125 and 1 / 16384 =
    // 0.00006103515625.
    const Case cases[] = {
        // Ring on mode 1: the increment reads 0.0 whatever the input holds.
        {header(2.5, 10, 1, 16384, 0), "0.0", "10", "0", "1.0"},
        {header(0.1, 32000, 0, 20000, -125), "0.1", "32000", "-125", "1.220703125"},
        {header(3600.0, 1, 0, 8192, 40000), "3600.0", "1", "40000", "0.5"},
        {header(1.0, 5, 3, 1, 0), "1.0", "5", "0", "0.00006103515625"},
    };
    for (const Case& c : cases) {
        const QList<QByteArray> lines = recorder::datHeader(c.h).split('\n');
        // Splitting on LF leaves the CR on each line and an empty eighth part after the final CR
        // LF.
        ASSERT_EQ(lines.size(), 8); // seven lines, each ending in CR LF
        EXPECT_EQ(lines[2], QByteArray("Time-Increment[s]:\t") + c.increment + '\r');
        EXPECT_EQ(lines[3], QByteArray("Number of Samples:\t") + c.samples + '\r');
        EXPECT_EQ(lines[4], QByteArray("Offset-Value [\xB5m]:\t") + c.offset + '\r');
        EXPECT_EQ(lines[5], QByteArray("Slope-Value [\xB5m/pixel]:\t") + c.slope + '\r');
    }
}

TEST(RecorderFormat, RowsIncludingANegativeMicrometreValue)
{
    // The row is the time text, then M-VALUE, E-LEFT, E-RIGHT, EDGES and M-VAL[um] as plain
    // integers, covering the full 16-bit range and a negative micrometre value.
    EXPECT_EQ(recorder::datRow(QStringLiteral("23:59:58"), frame(2500, 2000, 3000, 2, 1234567)),
              QByteArray("23:59:58\t2500\t2000\t3000\t2\t1234567\r\n"));
    EXPECT_EQ(recorder::datRow(QStringLiteral("00:00:01"), frame(65535, 0, 65535, 0, -1234)),
              QByteArray("00:00:01\t65535\t0\t65535\t0\t-1234\r\n"));
}

/// The process locale and Qt's default locale set to German for one test.
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name returned by setlocale is copied into a std::string at once, because later
        // setlocale calls may overwrite the text it points to.
        m_previous = std::setlocale(LC_ALL, nullptr);
        // Two spellings of the German UTF-8 locale are tried. If neither is installed, the test is
        // skipped rather than failed.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
            GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (locale-gen de_DE.UTF-8)";
        // Qt's default locale is set on its own, so both the C formatting functions and Qt's
        // formatting see German settings.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override
    {
        std::setlocale(LC_ALL, m_previous.c_str());
        // Qt's default is put back to the C locale, not to whatever it was before SetUp.
        QLocale::setDefault(QLocale::c());
    }

private:
    std::string m_previous;
};

TEST_F(GermanLocale, NumbersKeepTheirDecimalPoint)
{
    // The probe proves that printf now writes a decimal comma; without it the checks below could
    // pass merely because German was never active.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the German locale is not in effect";
    EXPECT_EQ(recorder::datHeader(header(0.5, 100, 0, 16384, 0)), kHeaderSlope1);
    EXPECT_EQ(recorder::datRow(QStringLiteral("12:00:00"), frame(1, 2, 3, 4, -5)),
              QByteArray("12:00:00\t1\t2\t3\t4\t-5\r\n"));
    // The milliseconds are padded to three digits (.006). The expected prefix shows the CSV column
    // order: E-LEFT, E-RIGHT, M-VALUE, TEACH-VALUE, M-VAL[um], UM-VALUE-2, EDGES.
    const QByteArray csv = recorder::csvRow(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc()), 1,
                                            frame(1, 2, 3, 4, -5), 40);
    EXPECT_TRUE(csv.startsWith("2026-01-02T03:04:05.006Z,1,2,3,1,999,-5,77,4,")) << csv.toStdString();
    // Six decimals allowed still yields "1.25": trailing zeros are dropped, and the point stays a
    // point under German.
    EXPECT_EQ(recorder::decimalText(1.25, 6), QByteArray("1.25"));
}

TEST(RecorderFormat, DecimalText)
{
    // Whole values keep one decimal ("3600.0"), trailing zeros go, and 2/3 at six decimals rounds
    // to 0.666667.
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {{0.0, 6, "0.0"},   {1.0, 6, "1.0"},      {0.1, 6, "0.1"},           {3600.0, 6, "3600.0"},
                 {12.5, 6, "12.5"}, {-0.75, 14, "-0.75"}, {2.0 / 3.0, 6, "0.666667"}};
    for (const auto& c : cases)
        EXPECT_EQ(recorder::decimalText(c.value, c.decimals), QByteArray(c.text)) << c.value;
}

TEST(RecorderFormat, CsvHeaderAndRows)
{
    // The header has 19 comma-separated columns.
    EXPECT_EQ(recorder::csvHeader(),
              QByteArray("timestamp_utc,sequence,E-LEFT,E-RIGHT,M-VALUE,TEACH-VALUE,M-VAL[um],UM-VALUE-2,EDGES,"
                         "SIDE-A,SIDE-B,AUX-1,AUX-2,INPUT-STATE,RESERVED,TRIGGER-PIX,PERIOD,DIRT-STATE,"
                         "SENSOR-TOLERANCE\r\n"));

    // Fields that frame does not set come out as 0 in the row, and Period and SensorTolerance land
    // in the PERIOD and SENSOR-TOLERANCE columns.
    measure::MeasurementValues v = frame(2500, 2000, 3000, 2, -7);
    v.Period = 1000;
    v.SensorTolerance = 9;
    const QDateTime t(QDate(2026, 12, 16), QTime(19, 0, 0, 250), QTimeZone::utc());
    EXPECT_EQ(recorder::csvRow(t, 42, v, 40), QByteArray("2026-12-16T19:00:00.250Z,42,2000,3000,2500,999,-7,77,2,0,0,0,"
                                                         "0,0,0,0,1000,0,9\r\n"));
    // A trigger frame carries 20 bytes: E-LEFT .. SIDE-A; the rest stays empty.
    EXPECT_EQ(recorder::csvRow(t, 43, v, 20),
              QByteArray("2026-12-16T19:00:00.250Z,43,2000,3000,2500,999,-7,77,2,0,,,,,,,,,\r\n"));
}

// The rows' (and the payloads') time stamps are formatted without Qt: the same text as Qt's
// ISO form of the same UTC time, across the calendar's corners.
TEST(RecorderFormat, TimeStampsAsQtWritesThem)
{
    // The calendar corners are the epoch, one millisecond before it (a negative count), the 2000
    // leap day, the end of a year, 2100-03-01 after a non-leap February, a three-digit year and
    // the year 9999.
    const QDateTime times[] = {
        QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()),
        QDateTime::fromMSecsSinceEpoch(-1, QTimeZone::utc()), // 1969-12-31T23:59:59.999
        QDateTime(QDate(2000, 2, 29), QTime(12, 0, 0, 5), QTimeZone::utc()),
        QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()),
        QDateTime(QDate(2100, 3, 1), QTime(0, 0, 0, 40), QTimeZone::utc()),
        QDateTime(QDate(999, 1, 2), QTime(3, 4, 5, 600), QTimeZone::utc()),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()),
    };
    for (const QDateTime& t : times) {
        const QByteArray qt = t.toUTC().toString(Qt::ISODateWithMs).toLatin1();
        SCOPED_TRACE(qt.toStdString());
        // writeIsoTimeUtc returns the number of characters written, and that count bounds the
        // QByteArray. Qt's ISO text is the expected value.
        char text[util::kIsoTimeMaxChars];
        EXPECT_EQ(QByteArray(text, static_cast<qsizetype>(util::writeIsoTimeUtc(text, t.toMSecsSinceEpoch()))), qt);
        measure::MeasurementValues v;
        v.MValue = 7;
        EXPECT_TRUE(recorder::csvRow(t, 1, v, 40).startsWith(qt + ",1,"));
    }
}

TEST(RecorderFormat, DurationSplitAndEstimate)
{
    // 90061 s = 86400 + 3600 + 60 + 1, giving 1 day, 1 hour, 1 minute and 1 second. A negative
    // count gives an all-zero Duration.
    EXPECT_EQ(recorder::splitDuration(90061), (recorder::Duration{1, 1, 1, 1}));
    EXPECT_EQ(recorder::splitDuration(59), (recorder::Duration{0, 0, 0, 59}));
    EXPECT_EQ(recorder::splitDuration(-3), (recorder::Duration{}));
    // The estimate is samples × interval. For 31999 × 3599.9 ≈ 115193200 s, that is 1333 days
    // (115171200 s) with 22000 s left, which is 6 h 6 min 40 s.
    EXPECT_EQ(recorder::durationEstimate(100, 0.5), (recorder::Duration{0, 0, 0, 50}));
    EXPECT_EQ(recorder::durationEstimate(31999, 3599.9), (recorder::Duration{1333, 6, 6, 40})); // 115193200 s
    EXPECT_EQ(recorder::durationEstimate(3, 0.7), (recorder::Duration{0, 0, 0, 2})); // 2.1 s, fraction dropped
    // Either 32000 samples or a 3600 s interval yields no estimate, while 31999 samples and 3599.9
    // s still give one.
    EXPECT_FALSE(recorder::durationEstimate(32000, 1.0));
    EXPECT_FALSE(recorder::durationEstimate(10, 3600.0));
}

TEST(RecorderFormat, ModeRules)
{
    const struct {
        int mode;
        bool interval;
        bool start;
    } cases[] = {{0, true, true}, {1, false, true}, {2, false, false}, {3, false, false}};
    // Mode 0 allows both an interval and a start, mode 1 only a start, and modes 2 and 3 neither.
    for (const auto& c : cases) {
        const recorder::ModeRules r = recorder::modeRules(c.mode);
        EXPECT_EQ(r.interval, c.interval) << c.mode;
        EXPECT_EQ(r.start, c.start) << c.mode;
    }
}

} // namespace
