// kvoxdx-cli as a user runs it: the executable against the simulator, over TCP on
// loopback and over a pseudo-terminal. Output shapes, values consistent with the
// simulator's options, exit statuses and failure texts.
#include "CliRunner.h"
#include "ProcessControl.h"
#include "SimProcess.h"
#include "WindowsSkip.h"

#include "measure/MeasurementValues.h"
#include "measure/ParameterRecord.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

using kvox::test::binPath;
using kvox::test::SimProcess;

namespace {

// The simulator is started with these three values through standardSimArgs, and the tests compare
// the tool's echo, hwinfo and JSON output against the same constants, so changing one here changes
// both sides together.
constexpr int kSerial = 2345;
constexpr int kFirmwareVersion = 414;
constexpr int kModel = 800848;

// Outcome of one tool run. finished stays false when the process did not start or did not end
// within the limit; status stays -1 unless the process exited normally; out and err hold each
// whole stream decoded as UTF-8.
struct ToolRun {
    bool finished = false;
    int status = -1;
    QString out;
    QString err;
    qint64 elapsedMs = 0;

    // Splitting on '\n' with empty parts skipped means a trailing newline adds no empty last
    // element; a CRLF ending would leave '\r' on every line, which is why the CSV checks split on
    // "\r\n" themselves.
    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    std::string describe() const
    {
        // Used as the failure message of assertions: exit status, then raw stdout and stderr after
        // their markers, so a reader sees exactly what the tool wrote.
        return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3").arg(status).arg(out, err).toStdString();
    }
};

/// Runs kvoxdx-cli with `args` and waits for it to end (killed after `limitMs`).
ToolRun runTool(const QStringList& args, int limitMs = 20000)
{
    // A default ToolRun is returned unchanged when the executable does not start within 5 s:
    // finished false, status -1, both texts empty.
    ToolRun r;
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(binPath(QStringLiteral("kvoxdx-cli")), args);
    if (!p.waitForStarted(5000))
        return r;
    // waitForFinished returns false when the limit runs out; the process is then killed and given
    // 3 s to be reaped, so its exit status and buffered output can still be read below.
    r.finished = p.waitForFinished(limitMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(3000);
    }
    // The elapsed time covers start-up and any kill wait as well; some tests print it as a figure.
    r.elapsedMs = t.elapsed();
    // A killed or crashed process reports CrashExit, so its exit code is not used and status
    // becomes -1, which no test expects as success.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Both streams are read only after the process has ended; QProcess keeps what arrived in the
    // meantime.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

/// "name=value" lines as a map, in the order given (keys returned separately).
QMap<QString, QString> keyValues(const QStringList& lines, QStringList* keys = nullptr)
{
    // Each line is split at its first '=', so a value may itself contain '='. Lines with no '=' or
    // starting with '=' are skipped. "data=" gives key "data" with an empty value, which the raw
    // echo test relies on. A repeated key keeps its last value in the map but appears twice in
    // keys. QMap iterates in sorted key order, so keys is the only record of the printed order.
    QMap<QString, QString> map;
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        map.insert(line.left(eq), line.mid(eq + 1));
        if (keys)
            *keys << line.left(eq);
    }
    return map;
}

bool isInteger(const QString& text)
{
    // Only an optional minus and decimal digits match: "+3", " 3", "3,5" and the empty text all
    // fail, which is how the German locale check catches decimal commas.
    static const QRegularExpression re(QStringLiteral("^-?[0-9]+$"));
    return re.match(text).hasMatch();
}

/// The identification text as the program composes it from a raw firmware text: the
/// first two "."-separated tokens, three blanks, and the second blank-separated token
/// after them (the third token is left out).
QString expectedIdText(const QString& raw)
{
    // Trace for "K-VOX-DX.V414.R02 SIM 2026": t1 is "K-VOX-DX", t2 is "V414", the rest "R02 SIM
    // 2026" splits into R02, SIM and 2026, and rest[1] gives "K-VOX-DX.V414   SIM". With fewer
    // than two blank-separated tokens after the second dot the result ends in the three blanks.
    const QString t1 = raw.section(QLatin1Char('.'), 0, 0);
    const QString t2 = raw.section(QLatin1Char('.'), 1, 1);
    const QStringList rest = raw.section(QLatin1Char('.'), 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return t1 + QLatin1Char('.') + t2 + QStringLiteral("   ") + (rest.size() > 1 ? rest[1] : QString());
}

QStringList standardSimArgs()
{
    // Port 0 lets the simulator pick a free loopback port, which the fixture reads back through
    // tcpPort(). The pseudo-terminal argument is added only where the helper supplies one, and the
    // three identity options make echo and hwinfo report kSerial, kFirmwareVersion and kModel.
    return QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")} +
           kvox::test::ptyArgumentWhereAvailable() +
           QStringList{QStringLiteral("--serial"), QString::number(kSerial), QStringLiteral("--fw-version"),
                       QString::number(kFirmwareVersion), QStringLiteral("--model"), QString::number(kModel)};
}

std::string transportName(const ::testing::TestParamInfo<const char*>& param)
{
    // The parameter text itself becomes the test name suffix, so each parameter must be a valid
    // gtest name ("tcp" and "pty").
    return param.param;
}

// One simulator per test, reached over the transport named by the test parameter. SetUp starts it
// with the standard options, and tests that need faults, logs or another id call startSim again
// with extra options.
class CliEndToEnd : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The pseudo-terminal variant is skipped on Windows before any simulator is started.
        if (!overTcp()) {
            KVOX_SKIP_ON_WINDOWS(kvox::test::kNoPseudoTerminalOnWindows);
        }
        startSim({});
    }

    void startSim(const QStringList& extra)
    {
        // Stops the running simulator first, so a test that calls startSim replaces the one
        // started in SetUp instead of running two.
        m_sim.stop();
        ASSERT_TRUE(m_sim.start(standardSimArgs() + extra)) << m_sim.output().toStdString();
        // A zero port means the simulator never reported the port it bound, and every TCP command
        // would go nowhere.
        ASSERT_NE(m_sim.tcpPort(), 0) << m_sim.output().toStdString();
        // The pty path is required only when the pseudo-terminal argument was passed; elsewhere it
        // may stay empty.
        if (!kvox::test::ptyArgumentWhereAvailable().isEmpty()) {
            ASSERT_FALSE(m_sim.ptyPath().isEmpty()) << m_sim.output().toStdString();
        }
    }

