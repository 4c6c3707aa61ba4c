// CSV as the exports and the command-line tool write it: RFC 4180 quoting, CR LF, UTF-8,
// and numbers with a decimal point whatever the locale.
#include "export/Csv.h"
#include "GermanLocale.h"
#include "export/GraphTables.h"

#include <QLocale>
#include <cstdio>
#include <gtest/gtest.h>

using namespace kvox::dataexport;
using kvox::test::GermanLocale;

// Quotes are added only for a comma, a double quote, LF or CR, and each inner quote is doubled. A
// lone quote therefore becomes four characters: the opening quote, the doubled quote and the
// closing quote.
TEST(Csv, FieldsAreQuotedOnlyWhereRfc4180AsksForIt)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"M-VAL[um]", "M-VAL[um]"},
        {"with space", "with space"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rhere", "\"cr\rhere\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(csvField(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    // A null QString is an empty field between two commas, and every record ends in CR LF. An
    // empty list still gives the line ending.
    EXPECT_EQ(csvRecord({QStringLiteral("a"), QString(), QStringLiteral("b,c")}), QStringLiteral("a,,\"b,c\"\r\n"));
    EXPECT_EQ(csvRecord({}), QStringLiteral("\r\n"));
}

// A text a spreadsheet would run as a formula gets an apostrophe and quotes; numbers,
// negative ones included, stay numbers.
TEST(Csv, FormulaLikeTextIsNeutralisedNumbersStayNumbers)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A leading =, +, -, @ or tab marks formula text unless the whole field reads as a number. The
    // apostrophe goes in first and RFC quoting follows, which is why the HYPERLINK quotes come out
    // doubled. "-2+3" and a lone "-" are not numbers, and "a=b" has no leading sign.
    const Case cases[] = {
        {"=1+2", "\"'=1+2\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"-", "\"'-\""},
        {"\tTAB", "\"'\tTAB\""},
        {"-12", "-12"},
        {"+3", "+3"},
        {"-0.0325520833333333", "-0.0325520833333333"},
        {"-1e-07", "-1e-07"},
        {"a=b", "a=b"},
        {"M-VAL[um]", "M-VAL[um]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(csvField(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // The record applies the same field rules: the text from csvNumber passes untouched, and the
    // formula text gets the apostrophe and quotes.
    EXPECT_EQ(csvRecord({csvNumber(-12.5), QStringLiteral("=A1")}), QStringLiteral("-12.5,\"'=A1\"\r\n"));
}

TEST(Csv, DocumentIsUtf8WithCrLf)
{
    Table t;
    t.columns = {QStringLiteral("UNIT"), QStringLiteral("VALUE")};
    t.rows = {{QStringLiteral("\u00b5m"), QStringLiteral("1")}};
    // The micro sign in "µm" becomes its two UTF-8 bytes C2 B5, and the header and the row each
    // end in CR LF.
    const QByteArray bytes = toCsv(t);
    EXPECT_EQ(bytes, QByteArray("UNIT,VALUE\r\n\xc2\xb5m,1\r\n"));
    EXPECT_FALSE(bytes.startsWith("\xef\xbb\xbf")); // no byte-order mark
}

TEST(Csv, NumbersUseADecimalPointInAnyLocale)
{
    struct Case {
        double value;
        const char* text;
    };
    // Whole values drop the decimal point, and 2/3 prints with 16 significant digits, enough to
    // read the same double back.
    const Case cases[] = {
        {0.0, "0"},
        {3662.0, "3662"},
        {-12.0, "-12"},
        {0.5, "0.5"},
        {0.03125, "0.03125"},
        {-0.25, "-0.25"},
        {1234567.5, "1234567.5"},
        {0.1, "0.1"},
        {2.0 / 3.0, "0.6666666666666666"},
    };
    auto check = [&](const char* where) {
        for (const Case& c : cases)
            EXPECT_EQ(csvNumber(c.value), QString::fromLatin1(c.text)) << where << ": " << c.text;
        // NaN and infinity have no text form and give an empty field.
        EXPECT_EQ(csvNumber(std::numeric_limits<double>::quiet_NaN()), QString());
        EXPECT_EQ(csvNumber(std::numeric_limits<double>::infinity()), QString());
    };
    check("C locale");

    // GermanLocale tries to put de_DE.UTF-8 in force; ok() says whether that worked.
    GermanLocale german;
    if (!german.ok())
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (locale-gen de_DE.UTF-8)";
    char printed[32];
    // printf reads the C library's numeric locale, so "0,50" proves the comma separator is active
    // before csvNumber is checked a second time.
    std::snprintf(printed, sizeof printed, "%.2f", 0.5);
    ASSERT_STREQ(printed, "0,50"); // the locale is really in force
    check("de_DE.UTF-8");
}

// A known video profile: 4 samples over x tables chosen so that every value is exact.
TEST(GraphTables, VideoProfileCsvUnderAnyLocale)
{
    // Pixel x steps by 4 and millimetre x by 1/32, a power of two, so 0.03125, 0.0625 and 0.09375
    // are exact doubles and print without rounding. The signal falls by 60, from 200 to 20.
    kvox::hardware::VideoXTable xPixel{};
    kvox::hardware::VideoXTable xMm{};
    kvox::measure::VideoTable signal{};
    kvox::measure::VideoTable threshold{};
    for (std::size_t i = 0; i < 4; ++i) {
        xPixel[i] = 4.0 * static_cast<double>(i);
        xMm[i] = static_cast<double>(i) / 32.0; // 4 pixels of 1/128 mm
        signal[i] = static_cast<uint16_t>(200 - 60 * i);
        threshold[i] = 100;
    }
    const QByteArray expected = "SAMPLE,PIXEL,POSITION[mm],INTENSITY,THRESHOLD\r\n"
                                "0,0,0,200,100\r\n"
                                "1,4,0.03125,140,100\r\n"
                                "2,8,0.0625,80,100\r\n"
                                "3,12,0.09375,20,100\r\n";
    EXPECT_EQ(toCsv(videoProfileTable(xPixel, xMm, signal, threshold, 4)), expected);
    // A count above the 256-entry table is cut to 256 rows, and a negative count gives none.
    EXPECT_EQ(videoProfileTable(xPixel, xMm, signal, threshold, 1000).rows.size(), 256); // never past the table
    EXPECT_TRUE(videoProfileTable(xPixel, xMm, signal, threshold, -1).rows.isEmpty());

    GermanLocale german;
    if (!german.ok())
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (locale-gen de_DE.UTF-8)";
    EXPECT_EQ(toCsv(videoProfileTable(xPixel, xMm, signal, threshold, 4)), expected);
}

TEST(GraphTables, RollHistoryHoldsTheStoredPointsWithTheirUnit)
{
    kvox::measure::RollBuffer buffer;
    EXPECT_TRUE(rollHistoryTable(buffer).rows.isEmpty()); // the zero start points are not data
    buffer.push({3540, 3340, 3440, 3662, 3662, 3662}, false);
    buffer.push({28.8125, 27.1875, 28.0, 29.75, 29.75, 0.5}, true);
    const QByteArray expected = "SAMPLE,UPPER-LIMIT,LOWER-LIMIT,SET-POINT,M-VALUE,AUX-TRACE-A,AUX-TRACE-B,UNIT\r\n"
                                "98,3540,3340,3440,3662,3662,3662,pixel\r\n"
                                "99,28.8125,27.1875,28,29.75,29.75,0.5,mm\r\n";
    EXPECT_EQ(toCsv(rollHistoryTable(buffer)), expected);

    // There are 152 points in all, so the oldest 52 fall out: sample 0 now holds loop value 50 and
    // sample 99 holds 149.
    for (int i = 0; i < 150; ++i)
        buffer.push({double(i), 0, 0, 0, 0, 0}, false);
    const Table full = rollHistoryTable(buffer);
    ASSERT_EQ(full.rows.size(), 100);
    EXPECT_EQ(full.rows.front().mid(0, 2), (QStringList{QStringLiteral("0"), QStringLiteral("50")}));
    EXPECT_EQ(full.rows.back().mid(0, 2), (QStringList{QStringLiteral("99"), QStringLiteral("149")}));
}

TEST(GraphTables, LinePositionElements)
{
    using Kind = LineGraphElement::Kind;
    // Only the exact values 0xFF0000 and 0x00FF00 get their own kinds; any other value is a plain
    // rectangle.
    EXPECT_EQ(rectangleKind(0xFF0000), Kind::Shadow);
    EXPECT_EQ(rectangleKind(0x00FF00), Kind::ToleranceBand);
    EXPECT_EQ(rectangleKind(0x123456), Kind::Rectangle);
    const LineGraphElement elements[] = {
        {Kind::PositionCursor, 3662, 3662}, {Kind::EvalBeginCursor, 1, 1},       {Kind::EvalEndCursor, 6144, 6144},
        {Kind::Shadow, 6143, 3662},         {Kind::ToleranceBand, 3340, 3540.5}, {Kind::Rectangle, 2, 1},
    };
    // Each range is written smaller end first, so the shadow's 6143,3662 becomes 3662,6143 and the
    // rectangle's 2,1 becomes 1,2. 3540.5 keeps its fraction.
    EXPECT_EQ(toCsv(lineGraphTable(elements)), QByteArray("ELEMENT,FROM[pixel],TO[pixel]\r\n"
                                                          "position,3662,3662\r\n"
                                                          "eval-begin,1,1\r\n"
                                                          "eval-end,6144,6144\r\n"
                                                          "shadow,3662,6143\r\n"
                                                          "tolerance-band,3340,3540.5\r\n"
                                                          "rectangle,1,2\r\n"));
}
