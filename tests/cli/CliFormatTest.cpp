// The output formats of kvoxdx-cli (--format text|csv|jsonl): parsing of the option and
// scan's command line, and the record writer every command prints through.
#include "CliOptions.h"
#include "CliTestArgs.h"
#include "OutputFormat.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <array>
#include <span>
#include <vector>
#include <gtest/gtest.h>

using namespace kvox::cli;
using kvox::test::list;

namespace {

/// Everything `write` prints through a writer of `format`.
template <typename Write> QString written(Format format, Write write)
{
    // The writer prints into this string through the stream, so one call of `write` yields
    // everything the writer produced for the given format.
    QString text;
    QTextStream out(&text);
    RecordWriter writer(format, out);
    write(writer);
    // QTextStream buffers, so without this flush the returned string could lack the end of the
    // output and the comparisons would see a cut text.
    out.flush();
    return text;
}

} // namespace

// Each ok case must parse to Run with its format and transport, and each bad case to Error with a
// message containing its fragment. --format defaults to Text and may come before or after the
// command, with its value as the next argument or after '='.
TEST(CliFormatOption, FormatsAndScanCommandLines)
{
    struct Case {
        std::initializer_list<const char*> args;
        Format format;
        Transport transport;
    };
    // scan alone has Transport::None because it needs no connection, while measure without a
    // transport is an error (see the bad list); scan takes the transport of --device or --tcp when
    // one is given.
    const Case ok[] = {
        {{"--tcp", "h", "measure"}, Format::Text, Transport::Tcp},
        {{"--tcp", "h", "--format", "csv", "measure"}, Format::Csv, Transport::Tcp},
        {{"--format=jsonl", "--tcp", "h", "hwinfo"}, Format::Jsonl, Transport::Tcp},
        {{"--tcp", "h", "get-params", "--format", "text"}, Format::Text, Transport::Tcp},
        {{"scan"}, Format::Text, Transport::None},
        {{"--format", "csv", "scan"}, Format::Csv, Transport::None},
        {{"--device", "/dev/ttyUSB0", "scan"}, Format::Text, Transport::Device},
        {{"scan", "--tcp", "192.0.2.1"}, Format::Text, Transport::Tcp},
    };
    for (const Case& c : ok) {
        const ParseResult r = parseArguments(list(c.args));
        // ASSERT stops the test at the first case that fails to parse; the message joins the
        // arguments and adds the parser's error so the case is named.
        ASSERT_EQ(r.kind, ParseResult::Kind::Run)
            << list(c.args).join(u' ').toStdString() << ": " << r.error.toStdString();
        EXPECT_EQ(r.options.format, c.format);
        EXPECT_EQ(r.options.transport, c.transport);
    }

    struct Bad {
        std::initializer_list<const char*> args;
        const char* fragment;
    };
    // The value is case-sensitive ("CSV" fails), a repeated --format fails even with the same
    // value, and calibrate-2pt and hwinfo-file refuse any --format ("do not apply").
    const Bad bad[] = {
        {{"--tcp", "h", "--format", "xml", "measure"}, "--format"},
        {{"--tcp", "h", "--format", "CSV", "measure"}, "--format"},
        {{"--tcp", "h", "--format", "csv", "--format", "csv", "measure"}, "twice"},
        {{"--tcp", "h", "--format"}, "needs a value"},
        {{"--device", "/dev/ttyUSB0", "--baud", "2", "scan"}, "--baud"},
        {{"scan", "extra"}, "unexpected argument"},
        {{"measure"}, "no transport"},
        {{"--tcp", "h", "--format", "csv", "calibrate-2pt"}, "do not apply"},
        {{"--tcp", "h", "--format", "jsonl", "hwinfo-file", "x.ini"}, "do not apply"},
    };
    for (const Bad& b : bad) {
        const ParseResult r = parseArguments(list(b.args));
        // EXPECT keeps the loop going so every bad case reports; the error text only needs to
        // contain the fragment.
        EXPECT_EQ(r.kind, ParseResult::Kind::Error) << list(b.args).join(u' ').toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(b.fragment))) << r.error.toStdString();
    }
}