    bool overTcp() const { return QString::fromLatin1(GetParam()) == QStringLiteral("tcp"); }

    QStringList transport() const
    {
        if (overTcp())
            return {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(m_sim.tcpPort())};
        return {QStringLiteral("--device"), m_sim.ptyPath()};
    }

    // Transport options come before the command, the order the tool is always given here.
    ToolRun cli(const QStringList& command, int limitMs = 20000) { return runTool(transport() + command, limitMs); }

    /// Runs a command that must succeed and returns its stdout lines.
    QStringList ok(const QStringList& command)
    {
        // EXPECT rather than ASSERT: a failure is recorded but the lines are still returned, so
        // the caller's own checks also run. A successful command must leave stderr empty as well
        // as exit with 0.
        const ToolRun r = cli(command);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, 0) << command.join(u' ').toStdString() << "\n" << r.describe();
        EXPECT_TRUE(r.err.isEmpty()) << r.describe();
        return r.lines();
    }

    SimProcess m_sim;
};

TEST_P(CliEndToEnd, EchoPrintsTheSerialNumber)
{
    // echo prints the simulator's serial number and nothing else.
    EXPECT_EQ(ok({QStringLiteral("echo")}), QStringList{QString::number(kSerial)});
    // Only the TCP transport takes a host name; "localhost" must resolve and reach the same
    // simulator.
    if (overTcp()) {
        // A host name instead of an address.
        const ToolRun r = runTool(
            {QStringLiteral("--tcp"), QStringLiteral("localhost:%1").arg(m_sim.tcpPort()), QStringLiteral("echo")});
        EXPECT_EQ(r.status, 0) << r.describe();
        EXPECT_EQ(r.lines(), QStringList{QString::number(kSerial)});
    }
}

TEST_P(CliEndToEnd, TriggerFramesBetweenRequestAndReplyAreNeverPrinted)
{
    // A sensor left in the triggered mode: trigger frames (param 7, data 0xEE...) come
    // between every request and its reply. Every row is the sensor's measurement.
    startSim({QStringLiteral("--fault"), QStringLiteral("trigger-first=2@order=0x08"), QStringLiteral("--fault"),
              QStringLiteral("trigger-first=1@order=0x05")});
    // Both echo and measure get trigger frames injected before their replies; echo must still
    // print only the serial number.
    EXPECT_EQ(ok({QStringLiteral("echo")}), QStringList{QString::number(kSerial)});
    // The pixel count bounds the edge positions checked below.
    const int pixels = keyValues(ok({QStringLiteral("hwinfo")})).value(QStringLiteral("PixelCount")).toInt();
    const QStringList lines = ok({QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("200")});
    // 200 frames plus one header line; a trigger frame taken as a reply would change a row or
    // break the exchange.
    ASSERT_EQ(lines.size(), 201);
    const QStringList header = lines[0].split(QLatin1Char('\t'));
    const qsizetype eLeft = header.indexOf(QStringLiteral("E-LEFT"));
    const qsizetype eRight = header.indexOf(QStringLiteral("E-RIGHT"));
    // The trigger data word in decimal (0xEEEE is 61166); no measurement cell may hold it.
    const QString triggerWord = QString::number(0xEEEE);
    for (int row = 1; row < lines.size(); ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), header.size()) << lines[row].toStdString();
        EXPECT_FALSE(cells.contains(triggerWord)) << lines[row].toStdString();
        // Edge positions lie within the sensor's pixel count, so a value above it shows data that
        // is not a measurement.
        EXPECT_LE(cells[eLeft].toInt(), pixels) << lines[row].toStdString();
        EXPECT_LE(cells[eRight].toInt(), pixels) << lines[row].toStdString();
    }
}

TEST_P(CliEndToEnd, AShortMeasurementReplyFailsWithItsReason)
{
    // The simulator cuts the measurement reply to 20 data bytes.
    startSim({QStringLiteral("--fault"), QStringLiteral("short=20@order=0x08")});
    const ToolRun r = cli({QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("3")});
    ASSERT_TRUE(r.finished) << r.describe();
    EXPECT_EQ(r.status, 1) << r.describe();
    // At most the header may appear; no row is printed for the short reply.
    EXPECT_LE(r.lines().size(), 1) << "no row: " << r.describe();
    // The error names both the received and the expected data length.
    EXPECT_TRUE(r.err.contains(QStringLiteral("reply carries 20 data bytes, 40 expected"))) << r.describe();
}

TEST_P(CliEndToEnd, FirmwarePrintsIdentificationThenRawText)
{
    // firmware prints two lines: the composed identification first, then the raw text.
    const QStringList lines = ok({QStringLiteral("firmware")});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("K-VOX-DX"))) << lines[1].toStdString();
    EXPECT_EQ(lines[0], expectedIdText(lines[1]));
    // The two lines differ because the composed text drops the third token and everything after
    // the second blank-separated word.
    EXPECT_NE(lines[0], lines[1]);
}

TEST_P(CliEndToEnd, FirmwareTextsFromTheSensor)
{
    struct Case {
        const char* id;
        const char* idText;  // first line
        const char* rawText; // second line
    };
    // Trace for the first case: "aa.bb" stays, "cc dd ee" splits into cc, dd and ee, and dd
    // follows the three blanks. In the third case the ESC byte is escaped as \x1b in both lines;
    // t2 is "\x1b[2J" and the rest "x y" gives "y".
    const Case cases[] = {
        {"aa.bb.cc dd ee", "aa.bb   dd", "aa.bb.cc dd ee"},
        {"K-VOX-DX.V414.R02 SIM 2026", "K-VOX-DX.V414   SIM", "K-VOX-DX.V414.R02 SIM 2026"},
        // A sensor cannot drive the terminal: control characters come out escaped.
        {"K-VOX-DX.\x1b[2J.x y", "K-VOX-DX.\\x1b[2J   y", "K-VOX-DX.\\x1b[2J.x y"},
    };
    for (const Case& c : cases) {
        // Each case restarts the simulator with its own id, and startSim stops the previous one.
        startSim({QStringLiteral("--id"), QString::fromLatin1(c.id)});
        EXPECT_EQ(ok({QStringLiteral("firmware")}),
                  (QStringList{QString::fromLatin1(c.idText), QString::fromLatin1(c.rawText)}));
    }
}

