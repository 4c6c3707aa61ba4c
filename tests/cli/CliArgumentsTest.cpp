// Command line of kvoxdx-cli: accepted forms, usage errors, help, and the pure
// formatting helpers. No sensor needed.
#include "CliOptions.h"
#include "CliRunner.h"
#include "CliTestArgs.h"

#include "util/ByteOrder.h"

#include <QTextStream>
#include <gtest/gtest.h>

using namespace kvox::cli;

using kvox::test::list;

namespace {

// Parses the arguments and records a test failure unless the result is Run, putting the joined
// arguments and the parser's error text in the message. The options are returned even after a
// failure, so the calling test keeps going and its own checks report as well.
Options parseOk(const QStringList& args)
{
    const ParseResult r = parseArguments(args);
    EXPECT_EQ(r.kind, ParseResult::Kind::Run) << args.join(u' ').toStdString() << ": " << r.error.toStdString();
    return r.options;
}

// --- accepted command lines ---------------------------------------------------------

TEST(CliArguments, TcpHostAndPortForms)
{
    struct Case {
        std::initializer_list<const char*> args;
        const char* host;
        uint16_t port;
    };
    // Each host form works with a space or with "=". A missing port falls back to 5000, and
    // brackets around an IPv6 address are stripped. An unbracketed address with several colons,
    // such as fe80::1, is kept whole as the host with the default port rather than split at its
    // last colon.
    const Case cases[] = {
        {{"--tcp", "127.0.0.1", "echo"}, "127.0.0.1", 5000},
        {{"--tcp", "sensor.local:5123", "echo"}, "sensor.local", 5123},
        {{"--tcp=10.1.2.3:1", "echo"}, "10.1.2.3", 1},
        {{"--tcp", "localhost:65535", "echo"}, "localhost", 65535},
        {{"--tcp", "[::1]:6000", "echo"}, "::1", 6000},
        {{"--tcp", "[::1]", "echo"}, "::1", 5000},
        {{"--tcp", "fe80::1", "echo"}, "fe80::1", 5000},
    };
    // Besides host and port, every case checks that the command is parsed and that the baud index
    // stays at its default when --baud is absent.
    for (const Case& c : cases) {
        const Options o = parseOk(list(c.args));
        EXPECT_EQ(o.transport, Transport::Tcp);
        EXPECT_EQ(o.host.toStdString(), c.host);
        EXPECT_EQ(o.tcpPort, c.port) << c.host;
        EXPECT_EQ(o.command, Command::Echo);
        EXPECT_EQ(o.baudIndex, kDefaultBaudIndex);
    }
}

TEST(CliArguments, SerialTransportsAndBaud)
{
    // The device path is stored as given, and --baud takes an index rather than a rate: "2"
    // becomes baudIndex 2.
    Options o = parseOk(list({"--device", "/dev/pts/7", "--baud", "2", "hwinfo"}));
    EXPECT_EQ(o.transport, Transport::Device);
    EXPECT_EQ(o.device, QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(o.baudIndex, 2);
    EXPECT_EQ(o.command, Command::HwInfo);

    // 1 and 256 are the edges of the accepted COM numbers; UsageErrors expects 0 and 257 to fail.
    for (const int n : {1, 3, 256}) {
        o = parseOk(QStringList{QStringLiteral("--com"), QString::number(n), QStringLiteral("reset")});
        EXPECT_EQ(o.transport, Transport::Com);
        EXPECT_EQ(o.comPort, n);
        EXPECT_EQ(o.command, Command::Reset);
    }
    // Every index from 0 to 4 must be accepted in the "=" form; 5 is a usage error in UsageErrors.
    for (const int baud : {0, 1, 2, 3, 4}) {
        o = parseOk(
            QStringList{QStringLiteral("--com=1"), QStringLiteral("--baud=%1").arg(baud), QStringLiteral("echo")});
        EXPECT_EQ(o.baudIndex, baud);
    }
}

TEST(CliArguments, CommandsAndTheirOptions)
{
    // Without --count one measurement is taken; the "=" form and the space form both work.
    Options o = parseOk(list({"--tcp", "h", "measure"}));
    EXPECT_EQ(o.command, Command::Measure);
    EXPECT_EQ(o.count, 1);
    o = parseOk(list({"--tcp", "h", "measure", "--count", "25"}));
    EXPECT_EQ(o.count, 25);
    // 1000000 is expected to come out as kMaxMeasureCount, while UsageErrors rejects 1000001, so
    // both sides of the upper limit are pinned.
    o = parseOk(list({"--tcp", "h", "measure", "--count=1000000"}));
    EXPECT_EQ(o.count, kMaxMeasureCount);

    // --threshold belongs to video and --eeprom to get-params; each is a bare flag that is false
    // unless given.
    o = parseOk(list({"--tcp", "h", "video"}));
    EXPECT_EQ(o.command, Command::Video);
    EXPECT_FALSE(o.threshold);
    o = parseOk(list({"--tcp", "h", "video", "--threshold"}));
    EXPECT_TRUE(o.threshold);

    o = parseOk(list({"--tcp", "h", "get-params"}));
    EXPECT_EQ(o.command, Command::GetParams);
    EXPECT_FALSE(o.eeprom);
    o = parseOk(list({"--tcp", "h", "get-params", "--eeprom"}));
    EXPECT_TRUE(o.eeprom);

    // Commands that take no options of their own; each is built into a full command line with a
    // TCP transport.
    const std::pair<const char*, Command> simple[] = {
        {"echo", Command::Echo},   {"firmware", Command::Firmware}, {"hwinfo", Command::HwInfo},
        {"teach", Command::Teach}, {"reset", Command::Reset},
    };
    // The command name is streamed into the failure message, so a wrong mapping names the command
    // that broke.
    for (const auto& [name, command] : simple)
        EXPECT_EQ(parseOk(QStringList{QStringLiteral("--tcp"), QStringLiteral("h"), QString::fromLatin1(name)}).command,
                  command)
            << name;
}

TEST(CliArguments, GlobalOptionsMayFollowTheCommand)
{
    // Global options given after the command are still read as global, and -v sets verbose.
    const Options o = parseOk(list({"teach", "--baud", "1", "--device", "/dev/ttyUSB0", "-v"}));
    EXPECT_EQ(o.command, Command::Teach);
    EXPECT_EQ(o.transport, Transport::Device);
    EXPECT_EQ(o.baudIndex, 1);
    EXPECT_TRUE(o.verbose);
}

TEST(CliArguments, RawOrderParamAndData)
{
    // ORDER accepts a 0x prefix and PARAM plain decimal. HEXDATA is optional, and without it
    // rawData stays empty.
    Options o = parseOk(list({"--tcp", "h", "raw", "0x0A", "0"}));
    EXPECT_EQ(o.command, Command::Raw);
    EXPECT_EQ(o.rawOrder, 0x0A);
    EXPECT_EQ(o.rawParam, 0);
    EXPECT_TRUE(o.rawData.isEmpty());

    // Hex digits may mix cases: "a0B1ff00" and "a0b1ff00" decode to the same four bytes.
    o = parseOk(list({"--tcp", "h", "raw", "183", "0x1F00", "a0B1ff00"}));
    EXPECT_EQ(o.rawOrder, 183);
    EXPECT_EQ(o.rawParam, 0x1F00);
    EXPECT_EQ(o.rawData, QByteArray::fromHex("a0b1ff00"));

    // 255 and 65535 are the largest ORDER and PARAM; 256 and 65536 are errors in UsageErrors.
    o = parseOk(list({"--tcp", "h", "raw", "255", "65535"}));
    EXPECT_EQ(o.rawOrder, 255);
    EXPECT_EQ(o.rawParam, 65535);

    // Each byte takes two hex digits, so 2 * kMaxRawData digits is exactly the longest payload
    // accepted. One byte more fails with "longer" at the end of UsageErrors.
    const QString longest(2 * kMaxRawData, QLatin1Char('5'));
    o = parseOk(QStringList{QStringLiteral("--tcp"), QStringLiteral("h"), QStringLiteral("raw"), QStringLiteral("1"),
                            QStringLiteral("0"), longest});
    EXPECT_EQ(o.rawData.size(), kMaxRawData);
}

// --- usage errors --------------------------------------------------------------------

TEST(CliArguments, UsageErrors)
{
    struct Case {
        std::initializer_list<const char*> args;
        const char* fragment; // part of the error text
    };
    // Each fragment only has to appear somewhere in the error text, so the wording around it may
    // change. --count after echo is an unknown option because it belongs to measure. COM numbers
    // take plain decimal digits only, with no sign, space or 0x. "raw -1" fails as an unknown
    // option because the leading dash is read as an option before ORDER.
    const Case cases[] = {
        {{}, "no command"},
        {{"echo"}, "no transport"},
        {{"--tcp", "h"}, "no command"},
        {{"--tcp", "h", "--com", "1", "echo"}, "only one"},
        {{"--device", "/dev/x", "--com", "1", "echo"}, "only one"},
        {{"--tcp", "h", "--tcp", "g", "echo"}, "twice"},
        {{"--tcp", "h", "--baud", "1", "--baud", "2", "echo"}, "twice"},
        {{"--tcp"}, "needs a value"},
        {{"echo", "--com"}, "needs a value"},
        {{"--tcp", "h", "bogus"}, "unknown command"},
        {{"--frobnicate", "--tcp", "h", "echo"}, "unknown option"},
        {{"--tcp", "h:0", "echo"}, "--tcp"},
        {{"--tcp", "h:65536", "echo"}, "--tcp"},
        {{"--tcp", "h:", "echo"}, "--tcp"},
        {{"--tcp", ":5000", "echo"}, "--tcp"},
        {{"--tcp", "h:50x", "echo"}, "--tcp"},
        {{"--tcp", "[::1]5000", "echo"}, "--tcp"},
        {{"--tcp", "", "echo"}, "--tcp"},
        {{"--com", "0", "echo"}, "--com"},
        {{"--com", "257", "echo"}, "--com"},
        {{"--com", "x", "echo"}, "--com"},
        {{"--com", "-1", "echo"}, "--com"},
        {{"--com", "+3", "echo"}, "--com"},
        {{"--com", "0x3", "echo"}, "--com"},
        {{"--com", " 3", "echo"}, "--com"},
        {{"--com", "1", "--baud", "5", "echo"}, "--baud"},
        {{"--com", "1", "--baud", "", "echo"}, "--baud"},
        {{"--device", "", "echo"}, "--device"},
        {{"--tcp", "h", "echo", "extra"}, "unexpected argument"},
        {{"--tcp", "h", "echo", "--count", "2"}, "unknown option"},
        {{"--tcp", "h", "measure", "--count", "0"}, "--count"},
        {{"--tcp", "h", "measure", "--count", "1000001"}, "--count"},
        {{"--tcp", "h", "measure", "--count", "abc"}, "--count"},
        {{"--tcp", "h", "measure", "--count"}, "--count"},
        {{"--tcp", "h", "measure", "--count", "2", "--count", "3"}, "twice"},
        {{"--tcp", "h", "video", "--eeprom"}, "unknown option"},
        {{"--tcp", "h", "video", "--threshold=1"}, "unknown option"},
        {{"--tcp", "h", "get-params", "--threshold"}, "unknown option"},
        {{"--tcp", "h", "raw"}, "ORDER and PARAM"},
        {{"--tcp", "h", "raw", "7"}, "ORDER and PARAM"},
        {{"--tcp", "h", "raw", "256", "0"}, "ORDER"},
        {{"--tcp", "h", "raw", "0x100", "0"}, "ORDER"},
        {{"--tcp", "h", "raw", "-1", "0"}, "unknown option"},
        {{"--tcp", "h", "raw", "7", "65536"}, "PARAM"},
        {{"--tcp", "h", "raw", "7", "0x"}, "PARAM"},
        {{"--tcp", "h", "raw", "7", "0", "abc"}, "HEXDATA"},
        {{"--tcp", "h", "raw", "7", "0", "zz"}, "HEXDATA"},
        {{"--tcp", "h", "raw", "7", "0", "0x00"}, "HEXDATA"},
        {{"--tcp", "h", "raw", "7", "0", "00 11"}, "HEXDATA"},
        {{"--tcp", "h", "raw", "7", "0", "00", "11"}, "unexpected argument"},
    };
    for (const Case& c : cases) {
        const QStringList args = list(c.args);
        const ParseResult r = parseArguments(args);
        // The kind is checked first and the fragment second, so a line that parses wrongly fails
        // both checks, with the arguments in the message.
        EXPECT_EQ(r.kind, ParseResult::Kind::Error) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.fragment)))
            << args.join(u' ').toStdString() << " -> " << r.error.toStdString();
    }

    // One byte over the limit: 2 * (kMaxRawData + 1) digits.
    const QString tooLong(2 * (kMaxRawData + 1), QLatin1Char('0'));
    const ParseResult r =
        parseArguments(QStringList{QStringLiteral("--tcp"), QStringLiteral("h"), QStringLiteral("raw"),
                                   QStringLiteral("1"), QStringLiteral("0"), tooLong});
    EXPECT_EQ(r.kind, ParseResult::Kind::Error);
    EXPECT_TRUE(r.error.contains(QStringLiteral("longer")));
}