// Text separates cells by tabs and ends lines with '\n', without quoting. CSV ends lines with
// "\r\n", quotes a cell holding a comma or quote and doubles its quotes. JSONL writes one object
// per row keyed by the column names, with no header line.
TEST(CliRecordWriter, TableInTheThreeFormats)
{
    const QStringList columns = {QStringLiteral("E-LEFT"), QStringLiteral("M-VAL[um]"), QStringLiteral("NAME")};
    // The cells mix int64_t, double and QString values so each kind's rendering is checked; 0.25
    // prints as 0.25 in every format.
    auto table = [&](RecordWriter& w) {
        w.beginTable(columns);
        w.addRow({int64_t{2906}, int64_t{-5000}, QStringLiteral("a,b")});
        w.addRow({int64_t{0}, 0.25, QStringLiteral("say \"hi\"")});
    };
    EXPECT_EQ(written(Format::Text, table), QStringLiteral("E-LEFT\tM-VAL[um]\tNAME\n"
                                                           "2906\t-5000\ta,b\n"
                                                           "0\t0.25\tsay \"hi\"\n"));
    EXPECT_EQ(written(Format::Csv, table), QStringLiteral("E-LEFT,M-VAL[um],NAME\r\n"
                                                          "2906,-5000,\"a,b\"\r\n"
                                                          "0,0.25,\"say \"\"hi\"\"\"\r\n"));
    EXPECT_EQ(written(Format::Jsonl, table),
              QStringLiteral("{\"E-LEFT\":2906,\"M-VAL[um]\":-5000,\"NAME\":\"a,b\"}\n"
                             "{\"E-LEFT\":0,\"M-VAL[um]\":0.25,\"NAME\":\"say \\\"hi\\\"\"}\n"));

    // The text form may leave the header out (video has none).
    EXPECT_EQ(written(Format::Text,
                      [](RecordWriter& w) {
                          // The second argument false drops the header line, so the output is the
                          // single row.
                          w.beginTable({QStringLiteral("SAMPLE"), QStringLiteral("INTENSITY")}, false);
                          w.addRow({int64_t{0}, int64_t{17}});
                      }),
              QStringLiteral("0\t17\n"));
}

// A row of whole numbers (the measurement table) reads exactly as the same row of cells,
// in every format, for values of every size and sign.
TEST(CliRecordWriter, NumberRowsAsTheCellRowsInEveryFormat)
{
    // Two column sets: one ASCII with a quote in a name, which CSV must quote, and one with a
    // non-ASCII micro sign and a tab as a name, so the header is escaped the same way for both row
    // kinds.
    const QStringList ascii = {QStringLiteral("E-LEFT"), QStringLiteral("M-VAL[um]"), QStringLiteral("A\"B"),
                               QStringLiteral("PERIOD")};
    const QStringList other = {QStringLiteral("E-LEFT"), QStringLiteral("M-VAL[\u00b5m]"), QStringLiteral("\t"),
                               QStringLiteral("PERIOD")};
    // The values reach the 32-bit signed and unsigned bounds and INT64_MIN/INT64_MAX, so the
    // number-row path must neither truncate nor overflow where the cell path does not.
    const std::vector<std::array<int64_t, 4>> rows = {
        {0, -1, 9, 10},
        {65535, -2147483648LL, 2147483647LL, 4294967295LL},
        {INT64_MIN, INT64_MAX, -100000, 123456789012LL},
    };
    for (const QStringList& columns : {ascii, other}) {
        for (const Format format : {Format::Text, Format::Csv, Format::Jsonl}) {
            // The trace names the columns and the format's number so a failure points at the
            // combination.
            SCOPED_TRACE(columns.join(u' ').toStdString() + " " + std::to_string(static_cast<int>(format)));
            const QString asCells = written(format, [&](RecordWriter& w) {
                w.beginTable(columns);
                for (const auto& row : rows)
                    w.addRow(QList<Cell>(row.begin(), row.end()));
            });
            // The same rows again, through the std::span<const int64_t> overload of addRow.
            const QString asNumbers = written(format, [&](RecordWriter& w) {
                w.beginTable(columns);
                for (const auto& row : rows)
                    w.addRow(std::span<const int64_t>(row));
            });
            EXPECT_EQ(asNumbers, asCells);
            // Header plus three rows give 4 lines in text and CSV; JSONL writes no header, so 3.
            // The "\r\n" of CSV counts once per '\n'.
            EXPECT_EQ(asNumbers.count(QLatin1Char('\n')), 4 - (format == Format::Jsonl ? 1 : 0));
        }
    }
}