TEST_P(CliEndToEnd, ShortFirmwareReplyIsPrintedWithAWarning)
{
    // The simulator sends only 12 data bytes of its firmware text.
    startSim({QStringLiteral("--fw-info-length"), QStringLiteral("12")});
    // cli rather than ok, because this success writes a warning to stderr.
    const ToolRun r = cli({QStringLiteral("firmware")});
    EXPECT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.lines().size(), 2) << r.describe();
    // The raw line is the first 12 characters of the simulator's firmware text, and the exit
    // status is still 0.
    EXPECT_EQ(r.lines()[1], QStringLiteral("K-VOX-DX.V412.R01 SIMULATOR 2026").left(12));
    EXPECT_TRUE(r.err.contains(QStringLiteral("12 data bytes"))) << r.describe();
}

TEST_P(CliEndToEnd, HwinfoNamesTheFieldsAndMatchesTheSensor)
{
    // keys keeps the printed order, which must be exactly these nine field names.
    QStringList keys;
    const auto values = keyValues(ok({QStringLiteral("hwinfo")}), &keys);
    EXPECT_EQ(keys, (QStringList{
                        QStringLiteral("ModelCode"), QStringLiteral("ModelVariant"), QStringLiteral("SerialNumber"),
                        QStringLiteral("FirmwareVersion"), QStringLiteral("PixelCount"), QStringLiteral("EvalPixelMin"),
                        QStringLiteral("EvalPixelMax"), QStringLiteral("VideoScale"), QStringLiteral("FamilyCode")}));
    EXPECT_EQ(values.value(QStringLiteral("ModelCode")), QString::number(kModel));
    EXPECT_EQ(values.value(QStringLiteral("SerialNumber")), QString::number(kSerial));
    EXPECT_EQ(values.value(QStringLiteral("FirmwareVersion")), QString::number(kFirmwareVersion));
    // The pixel count must be at least 256; other tests use it as the bound for edge positions.
    EXPECT_GE(values.value(QStringLiteral("PixelCount")).toInt(), 256);
    for (const QString& key : keys)
        EXPECT_TRUE(isInteger(values.value(key))) << key.toStdString();

    // The same reply through `raw`: the first four data bytes are the model code.
    const auto raw = keyValues(ok({QStringLiteral("raw"), QStringLiteral("0x0A"), QStringLiteral("0")}));
    EXPECT_EQ(raw.value(QStringLiteral("order")), QStringLiteral("10"));
    EXPECT_EQ(raw.value(QStringLiteral("length")), QStringLiteral("36"));
    const QByteArray data = QByteArray::fromHex(raw.value(QStringLiteral("data")).toLatin1());
    ASSERT_EQ(data.size(), 36);
    // Goes through uint8_t first so bytes of 0x80 and above do not sign-extend before shifting.
    const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(data[i])); };
    // Little-endian, byte 0 lowest: kModel 800848 is 0x000C3850, so the data starts 50 38 0C 00.
    EXPECT_EQ(static_cast<int>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24), kModel);
}

TEST_P(CliEndToEnd, MeasurePrintsHeaderAndOneRowPerFrame)
{
    // Pixel count read from hwinfo bounds E-LEFT and E-RIGHT in every row.
    const int pixels = keyValues(ok({QStringLiteral("hwinfo")})).value(QStringLiteral("PixelCount")).toInt();
    const QStringList lines = ok({QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("4")});
    ASSERT_EQ(lines.size(), 5);
    const QStringList header = lines[0].split(QLatin1Char('\t'));
    // The header must list MeasurementValues::kFieldNames in order, tab-separated.
    ASSERT_EQ(header.size(), static_cast<qsizetype>(kvox::measure::MeasurementValues::kFieldNames.size()));
    for (std::size_t i = 0; i < kvox::measure::MeasurementValues::kFieldNames.size(); ++i) {
        const auto name = kvox::measure::MeasurementValues::kFieldNames[i];
        EXPECT_EQ(header[static_cast<qsizetype>(i)], QLatin1String(name.data(), static_cast<qsizetype>(name.size())));
    }
    const qsizetype eLeft = header.indexOf(QStringLiteral("E-LEFT"));
    const qsizetype eRight = header.indexOf(QStringLiteral("E-RIGHT"));
    // EDGES counts the detected edges: at most two, and with two the left edge lies strictly
    // before the right one.
    const qsizetype edges = header.indexOf(QStringLiteral("EDGES"));
    for (int row = 1; row < lines.size(); ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), header.size()) << lines[row].toStdString();
        for (const QString& c : cells)
            EXPECT_TRUE(isInteger(c)) << lines[row].toStdString();
        EXPECT_LE(cells[eLeft].toInt(), pixels);
        EXPECT_LE(cells[eRight].toInt(), pixels);
        EXPECT_LE(cells[edges].toInt(), 2);
        if (cells[edges].toInt() == 2) {
            EXPECT_LT(cells[eLeft].toInt(), cells[eRight].toInt()) << lines[row].toStdString();
        }
    }

    // Default count is one frame.
    EXPECT_EQ(ok({QStringLiteral("measure")}).size(), 2);
}