TEST(CliArguments, HelpWinsAnywhere)
{
    // Help is returned even when the same line holds an unknown command or an invalid --com value,
    // so a broken command line still gets help.
    for (const auto& args : {list({"--help"}), list({"-h"}), list({"--tcp", "h", "echo", "--help"}),
                             list({"bogus", "--help"}), list({"--com", "0", "-h"})})
        EXPECT_EQ(parseArguments(args).kind, ParseResult::Kind::Help) << args.join(u' ').toStdString();
    // --version yields its own kind, separate from Help.
    EXPECT_EQ(parseArguments(list({"--version"})).kind, ParseResult::Kind::Version);
}

// runCli without a line: help on stdout with status 0, usage errors on stderr with 2.
TEST(CliArguments, RunCliStatusesWithoutALine)
{
    QString outText;
    QString errText;
    {
        QTextStream out(&outText);
        QTextStream err(&errText);
        EXPECT_EQ(runCli(list({"--help"}), out, err), kExitOk);
    }
    EXPECT_TRUE(errText.isEmpty());
    // The help text must name every transport option, every command with its options, the HEXDATA
    // argument and the exit-status section.
    for (const char* word :
         {"--tcp", "--device", "--com", "--baud", "echo", "firmware", "hwinfo", "measure", "--count", "video",
          "--threshold", "get-params", "--eeprom", "teach", "reset", "raw", "HEXDATA", "Exit status"})
        EXPECT_TRUE(outText.contains(QString::fromLatin1(word))) << word;

    // There is one case each for no arguments, no transport, two transports and bad HEXDATA, and
    // all must end with kExitUsage.
    for (const auto& args : {list({}), list({"echo"}), list({"--tcp", "h", "--com", "2", "echo"}),
                             list({"--tcp", "h", "raw", "1", "2", "xyz"})}) {
        outText.clear();
        errText.clear();
        QTextStream out(&outText);
        QTextStream err(&errText);
        EXPECT_EQ(runCli(args, out, err), kExitUsage) << args.join(u' ').toStdString();
        // These streams are still alive here, so they are flushed by hand before the strings are
        // read.
        out.flush();
        err.flush();
        EXPECT_TRUE(outText.isEmpty());
        // A usage error writes nothing to stdout, and stderr carries the usage line.
        EXPECT_TRUE(errText.contains(usageLine())) << errText.toStdString();
    }
}