TEST(CliRecordWriter, SingleRecords)
{
    // Each Field is a name and a value; the integer is printed unquoted and the text keeps its
    // inner blanks in every format.
    const QList<Field> fields = {{QStringLiteral("ModelCode"), int64_t{800845}},
                                 {QStringLiteral("FirmwareIdText"), QStringLiteral("K-VOX-DX.V412   SIMULATOR")}};
    // record(style) returns a callable that captures fields by reference and style by value;
    // fields outlives it because written runs the callable at once.
    auto record = [&](TextStyle style) { return [&fields, style](RecordWriter& w) { w.writeRecord(fields, style); }; };
    EXPECT_EQ(written(Format::Text, record(TextStyle::NameValue)),
              QStringLiteral("ModelCode=800845\nFirmwareIdText=K-VOX-DX.V412   SIMULATOR\n"));
    EXPECT_EQ(written(Format::Text, record(TextStyle::ValuesOnly)),
              QStringLiteral("800845\nK-VOX-DX.V412   SIMULATOR\n"));
    // CSV still writes the row of names under ValuesOnly; the style changes the text form only.
    EXPECT_EQ(written(Format::Csv, record(TextStyle::ValuesOnly)),
              QStringLiteral("ModelCode,FirmwareIdText\r\n800845,K-VOX-DX.V412   SIMULATOR\r\n"));
    const QString json = written(Format::Jsonl, record(TextStyle::NameValue));
    EXPECT_EQ(json, QStringLiteral("{\"ModelCode\":800845,\"FirmwareIdText\":\"K-VOX-DX.V412   SIMULATOR\"}\n"));
}

// A sensor's text cannot break the line structure or reach the terminal raw in any format.
TEST(CliRecordWriter, SensorTextsAreEscaped)
{
    // The text mixes an ESC-led sequence, a line feed, a tab, double quotes, the code point 0x9b
    // and a non-ASCII micro sign.
    const QString hostile = QStringLiteral("A\x1b[2J\nB\t\"C\"") + QChar(0x9b) + QStringLiteral("\u00b5m");
    const QList<Field> fields = {{QStringLiteral("FirmwareInfo"), hostile}};
    const QString text = written(Format::Text, [&](RecordWriter& w) { w.writeRecord(fields, TextStyle::ValuesOnly); });
    // In text each control character becomes \x followed by two lowercase hex digits, while the
    // quotes and the micro sign pass unchanged.
    EXPECT_EQ(text, QStringLiteral("A\\x1b[2J\\x0aB\\x09\"C\"\\x9b\u00b5m\n"));
    const QString csv = written(Format::Csv, [&](RecordWriter& w) { w.writeRecord(fields); });
    // CSV applies the same \x escaping, then wraps the cell in quotes because it holds double
    // quotes, doubling each of them.
    EXPECT_EQ(csv, QStringLiteral("FirmwareInfo\r\n\"A\\x1b[2J\\x0aB\\x09\"\"C\"\"\\x9b\u00b5m\"\r\n"));

    const QString jsonl = written(Format::Jsonl, [&](RecordWriter& w) { w.writeRecord(fields); });
    // Exactly one line: a raw line feed in the value would have split the record in two.
    ASSERT_EQ(jsonl.count(QLatin1Char('\n')), 1);
    // JSON escaping must keep the raw ESC and 0x9b out of the written text.
    EXPECT_FALSE(jsonl.contains(QChar(0x1b)));
    EXPECT_FALSE(jsonl.contains(QChar(0x9b)));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(jsonl.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // Unlike text and CSV, JSONL loses nothing: parsing the line back yields the original string.
    EXPECT_EQ(doc.object().value(QStringLiteral("FirmwareInfo")).toString(), hostile); // the text itself, unchanged
}