TEST_P(CliEndToEnd, VideoAndThresholdCurveHave256Samples)
{
    // The video curve and the threshold curve share one format, so both run through the same
    // checks.
    for (const QStringList& command :
         {QStringList{QStringLiteral("video")}, QStringList{QStringLiteral("video"), QStringLiteral("--threshold")}}) {
        const QStringList lines = ok(command);
        // Exactly 256 lines of "index<TAB>value" with indices 0 to 255 in order.
        ASSERT_EQ(lines.size(), 256) << command.join(u' ').toStdString();
        bool anyNonZero = false;
        for (int i = 0; i < 256; ++i) {
            const QStringList cells = lines[i].split(QLatin1Char('\t'));
            ASSERT_EQ(cells.size(), 2) << lines[i].toStdString();
            EXPECT_EQ(cells[0], QString::number(i));
            EXPECT_TRUE(isInteger(cells[1]));
            const int v = cells[1].toInt();
            EXPECT_GE(v, 0);
            // Samples lie within 0..1024, and at least one must be non-zero, so an all-zero curve
            // fails.
            EXPECT_LE(v, 1024);
            anyNonZero = anyNonZero || v != 0;
        }
        EXPECT_TRUE(anyNonZero) << command.join(u' ').toStdString();
    }
}

TEST_P(CliEndToEnd, GetParamsUsesTheParameterFileKeys)
{
    // The RAM set and the --eeprom set print the same keys.
    for (const QStringList& command : {QStringList{QStringLiteral("get-params")},
                                       QStringList{QStringLiteral("get-params"), QStringLiteral("--eeprom")}}) {
        QStringList keys;
        const auto values = keyValues(ok(command), &keys);
        // Keys follow kParameterFields exactly, in count and order, so the text output stays in
        // step with the parameter file layout.
        ASSERT_EQ(keys.size(), static_cast<qsizetype>(kvox::measure::kParameterFields.size()));
        for (std::size_t i = 0; i < kvox::measure::kParameterFields.size(); ++i) {
            const auto key = kvox::measure::kParameterFields[i].key;
            EXPECT_EQ(keys[static_cast<qsizetype>(i)], QLatin1String(key.data(), static_cast<qsizetype>(key.size())));
        }
        for (const QString& key : keys)
            EXPECT_TRUE(isInteger(values.value(key))) << key.toStdString();
        // Other tests rely on these names (Power in the raw write test, Teach-Value alongside
        // um-Setpoint).
        for (const char* key : {"Power", "Eval-Mode", "um-Setpoint"})
            EXPECT_TRUE(values.contains(QString::fromLatin1(key))) << key;
    }
}

TEST_P(CliEndToEnd, TeachStoresTheSetpointThatGetParamsShows)
{
    // teach prints one integer of at least 1, the value it stored.
    const QStringList taught = ok({QStringLiteral("teach")});
    ASSERT_EQ(taught.size(), 1);
    ASSERT_TRUE(isInteger(taught[0]));
    EXPECT_GE(taught[0].toInt(), 1);
    const auto params = keyValues(ok({QStringLiteral("get-params")}));
    // The same value must come back from get-params as Teach-Value.
    EXPECT_EQ(params.value(QStringLiteral("Teach-Value")), taught[0]);
}

TEST_P(CliEndToEnd, ResetReportsSuccess)
{
    // The exact success text of reset, with no other output.
    EXPECT_EQ(ok({QStringLiteral("reset")}), QStringList{QStringLiteral("RESET analog/digital output ... -> Ok!")});
}

TEST_P(CliEndToEnd, RawEchoShowsTheReplyHeader)
{
    // raw with order 5 and param 0 is the echo request: the reply's param field carries the
    // serial, with no data bytes.
    const auto reply = keyValues(ok({QStringLiteral("raw"), QStringLiteral("5"), QStringLiteral("0")}));
    EXPECT_EQ(reply.value(QStringLiteral("order")), QStringLiteral("5"));
    EXPECT_EQ(reply.value(QStringLiteral("param")), QString::number(kSerial));
    EXPECT_EQ(reply.value(QStringLiteral("length")), QStringLiteral("0"));
    // With length 0 the data CRC is that of no data, 0xaa here.
    EXPECT_EQ(reply.value(QStringLiteral("data-crc")), QStringLiteral("0xaa")); // CRC of no data
    // The data key is printed even when empty; keyValues keeps "data=" because the '=' is not at
    // position 0.
    EXPECT_TRUE(reply.contains(QStringLiteral("data")));
    EXPECT_TRUE(reply.value(QStringLiteral("data")).isEmpty());
}

TEST_P(CliEndToEnd, RawWithDataWritesWhatGetParamsReadsBack)
{
    // Read the RAM set, change "Power", write it back with order 1, read it again.
    const auto before = keyValues(ok({QStringLiteral("raw"), QStringLiteral("2"), QStringLiteral("0")}));
    // The RAM parameter record from order 2 is 56 bytes; its first two bytes hold Power, low byte
    // first.
    QByteArray record = QByteArray::fromHex(before.value(QStringLiteral("data")).toLatin1());
    ASSERT_EQ(record.size(), 56);
    // Picks whichever of 321 and 654 differs from the current value, so the write always changes
    // Power. Example: current 321 gives 654, anything else gives 321.
    const int power = (static_cast<uint8_t>(record[0]) | static_cast<uint8_t>(record[1]) << 8) == 321 ? 654 : 321;
    record[0] = static_cast<char>(power & 0xFF);
    record[1] = static_cast<char>(power >> 8);
    const auto written = keyValues(
        ok({QStringLiteral("raw"), QStringLiteral("0x01"), QStringLiteral("0"), QString::fromLatin1(record.toHex())}));
    EXPECT_EQ(written.value(QStringLiteral("order")), QStringLiteral("1"));
    // get-params must read the written value back, which shows that raw wrote the bytes the
    // parameter reader decodes as Power.
    EXPECT_EQ(keyValues(ok({QStringLiteral("get-params")})).value(QStringLiteral("Power")), QString::number(power));
}

TEST_P(CliEndToEnd, ErrorReplyIsAFailedExchange)
{
    // Order 0x33 gets an error reply from the simulator: the tool exits with 1, prints nothing on
    // stdout and passes the reply's text to stderr.
    const ToolRun r = cli({QStringLiteral("raw"), QStringLiteral("0x33"), QStringLiteral("0")});
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty()) << r.describe();
    EXPECT_TRUE(r.err.contains(QStringLiteral("INVALIDE ORDER NUMBER!"))) << r.describe();
}