TEST(CliArguments, NumbersAndHex)
{
    // parseNumber(text, min, max, hex, out) returns whether text is a whole number in [min, max].
    // It accepts a 0x prefix only when hex is set.
    struct Case {
        const char* text;
        int64_t min, max;
        bool hex;
        bool ok;
        int64_t value;
    };
    // Both ends of the range are inclusive: "0" and "10" pass for 0..10, "11" fails. Leading zeros
    // are read as decimal, and the prefix may be 0x or 0X. A trailing space, a minus sign or an
    // exponent makes the text invalid even when the value would be in range.
    const Case cases[] = {
        {"0", 0, 10, false, true, 0},
        {"10", 0, 10, false, true, 10},
        {"11", 0, 10, false, false, 0},
        {"007", 0, 10, false, true, 7},
        {"0x1f", 0, 255, true, true, 31},
        {"0X1F", 0, 255, true, true, 31},
        {"0x1f", 0, 255, false, false, 0},
        {"0x", 0, 255, true, false, 0},
        {"", 0, 10, false, false, 0},
        {"1 ", 0, 10, false, false, 0},
        {"-1", -5, 10, false, false, 0},
        {"1e3", 0, 5000, false, false, 0},
        {"99999999999999", 0, INT64_MAX, false, false, 0},
    };
    for (const Case& c : cases) {
        // The output is seeded with -99 and only compared when parsing succeeds, so what a failed
        // parse leaves in it is not checked.
        int64_t v = -99;
        EXPECT_EQ(parseNumber(QString::fromLatin1(c.text), c.min, c.max, c.hex, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }

    QByteArray bytes;
    // HEXDATA is an even number of hex digits in either case. Empty text, an odd digit, a 0x
    // prefix or a separator are rejected.
    EXPECT_TRUE(parseHexData(QStringLiteral("00ff7F80"), bytes));
    EXPECT_EQ(bytes, QByteArray::fromHex("00ff7f80"));
    for (const char* bad : {"", "0", "0g", "0x00", "00-11"})
        EXPECT_FALSE(parseHexData(QString::fromLatin1(bad), bytes)) << bad;
}

// --- formatting ----------------------------------------------------------------------

namespace {

/// What the tool prints for a record of `fields` in text form, line by line.
QStringList textLines(const QList<kvox::cli::Field>& fields)
{
    QString text;
    QTextStream out(&text);
    kvox::cli::RecordWriter writer(kvox::cli::Format::Text, out);
    writer.writeRecord(fields);
    // The stream is flushed before text is read, since QTextStream buffers its writes.
    out.flush();
    // Empty parts are dropped so the trailing newline does not add an empty last line.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/// A table row of cells in text form, split at the tabs.
QStringList textCells(const QList<kvox::cli::Cell>& cells)
{
    QString text;
    QTextStream out(&text);
    kvox::cli::RecordWriter writer(kvox::cli::Format::Text, out);
    writer.addRow(cells);
    out.flush();
    // trimmed() removes the row's closing newline, so the last cell does not carry it.
    return text.trimmed().split(QLatin1Char('\t'));
}

} // namespace

TEST(CliFormat, HardwareInfoLinesUseTheSystemsNames)
{
    // Negative and uneven values make a swapped field or a lost sign show up in the expected
    // lines.
    kvox::hardware::HardwareInfo h;
    h.ModelCode = 802014;
    h.ModelVariant = -3;
    h.SerialNumber = -1234;
    h.FirmwareVersion = 412;
    h.PixelCount = 8192;
    h.EvalPixelMin = 17;
    h.EvalPixelMax = 8100;
    h.VideoScale = 1024;
    h.FamilyCode = 402058;
    const QStringList lines = textLines(hardwareInfoFields(h));
    // Every field must appear as Name=value under the struct member's own name and in this order,
    // with signed values keeping their minus.
    const QStringList expected = {
        QStringLiteral("ModelCode=%1").arg(h.ModelCode),
        QStringLiteral("ModelVariant=%1").arg(h.ModelVariant),
        QStringLiteral("SerialNumber=%1").arg(h.SerialNumber),
        QStringLiteral("FirmwareVersion=%1").arg(h.FirmwareVersion),
        QStringLiteral("PixelCount=%1").arg(h.PixelCount),
        QStringLiteral("EvalPixelMin=%1").arg(h.EvalPixelMin),
        QStringLiteral("EvalPixelMax=%1").arg(h.EvalPixelMax),
        QStringLiteral("VideoScale=%1").arg(h.VideoScale),
        QStringLiteral("FamilyCode=%1").arg(h.FamilyCode),
    };
    EXPECT_EQ(lines, expected);
}

TEST(CliFormat, ParameterLinesCarryEveryFileKey)
{
    // Distinct values in every field, packed and unpacked the way a frame travels.
    uint8_t frame[kvox::measure::ParameterRecord::kSize];
    // Word i is packed as 1000 + 7 * i in two-byte slots from the start of the frame, so no two
    // words are equal.
    for (int i = 0; i < kvox::measure::kWordCount; ++i)
        kvox::util::putU16(frame + 2 * i, static_cast<uint16_t>(1000 + 7 * i));
    // The signed 32-bit setpoint sits at byte 52, just after the words, and is negative so a lost
    // sign shows.
    kvox::util::putI32(frame + 52, -123456);
    const auto record = kvox::measure::ParameterRecord::unpack(frame);

    const QStringList lines = textLines(parameterFields(record));
    // One line per word plus the setpoint gives 27 lines.
    ASSERT_EQ(lines.size(), 27);
    for (int i = 0; i < kvox::measure::kWordCount; ++i) {
        const auto key = kvox::measure::kParameterFields[static_cast<std::size_t>(i)].key;
        EXPECT_EQ(lines[i],
                  QStringLiteral("%1=%2").arg(QLatin1String(key.data(), qsizetype(key.size()))).arg(1000 + 7 * i));
    }
    EXPECT_EQ(lines[26], QStringLiteral("um-Setpoint=-123456"));
    // These spot checks tie names to positions. Power=1000 is word 0, and Eval-Mode=1021 is word
    // 3, since 1000 + 7 * 3 = 1021.
    EXPECT_TRUE(lines.contains(QStringLiteral("Power=1000")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Eval-Mode=1021")));
}

TEST(CliFormat, MeasurementRowHasEveryFieldOfTheFrame)
{
    uint8_t frame[kvox::measure::MeasurementValues::kSize];
    // The byte value changes from offset to offset, wrapping at 256, so reading a field from the
    // wrong offset or with the wrong width gives a different number.
    for (std::size_t i = 0; i < sizeof frame; ++i)
        frame[i] = static_cast<uint8_t>(0x11 * (i % 15) + i);
    // Overwrites bytes 8 to 11 so that the signed field at offset 8 is negative.
    kvox::util::putI32(frame + 8, -5000); // M-VAL[um] negative
    const auto m = kvox::measure::MeasurementValues::unpack(frame);

    const QStringList header = measurementColumns();
    const QStringList row = textCells(measurementRow(m));
    ASSERT_EQ(header.size(), 17);
    ASSERT_EQ(row.size(), 17);
    // header[3] is compared with itself, so only the other four leading names are fixed.
    EXPECT_EQ(header.mid(0, 5), (QStringList{QStringLiteral("E-LEFT"), QStringLiteral("E-RIGHT"),
                                             QStringLiteral("M-VALUE"), header[3], QStringLiteral("M-VAL[um]")}));
    EXPECT_TRUE(header.contains(QStringLiteral("EDGES")));
    // Each cell is the frame field at its offset, read independently of unpack().
    const struct {
        int offset;
        bool i32;
    } layout[17] = {{0, false},  {2, false},  {4, false},  {6, false},  {8, true},   {12, true},
                    {16, false}, {18, false}, {20, false}, {22, false}, {24, false}, {26, false},
                    {28, false}, {30, false}, {32, true},  {36, false}, {38, false}};
    for (int i = 0; i < 17; ++i) {
        // The expected value is read straight from the bytes with the same helpers that built the
        // frame, so a mistake in unpack() shows here.
        const int64_t expected = layout[i].i32 ? int64_t{kvox::util::getI32(frame + layout[i].offset)}
                                               : int64_t{kvox::util::getU16(frame + layout[i].offset)};
        EXPECT_EQ(row[i].toLongLong(), expected) << header[i].toStdString();
    }
    EXPECT_EQ(row[4], QStringLiteral("-5000"));
}

TEST(CliFormat, RawReplyLinesRoundTripTheData)
{
    // The edge bytes 00, 7f, 80 and ff check that data is printed as unsigned bytes.
    const QByteArray payload = QByteArray::fromHex("00017f80feff55aa");
    kvox::link::FrameHeader h;
    h.order = 0x0A;
    h.param = 0x1234;
    h.length = static_cast<uint16_t>(payload.size());
    h.dataCrc = 0x0B;
    const QStringList lines = textLines(rawReplyFields(h, reinterpret_cast<const uint8_t*>(payload.constData())));
    ASSERT_EQ(lines.size(), 5);
    // order and param are printed in decimal (0x1234 = 4660), and the CRC as 0x followed by two
    // lowercase digits.
    EXPECT_EQ(lines[0], QStringLiteral("order=10"));
    EXPECT_EQ(lines[1], QStringLiteral("param=4660"));
    EXPECT_EQ(lines[2], QStringLiteral("length=8"));
    EXPECT_EQ(lines[3], QStringLiteral("data-crc=0x0b"));
    ASSERT_TRUE(lines[4].startsWith(QStringLiteral("data=")));
    QByteArray back;
    ASSERT_TRUE(parseHexData(lines[4].mid(5), back)); // the output is valid HEXDATA input again
    EXPECT_EQ(back, payload);

    // With length 0, a null data pointer is passed and the data line is expected to be empty.
    h.length = 0;
    EXPECT_EQ(textLines(rawReplyFields(h, nullptr))[4], QStringLiteral("data="));
}

TEST(CliFormat, PrintableEscapesControlCharacters)
{
    // Printable ASCII, including a double space, passes unchanged.
    EXPECT_EQ(printable(QStringLiteral("K-VOX-DX 4.12  ok")), QStringLiteral("K-VOX-DX 4.12  ok"));
    // ESC, newline and DEL each become \x plus two lowercase hex digits, while the printable "[2J"
    // after the ESC stays as text.
    EXPECT_EQ(printable(QStringLiteral("a\x1b[2Jb\nc\x7f")), QStringLiteral("a\\x1b[2Jb\\x0ac\\x7f"));
    // A C1 control such as 0x9b is escaped too, not only ASCII controls.
    EXPECT_EQ(printable(QString(QChar(0x9b))), QStringLiteral("\\x9b"));
    EXPECT_EQ(printable(QStringLiteral("\u00b5m")), QStringLiteral("\u00b5m")); // micro sign stays
}

} // namespace