TEST_P(CliEndToEnd, UsageErrorsNeverTouchTheLine)
{
    // Each simulator request is logged as one line, so the log shows whether a usage error reached
    // the line at all.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("requests.log"));
    startSim({QStringLiteral("--log"), log});

    // An unknown command, a zero count, data that is not hex, an order above 255, and --com added
    // to the transport options.
    const QStringList bad[] = {
        {QStringLiteral("frobnicate")},
        {QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("0")},
        {QStringLiteral("raw"), QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("xyz")},
        {QStringLiteral("raw"), QStringLiteral("300"), QStringLiteral("0")},
        {QStringLiteral("--com"), QStringLiteral("1"), QStringLiteral("echo")}, // two transports
    };
    for (const QStringList& args : bad) {
        const ToolRun r = cli(args);
        // Usage errors exit with 2, never 1, and print only the usage text on stderr.
        EXPECT_EQ(r.status, 2) << r.describe();
        EXPECT_TRUE(r.out.isEmpty()) << r.describe();
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage: kvoxdx-cli"))) << r.describe();
    }
    const auto requestsLogged = [&] {
        QFile f(log);
        // A log file that does not exist yet counts as zero requests.
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return static_cast<int>(f.readAll().count('\n'));
    };
    EXPECT_EQ(requestsLogged(), 0);
    // One valid echo after the failures must log exactly one line; this also shows the log works,
    // so the zero above means something.
    EXPECT_EQ(ok({QStringLiteral("echo")}), QStringList{QString::number(kSerial)});
    EXPECT_EQ(requestsLogged(), 1);
}

// Every CliEndToEnd test runs twice, once per transport.
INSTANTIATE_TEST_SUITE_P(Transports, CliEndToEnd, ::testing::Values("tcp", "pty"), transportName);

// --- faults ---------------------------------------------------------------------------

class CliFaults : public CliEndToEnd {};

TEST_P(CliFaults, SilentSensorFailsWithTimeoutWithinSeconds)
{
    // The simulator drops every request with order 5 (echo) or order 2 (parameter read) and
    // answers the rest.
    startSim({QStringLiteral("--fault"), QStringLiteral("drop@order=5"), QStringLiteral("--fault"),
              QStringLiteral("drop@order=2")});
    // raw keeps the transaction's own text.
    ToolRun r = cli({QStringLiteral("raw"), QStringLiteral("5"), QStringLiteral("0")}, 15000);
    ASSERT_TRUE(r.finished) << r.describe();
    EXPECT_EQ(r.status, 1) << r.describe();
    // raw passes on the transaction's own text, "TIMEOUT!".
    EXPECT_TRUE(r.err.contains(QStringLiteral("TIMEOUT!"))) << r.describe();
    EXPECT_TRUE(r.out.isEmpty());
    std::cout << "[ figures  ] silent sensor over " << GetParam() << ": raw exit after " << r.elapsedMs << " ms\n";

    r = cli({QStringLiteral("get-params")}, 15000);
    ASSERT_TRUE(r.finished) << r.describe();
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.err.contains(QStringLiteral("TIMEOUT!"))) << r.describe();

    // echo reports the echo wrapper's own failure text.
    r = cli({QStringLiteral("echo")}, 15000);
    ASSERT_TRUE(r.finished) << r.describe();
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty());
    // A sensor that never answers: the wait ran out, in the words of the line in use.
    EXPECT_TRUE(r.err.contains(overTcp() ? QStringLiteral("Echo-Check-Error:Timeout TCP-Server-error!")
                                         : QStringLiteral("Echo-Check-Error:Timeout RS232-Line!")))
        << r.describe();
    // A silent line counts as a timeout, not as garbage on the line.
    EXPECT_FALSE(r.err.contains(QStringLiteral("not sync byte"))) << r.describe();

    // Other orders still answer.
    EXPECT_EQ(ok({QStringLiteral("hwinfo")}).size(), 9);
}

TEST_P(CliFaults, FailureInTheMiddleOfMeasureKeepsTheRowsSoFar)
{
    // With this fault the simulator stops answering partway through a measure run, after two
    // frames have been answered.
    startSim({QStringLiteral("--fault"), QStringLiteral("drop@3")});
    const ToolRun r = cli({QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("5")}, 15000);
    ASSERT_TRUE(r.finished) << r.describe();
    EXPECT_EQ(r.status, 1) << r.describe();
    // The rows already measured stay on stdout while the run exits with 1.
    EXPECT_EQ(r.lines().size(), 3) << r.describe(); // header and two frames
    EXPECT_TRUE(r.err.contains(overTcp() ? QStringLiteral("TCP-Server-error!") : QStringLiteral("Timeout RS232-Line!")))
        << r.describe();
}

// Standard output goes in blocks to a pipe; it is written before the error text (the two
// merged on one pipe read in the order they happened) and before the tool ends on Ctrl+C,
// which leaves whole rows only and the process ended by the signal, as before.
TEST_P(CliFaults, BlockedOutputComesBeforeTheErrorAndOnCtrlC)
{
    startSim({QStringLiteral("--fault"), QStringLiteral("drop@3")});
    // Stdout and stderr merged on one pipe show the order in which the tool actually wrote them.
    QProcess merged;
    merged.setProcessChannelMode(QProcess::MergedChannels);
    merged.start(binPath(QStringLiteral("kvoxdx-cli")),
                 transport() + QStringList{QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("5")});
    ASSERT_TRUE(merged.waitForFinished(15000));
    const QStringList lines = QString::fromUtf8(merged.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Header, two rows and the error line, in that order; the rows must have been written before
    // the error.
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString(); // header, two rows, the error
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("E-LEFT\t")));
    // A whole measurement row has 17 tab-separated cells.
    EXPECT_EQ(lines[2].split(QLatin1Char('\t')).size(), 17);
    EXPECT_TRUE(lines[3].contains(overTcp() ? QStringLiteral("TCP-Server-error!") : QStringLiteral("Timeout RS232-Line!")))
        << lines.join(u'\n').toStdString();

    // Every request the simulator received is logged: a measured row is never lost.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("requests.log"));
    startSim({QStringLiteral("--log"), log});
    QProcess p;
    // Prepares the process so that KVOX_INTERRUPT below can send it Ctrl+C.
    kvox::test::makeInterruptible(p);
    // A count of one million keeps measure running until it is interrupted.
    p.start(binPath(QStringLiteral("kvoxdx-cli")),
            transport() + QStringList{QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("1000000")});
    ASSERT_TRUE(p.waitForStarted(5000));
    QByteArray out;
    QElapsedTimer t;
    t.start();
    // Waits until the first block of rows reaches the pipe, the process ends, or 30 s pass.
    while (out.isEmpty() && t.elapsed() < 30000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
    }
    ASSERT_FALSE(out.isEmpty()) << "no block of rows within 30 s";
    // Rows measured since that block wait in the tool's buffer when the signal comes.
    const auto requestsLogged = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    // shown counts the lines seen so far, the header included.
    const qsizetype shown = out.count('\n');
    // Waits until the simulator has logged 50 more requests than the lines already seen, so rows
    // are still waiting in the tool's buffer when the signal comes; the same 30 s timer bounds
    // this wait.
    while (requestsLogged() < shown + 50 && t.elapsed() < 30000)
        p.waitForReadyRead(50);
    out += p.readAllStandardOutput();
    KVOX_INTERRUPT(p);
    ASSERT_TRUE(p.waitForFinished(10000));
    out += p.readAllStandardOutput();
    EXPECT_TRUE(kvox::test::endedByInterrupt(p)) << "exit status " << p.exitStatus() << ", code " << p.exitCode();
    // Output ending in '\n' means no half row was left behind by the interrupt.
    ASSERT_TRUE(out.endsWith('\n')) << out.right(200).toStdString();
    // Splitting leaves the header first and an empty element last, so rows 1 to size-2 are the
    // data rows, each with 16 tabs.
    const QList<QByteArray> rows = out.split('\n');
    ASSERT_GT(rows.size(), 2);
    for (qsizetype i = 1; i + 1 < rows.size(); ++i)
        ASSERT_EQ(rows[i].count('\t'), 16) << "row " << i << ": " << rows[i].toStdString();
    const qsizetype asked = requestsLogged();
    // The last request may have been cut short by the signal; every earlier one is a row.
    EXPECT_GE(rows.size() - 2, asked - 1) << asked << " requests";
    std::cout << "[ figures  ] Ctrl+C over " << GetParam() << " after " << rows.size() - 2 << " whole rows\n";
}

TEST_P(CliFaults, CorruptDataIsNotPrinted)
{
    // Order 10 replies arrive with a wrong data CRC.
    startSim({QStringLiteral("--fault"), QStringLiteral("data-crc@order=10")});
    ToolRun r = cli({QStringLiteral("raw"), QStringLiteral("10"), QStringLiteral("0")});
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty()) << r.describe();
    // raw prints nothing of the corrupt data and reports the frame error on stderr.
    EXPECT_TRUE(r.err.contains(QStringLiteral("ATTENTION! RECEIVED DATA FRAME IS INCORRECT!"))) << r.describe();

    // hwinfo uses the same order and must fail the same way: status 1, nothing on stdout, some
    // text on stderr.
    r = cli({QStringLiteral("hwinfo")});
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty()) << r.describe();
    EXPECT_FALSE(r.err.trimmed().isEmpty()) << r.describe();
}

TEST_P(CliFaults, ErrorRepliesAreFailures)
{
    // The simulator answers teach's order 6 with an error reply.
    startSim({QStringLiteral("--fault"), QStringLiteral("error=2@order=6")});
    const ToolRun r = cli({QStringLiteral("teach")});
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty()) << r.describe();
    // teach reports its own wrapper text, which names the transport in use.
    EXPECT_TRUE(r.err.contains(overTcp() ? QStringLiteral("Teach-Error:Timeout TCP-Server-error!")
                                         : QStringLiteral("Teach-Error:Timeout RS232-Line!")))
        << r.describe();
}

// The fault tests run over both transports as well.
INSTANTIATE_TEST_SUITE_P(Transports, CliFaults, ::testing::Values("tcp", "pty"), transportName);

// --- lines that do not open, help, serial speed -----------------------------------------

TEST(CliLine, OpenFailuresExitWithStatusOne)
{
    // A port on loopback that nobody listens on: bind one, learn its number, close it.
    SimProcess sim;
    // Binding port 0 and then stopping the simulator leaves a loopback port number on which nobody
    // listens.
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")})) << sim.output().toStdString();
    const quint16 port = sim.tcpPort();
    sim.stop();

    ToolRun r = runTool({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("echo")});
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty());
    // The failure text names the address and the reason.
    EXPECT_TRUE(r.err.contains(QStringLiteral("FailedToConnect - 127.0.0.1:%1: connection refused").arg(port)))
        << r.describe();

    // A device path that does not exist fails as "No serial port found".
    r = runTool({QStringLiteral("--device"), QStringLiteral("/dev/kvox-no-such-line"), QStringLiteral("echo")});
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(QStringLiteral("No serial port found"))) << r.describe();

    // Port number N is the device /dev/ttyS<N-1> (COMN on Windows); number 200 exists on no
    // machine here.
    r = runTool({QStringLiteral("--com"), QStringLiteral("200"), QStringLiteral("echo")});
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty());
#ifdef _WIN32
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM200"))) << r.describe();
#else
    EXPECT_TRUE(r.err.contains(QStringLiteral("/dev/ttyS199"))) << r.describe();
#endif
}

TEST(CliLine, HelpDescribesEverythingOnStdout)
{
    // --help needs no transport: exit 0, empty stderr, and stdout exactly equal to helpText().
    const ToolRun r = runTool({QStringLiteral("--help")});
    EXPECT_EQ(r.status, 0) << r.describe();
    EXPECT_TRUE(r.err.isEmpty());
    EXPECT_EQ(r.out, kvox::cli::helpText());
}

TEST(CliLine, ThrottledPseudoTerminalAtTheChosenBaudRate)
{
    KVOX_SKIP_ON_WINDOWS(kvox::test::kNoPseudoTerminalOnWindows);
    SimProcess sim;
    // Simulator and tool are both set to baud index 1; the figure printed below gives the time for
    // a full video read at that speed.
    ASSERT_TRUE(sim.start({QStringLiteral("--pty"), QStringLiteral("--baud"), QStringLiteral("1"),
                           QStringLiteral("--serial"), QString::number(kSerial)}))
        << sim.output().toStdString();
    const ToolRun r = runTool({QStringLiteral("--device"), sim.ptyPath(), QStringLiteral("--baud"), QStringLiteral("1"),
                               QStringLiteral("video")});
    EXPECT_EQ(r.status, 0) << r.describe();
    // All 256 video lines arrive even on the slow line.
    EXPECT_EQ(r.lines().size(), 256);
    std::cout << "[ figures  ] video over the pseudo-terminal at 19200 bit/s: " << r.elapsedMs << " ms\n";
}

} // namespace

// --- output formats and scan ------------------------------------------------------------

namespace {

/// Runs kvoxdx-cli under a German locale, which writes decimal commas through printf.
ToolRun runToolGerman(const QStringList& args, int limitMs = 20000)
{
    // Saves LC_ALL, sets it only for the child's start, then restores it. isNull tells "unset"
    // from "set to empty", so an unset variable is unset again rather than left empty.
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "de_DE.UTF-8");
    const ToolRun r = runTool(args, limitMs);
    if (saved.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", saved);
    return r;
}

QJsonObject jsonLine(const QString& line)
{
    // On a parse error or a non-object both expectations fail, and doc.object() returns an empty
    // object, so the field checks that follow fail too.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_TRUE(doc.isObject()) << line.toStdString();
    return doc.object();
}

} // namespace

TEST_P(CliEndToEnd, CsvAndJsonlCarryDataOnly)
{
    // measurementColumns supplies the 17 column names used by both CSV and JSONL.
    const QStringList columns = kvox::cli::measurementColumns();
    ASSERT_EQ(columns.size(), 17);

    // Under the German locale a decimal written through printf would carry a comma, which would
    // change the cell count and fail isInteger below.
    ToolRun r = runToolGerman(transport() + QStringList{QStringLiteral("--format"), QStringLiteral("csv"),
                                                        QStringLiteral("measure"), QStringLiteral("--count"),
                                                        QStringLiteral("3")});
    ASSERT_EQ(r.status, 0) << r.describe();
    EXPECT_TRUE(r.err.isEmpty()) << r.describe();
    // CSV records end with "\r\n", including the last one.
    ASSERT_TRUE(r.out.endsWith(QStringLiteral("\r\n")));
    QStringList records = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Only the header and the three frames: no banner or other text in the data.
    ASSERT_EQ(records.size(), 4) << r.describe(); // header, three frames, no banner
    EXPECT_EQ(records[0], columns.join(QLatin1Char(',')));
    for (int i = 1; i < 4; ++i) {
        const QStringList cells = records[i].split(QLatin1Char(','));
        ASSERT_EQ(cells.size(), 17) << records[i].toStdString();
        for (const QString& c : cells)
            EXPECT_TRUE(isInteger(c)) << records[i].toStdString();
    }

    // "--format=jsonl" after the command is accepted like the separate form before it.
    r = runToolGerman(transport() + QStringList{QStringLiteral("measure"), QStringLiteral("--count"),
                                                QStringLiteral("2"), QStringLiteral("--format=jsonl")});
    ASSERT_EQ(r.status, 0) << r.describe();
    EXPECT_TRUE(r.err.isEmpty()) << r.describe();
    ASSERT_EQ(r.lines().size(), 2) << r.describe();
    for (const QString& line : r.lines()) {
        // QJsonObject sorts its keys, so the column order is checked on the raw text, which must
        // start with E-LEFT.
        EXPECT_TRUE(line.startsWith(QStringLiteral("{\"E-LEFT\":"))) << line.toStdString(); // frame order kept
        const QJsonObject o = jsonLine(line);
        EXPECT_EQ(o.size(), 17);
        for (const QString& name : columns)
            EXPECT_TRUE(o.value(name).isDouble()) << name.toStdString();
    }

    r = runTool(transport() +
                QStringList{QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("hwinfo")});
    ASSERT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.lines().size(), 1) << r.describe();
    const QJsonObject hw = jsonLine(r.lines()[0]);
    EXPECT_EQ(hw.value(QStringLiteral("ModelCode")).toInteger(), kModel);
    EXPECT_EQ(hw.value(QStringLiteral("SerialNumber")).toInteger(), kSerial);
    EXPECT_EQ(hw.value(QStringLiteral("FirmwareVersion")).toInteger(), kFirmwareVersion);

    r = runTool(transport() +
                QStringList{QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("get-params")});
    ASSERT_EQ(r.status, 0) << r.describe();
    // One header record of 27 names starting with Power, then one record of values.
    records = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(records.size(), 2) << r.describe();
    const QStringList keys = records[0].split(QLatin1Char(','));
    const QStringList values = records[1].split(QLatin1Char(','));
    ASSERT_EQ(keys.size(), 27);
    ASSERT_EQ(values.size(), 27);
    EXPECT_EQ(keys[0], QStringLiteral("Power"));
    // The same values as the text form prints.
    const auto text = keyValues(ok({QStringLiteral("get-params")}));
    // Each CSV value must equal the text form's value under the same key.
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(values[i], text.value(keys[i])) << keys[i].toStdString();

    // The calibration record: the same names as the text form, numbers as numbers.
    r = runTool(transport() +
                QStringList{QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("calib-read")});
    ASSERT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.lines().size(), 1) << r.describe();
    const QJsonObject calib = jsonLine(r.lines()[0]);
    const auto calibText = keyValues(ok({QStringLiteral("calib-read")}));
    ASSERT_FALSE(calibText.isEmpty());
    // The JSONL object has as many fields as the text form has lines, with UMSLOPE_x16384 a number
    // equal to its text value.
    EXPECT_EQ(calib.size(), calibText.size());
    EXPECT_TRUE(calib.value(QStringLiteral("UMSLOPE_x16384")).isDouble());
    EXPECT_EQ(QString::number(calib.value(QStringLiteral("UMSLOPE_x16384")).toInteger()),
              calibText.value(QStringLiteral("UMSLOPE_x16384")));

    r = runTool(transport() +
                QStringList{QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("firmware")});
    ASSERT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.lines().size(), 1) << r.describe();
    const QJsonObject fw = jsonLine(r.lines()[0]);
    // FirmwareIdText is derived from FirmwareInfo by the same rule as the two text lines.
    EXPECT_TRUE(fw.value(QStringLiteral("FirmwareInfo")).toString().startsWith(QStringLiteral("K-VOX-DX")));
    EXPECT_EQ(fw.value(QStringLiteral("FirmwareIdText")).toString(),
              expectedIdText(fw.value(QStringLiteral("FirmwareInfo")).toString()));
}

TEST(CliScan, FindsTheSimulatorOnAPseudoTerminalAtANonDefaultBaudRate)
{
    KVOX_SKIP_ON_WINDOWS(kvox::test::kNoPseudoTerminalOnWindows);
    SimProcess sim;
    // The simulator listens only at baud index 2 on its pseudo-terminal.
    ASSERT_TRUE(sim.start({QStringLiteral("--pty"), QStringLiteral("--baud"), QStringLiteral("2"),
                           QStringLiteral("--serial"), QString::number(kSerial)}))
        << sim.output().toStdString();

    // At the default speed the sensor does not understand the line.
    ToolRun r = runTool({QStringLiteral("--device"), sim.ptyPath(), QStringLiteral("echo")});
    // echo at the default speed fails with status 1.
    EXPECT_EQ(r.status, 1) << r.describe();

    // --verbose writes each baud index tried to stderr; stdout gets the device and speed found as
    // key=value lines.
    r = runTool({QStringLiteral("--device"), sim.ptyPath(), QStringLiteral("--verbose"), QStringLiteral("scan")});
    ASSERT_EQ(r.status, 0) << r.describe();
    const auto found = keyValues(r.lines());
    EXPECT_EQ(found.value(QStringLiteral("DEVICE")), sim.ptyPath());
    EXPECT_EQ(found.value(QStringLiteral("BAUD-INDEX")), QStringLiteral("2"));
    EXPECT_EQ(found.value(QStringLiteral("BAUD-RATE")), QStringLiteral("38400"));
    EXPECT_EQ(found.value(QStringLiteral("SerialNumber")), QString::number(kSerial));
    // Tried from the fastest speed down.
    EXPECT_LT(r.err.indexOf(QStringLiteral("index 4")), r.err.indexOf(QStringLiteral("index 3"))) << r.describe();
    EXPECT_FALSE(r.err.contains(QStringLiteral("index 1"))) << r.describe();

    // The speed scan reports is the one the sensor answers at.
    r = runTool({QStringLiteral("--device"), sim.ptyPath(), QStringLiteral("--baud"), QStringLiteral("2"),
                 QStringLiteral("echo")});
    EXPECT_EQ(r.status, 0) << r.describe();
}

TEST(CliScan, TcpCheckListAndNoAnswer)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QString::number(kSerial)}))
        << sim.output().toStdString();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort());
    // Over TCP the scan checks the one given address and reports host, port and serial as a single
    // JSON object.
    ToolRun r = runTool({QStringLiteral("--tcp"), address, QStringLiteral("--format"), QStringLiteral("jsonl"),
                         QStringLiteral("scan")});
    ASSERT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.lines().size(), 1) << r.describe();
    const QJsonObject o = jsonLine(r.lines()[0]);
    EXPECT_EQ(o.value(QStringLiteral("HOST")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(o.value(QStringLiteral("PORT")).toInteger(), sim.tcpPort());
    EXPECT_EQ(o.value(QStringLiteral("SerialNumber")).toInteger(), kSerial);

    // The list of serial devices: two columns per line, whatever this machine has.
    r = runTool({QStringLiteral("scan")});
    ASSERT_EQ(r.status, 0) << r.describe();
    for (const QString& line : r.lines())
        EXPECT_EQ(line.split(QLatin1Char('\t')).size(), 2) << line.toStdString();

    // Nobody there any more.
    sim.stop();
    // A stopped simulator leaves no one to answer: status 1 and nothing on stdout.
    r = runTool({QStringLiteral("--tcp"), address, QStringLiteral("scan")});
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_TRUE(r.out.isEmpty()) << r.describe();
}

TEST(CliLine, VersionOfEveryProgram)
{
    for (const char* program : {"kvoxdx-cli", "kvoxdx-sim", "gui/kvoxdx"}) {
        const QString path = binPath(QString::fromLatin1(program));
        // The desktop program is checked only where it was built; the command-line tool and the
        // simulator are always expected.
        if (QString::fromLatin1(program).startsWith(QStringLiteral("gui/")) && !QFile::exists(path))
            continue; // built without the desktop program
        QProcess p;
        p.start(path, {QStringLiteral("--version")});
        ASSERT_TRUE(p.waitForFinished(10000)) << program;
        EXPECT_EQ(p.exitCode(), 0) << program;
        // The expected name is the last path component, so "gui/kvoxdx" prints as "kvoxdx".
        const QString name = QString::fromLatin1(program).section(QLatin1Char('/'), -1);
        QString out = QString::fromUtf8(p.readAllStandardOutput());
#ifdef _WIN32
        // Only the command-line tool writes its output as bytes (its rows are data); the
        // simulator and the desktop program end their lines as Windows does.
        if (name != QStringLiteral("kvoxdx-cli"))
            out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
        // KVOX_VERSION is concatenated into the literal at compile time: "<name> <version>\n" is
        // the whole output.
        EXPECT_EQ(out, name + QStringLiteral(" " KVOX_VERSION "\n")) << program;
    }
}
