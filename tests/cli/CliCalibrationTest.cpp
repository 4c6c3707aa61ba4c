// The service commands of kvoxdx-cli: calib-read, calib-write with its read-back check,
// hwinfo-file, and calibrate-2pt (guided on a scripted terminal against the in-process
// simulator, and Ctrl+C on the executable).
#include "CalibrationCommands.h"
#include "CliRunner.h"
#include "ProcessControl.h"
#include "SimProcess.h"
#include "Simulator.h"
#include "WindowsSkip.h"

#include "link/Commands.h"
#include "link/Link.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace kvox;
using kvox::test::binPath;
using kvox::test::SimProcess;

namespace {

// Passed as --model to the simulator and expected back as HW-TYPE.
constexpr int kModel = 800848; // factory slope 7.938 um/pixel, range 73152 um
constexpr int kSerial = 3456;

// status stays -1 when the tool did not start, timed out or did not exit normally.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
    // Bundles status, stdout and stderr into one string for failure messages.
    std::string text() const { return QStringLiteral("status %1\n%2\n%3").arg(status).arg(out, err).toStdString(); }
};

/// Runs kvoxdx-cli under a German locale (decimal commas in printf-style output), with
/// `input` on its standard input (a pipe, so never a terminal).
CliRun runTool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, so the tool sees a German locale whatever the
    // host uses.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(binPath(QStringLiteral("kvoxdx-cli")), args);
    CliRun r;
    if (!p.waitForStarted(5000))
        return r;
    // Stdin is closed right after writing, so a tool that reads past the given input sees end of
    // file instead of waiting.
    p.write(input);
    p.closeWriteChannel();
    // After 20 s the process is killed and the result comes back with status -1 and no output.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(3000);
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Builds a key-to-value map from "KEY=value" lines, splitting at the first '='. Lines with no '='
// or starting with '=' are skipped, and a key seen twice keeps its last value.
QMap<QString, QString> values(const QString& out)
{
    QMap<QString, QString> map;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            map.insert(line.left(eq), line.mid(eq + 1));
    }
    return map;
}

class CliService : public ::testing::Test {
protected:
    void startSim(const QStringList& extra = {})
    {
        ASSERT_TRUE(sim.start(QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")} +
                              test::ptyArgumentWhereAvailable() +
                              QStringList{QStringLiteral("--model"), QString::number(kModel), QStringLiteral("--serial"),
                                          QString::number(kSerial)} +
                              extra))
            << sim.output().toStdString();
    }
    // Both builders read from the running simulator, so they are only valid after startSim.
    QStringList tcp() const { return {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort())}; }
    QStringList pty() const { return {QStringLiteral("--device"), sim.ptyPath()}; }

    SimProcess sim;
};

} // namespace

TEST_F(CliService, CalibReadShowsTheRecordOverBothTransports)
{
    // Every command here also runs over the pseudo-terminal, which Windows lacks.
    KVOX_SKIP_ON_WINDOWS(test::kNoPseudoTerminalOnWindows);
    startSim();
    for (const QStringList& transport : {tcp(), pty()}) {
        const CliRun r = runTool(transport + QStringList{QStringLiteral("calib-read")});
        ASSERT_EQ(r.status, 0) << r.text();
        // Keys are collected in output order, so the check fixes both the names and their order.
        const QStringList names = [&] {
            QStringList n;
            for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                n << line.section(QLatin1Char('='), 0, 0);
            return n;
        }();
        EXPECT_EQ(names, (QStringList{"HW-TYPE", "SER-NO", "XF-DIVISOR", "XF-SIZE", "UM-OFFSET", "UMSLOPE_x16384",
                                      "UM-RANGE", "HW-SUBTYPE"}));
        const auto v = values(r.out);
        EXPECT_EQ(v.value(QStringLiteral("HW-TYPE")), QString::number(kModel));
        EXPECT_EQ(v.value(QStringLiteral("SER-NO")), QString::number(kSerial));
        EXPECT_EQ(v.value(QStringLiteral("UMSLOPE_x16384")), QStringLiteral("130056")); // 7.938 x 16384, truncated
        EXPECT_EQ(v.value(QStringLiteral("UM-RANGE")), QStringLiteral("73152"));
    }
}

TEST_F(CliService, CalibWriteStoresSlopeAndOffsetAndReadsThemBack)
{
    KVOX_SKIP_ON_WINDOWS(test::kNoPseudoTerminalOnWindows);
    startSim();
    const CliRun w =
        runTool(tcp() + QStringList{QStringLiteral("calib-write"), QStringLiteral("--slope"), QStringLiteral("7.9375"),
                                    QStringLiteral("--offset"), QStringLiteral("-12"), QStringLiteral("--yes")});
    ASSERT_EQ(w.status, 0) << w.text();
    // 7.9375 × 16384 = 130048 exactly, so no truncation is involved and the echoed value must
    // match.
    EXPECT_EQ(values(w.out).value(QStringLiteral("UMSLOPE_x16384")), QStringLiteral("130048"));
    EXPECT_EQ(values(w.out).value(QStringLiteral("UM-OFFSET")), QStringLiteral("-12"));

    // The record is read back over the other transport by a separate process, so the values must
    // come from the simulator.
    const CliRun r = runTool(pty() + QStringList{QStringLiteral("calib-read")});
    ASSERT_EQ(r.status, 0) << r.text();
    EXPECT_EQ(values(r.out).value(QStringLiteral("UMSLOPE_x16384")), QStringLiteral("130048"));
    EXPECT_EQ(values(r.out).value(QStringLiteral("UM-OFFSET")), QStringLiteral("-12"));
    EXPECT_EQ(values(r.out).value(QStringLiteral("UM-RANGE")), QStringLiteral("73152")); // the rest as it was
}

TEST_F(CliService, CalibWriteRefusesWhatItCannotDoSafely)
{
    // Only TCP is used here, so this test runs on Windows as well.
    startSim();
    struct Case {
        QStringList args;
        int status;
        const char* errPart;
    };
    // "y\n" is written to every run, yet stdin is a pipe, so without --yes the tool must refuse
    // rather than take that answer.
    const Case cases[] = {
        // No --yes and no terminal to ask on.
        {{"calib-write", "--slope", "8.5", "--offset", "3"}, 2, "give --yes"},
        // A decimal comma is not a slope, whatever the locale.
        {{"calib-write", "--slope", "7,9375", "--offset", "3", "--yes"}, 2, "--slope"},
        {{"calib-write", "--slope", "200000", "--offset", "3", "--yes"}, 2, "--slope"},
        {{"calib-write", "--slope", "8.5", "--yes"}, 2, "needs --slope and --offset"},
    };
    for (const Case& c : cases) {
        const CliRun r = runTool(tcp() + c.args, "y\n");
        EXPECT_EQ(r.status, c.status) << r.text();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.errPart))) << r.text();
    }
    // After all refusals the slope is still the factory 130056, so none of the runs wrote
    // anything.
    const CliRun r = runTool(tcp() + QStringList{QStringLiteral("calib-read")});
    EXPECT_EQ(values(r.out).value(QStringLiteral("UMSLOPE_x16384")), QStringLiteral("130056")) << r.text();
}

TEST_F(CliService, CalibWriteReportsARecordTheSensorDidNotKeep)
{
    KVOX_SKIP_ON_WINDOWS(test::kNoPseudoTerminalOnWindows);
    // The simulator ignores calibration writes, so the read-back differs from what was written.
    startSim({QStringLiteral("--ignore-calibration-writes")});
    const CliRun w =
        runTool(pty() + QStringList{QStringLiteral("calib-write"), QStringLiteral("--slope"), QStringLiteral("7.9375"),
                                    QStringLiteral("--offset"), QStringLiteral("-12"), QStringLiteral("--yes")});
    // The mismatch is a failure: status 1, nothing on stdout, and stderr naming the field with its
    // written and read values.
    EXPECT_EQ(w.status, 1) << w.text();
    EXPECT_TRUE(w.out.isEmpty()) << w.text();
    EXPECT_TRUE(w.err.contains(QStringLiteral("read-back mismatch"))) << w.text();
    EXPECT_TRUE(w.err.contains(QStringLiteral("written UMSLOPE_x16384=130048, read UMSLOPE_x16384=130056")))
        << w.text();
}

TEST_F(CliService, HwinfoFileWritesTheFileOrNothing)
{
    KVOX_SKIP_ON_WINDOWS(test::kNoPseudoTerminalOnWindows);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    startSim();
    const QString path = dir.filePath(QStringLiteral("hw.ini"));
    const CliRun ok = runTool(tcp() + QStringList{QStringLiteral("hwinfo-file"), path});
    ASSERT_EQ(ok.status, 0) << ok.text();
    EXPECT_EQ(ok.out.trimmed(), QStringLiteral("Transmission [HW-INFO-FILE] successful!"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The file holds a [HARDWARE INFO] section and the slope in "KEY = value" form.
    EXPECT_TRUE(text.contains(QStringLiteral("[HARDWARE INFO]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("UMSLOPE_x16384 = 130056"))) << text.toStdString();
    // The block begins with the hardware information: model code 800848 = 0x000C3850.
    EXPECT_TRUE(text.contains(QStringLiteral("DATA = \"3850000C"))) << text.toStdString();

    // Restarts the simulator with an error injected for order 0xC2, so that hwinfo-file fails.
    sim.stop();
    startSim({QStringLiteral("--fault"), QStringLiteral("error=1@order=0xC2")});
    const QString failed = dir.filePath(QStringLiteral("failed.ini"));
    const CliRun bad = runTool(pty() + QStringList{QStringLiteral("hwinfo-file"), failed});
    EXPECT_EQ(bad.status, 1) << bad.text();
    EXPECT_EQ(bad.err.trimmed(), QStringLiteral("Transmission error [GENERATE HW-INFO-FILE]!"));
    // A failed transfer must leave no file behind.
    EXPECT_FALSE(QFile::exists(failed));
}

TEST_F(CliService, CtrlCDuringCalibrate2ptStopsTheCalibration)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("requests.log"));
    // The simulator logs each request it receives, and the log is read back below.
    startSim({QStringLiteral("--log"), log});
    QProcess p;
    test::makeInterruptible(p);
    p.start(binPath(QStringLiteral("kvoxdx-cli")), tcp() + QStringList{QStringLiteral("calibrate-2pt")});
    ASSERT_TRUE(p.waitForStarted(5000));
    // The first diameter is typed at once, and the tool then shows a live value containing PIXEL.
    p.write("10000\n");
    QString out;
    // Waits up to 200 × 100 ms for PIXEL, collecting stdout as it arrives.
    for (int i = 0; i < 200 && !out.contains(QStringLiteral("PIXEL")); ++i) {
        p.waitForReadyRead(100);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains(QStringLiteral("PIXEL"))) << out.toStdString();
    KVOX_INTERRUPT(p);
    ASSERT_TRUE(p.waitForFinished(10000));
    // An interrupted calibration ends with status 1 and a message on stderr.
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(
        QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("interrupted - calibration stopped")));

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList calibrationOrders;
    // Each logged request starting with "55 0C" is kept as its first 11 characters, which are four
    // hex bytes. The list must be exactly the 01 request followed by the 00 request, so the tool
    // has to send the second one before exiting.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("55 0C"))
            calibrationOrders << QString::fromLatin1(line.left(11));
    EXPECT_EQ(calibrationOrders, (QStringList{"55 0C 01 00", "55 0C 00 00"}));
}

// --- calibrate-2pt on a scripted terminal --------------------------------------------------

namespace {

/// Lines typed in order; each line may first run an action (moving the simulated object).
/// Enter for an accept is "typed" once the live value has been read a few times.
class ScriptedTerminal : public cli::CliTerminal {
public:
    struct Line {
        QString text;
        std::function<void()> before;
        bool enterOnly = false;
    };
    std::deque<Line> lines;

    // canConfirm is false, so the answer to the write question comes from the scripted lines.
    bool canConfirm() const override { return false; }
    std::optional<QString> readLine() override
    {
        // With no lines left, readLine returns nullopt, as at end of input.
        if (lines.empty())
            return std::nullopt;
        // The line is popped before its action runs, and the action runs before the text is
        // returned, so the object moves exactly when the tool reads the diameter.
        Line l = lines.front();
        lines.pop_front();
        if (l.before)
            l.before();
        return l.text;
    }
    bool lineWaiting() override
    {
        // An empty queue reports true, so the next readLine returns nullopt. An ordinary line
        // reports false. An Enter line is reported only on every fourth poll, so the live value is
        // read three times first.
        if (lines.empty() || !lines.front().enterOnly)
            return lines.empty();
        return ++m_polls % 4 == 0;
    }
    bool interrupted() const override { return false; }

private:
    // Counts polls across all Enter lines and is never reset.
    int m_polls = 0;
};

class Calibrate2pt : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(simulator.init(&error)) << error.toStdString();
        ASSERT_TRUE(simulator.listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        // With noise off, the measured width equals the pinned width exactly.
        simulator.model().setNoise(false);
        auto& ram = simulator.model().ram();
        ram[measure::kEvalMode] = 2; // M-VALUE is the object's width
        ram[measure::kEvalBegin] = 1;
        ram[measure::kEvalEnd] = 6144;
        // The link is pointed at the simulator's TCP port, and every test needs ConnectTcp to
        // return 1.
        auto& st = link.state();
        st.CommType = link::kCommTcp;
        st.IpAddress = QStringLiteral("127.0.0.1");
        st.TcpPort = simulator.tcpPort();
        ASSERT_EQ(link.ConnectTcp(), 1);
    }

    /// Diameter for object k with the object pinned to a width, then Enter.
    void object(double width, const char* diameter)
    {
        // The action pins the object from pixel 1000 to 1000 + width; with eval mode 2 the
        // measured value is that width.
        terminal.lines.push_back(
            {QString::fromLatin1(diameter), [this, width] { simulator.model().pinObject(1000, 1000 + width); }});
        // An Enter line follows the diameter, and it is accepted after a few live readings.
        terminal.lines.push_back({QString(), {}, true});
    }

    sim::Simulator simulator;
    kvox::link::Link link;
    kvox::link::SensorData data;
    // commands is built from link and data, so both must stay declared above it; out and err
    // likewise rely on outText and errText being declared first.
    kvox::link::Commands commands{link, data};
    ScriptedTerminal terminal;
    QString outText, errText;
    QTextStream out{&outText}, err{&errText};
};

} // namespace

TEST_F(Calibrate2pt, TwoObjectsAreFittedWrittenAndReadBack)
{
    // The points (1000 px, 10000 um) and (3000 px, 30000 um) give a slope of (30000 - 10000) /
    // (3000 - 1000) = 10 um per pixel. The offset is 10000 - 10 × 1000 = 0, and the stored slope
    // is 10 × 16384 = 163840.
    object(1000, "10000");
    object(3000, "30000");
    // Answers the write question with yes.
    terminal.lines.push_back({QStringLiteral("y"), {}});
    EXPECT_EQ(cli::calibrateTwoPoint(commands, terminal, out, err), cli::kExitOk) << errText.toStdString();
    const auto v = values(outText);
    EXPECT_EQ(v.value(QStringLiteral("SLOPE")), QStringLiteral("10"));
    EXPECT_EQ(v.value(QStringLiteral("OFFSET")), QStringLiteral("0"));
    EXPECT_EQ(v.value(QStringLiteral("UMSLOPE_x16384")), QStringLiteral("163840"));
    // The simulator's own record must hold the written values, and calibration mode must be off
    // afterwards.
    EXPECT_EQ(simulator.model().calibrationRecord().UmSlopeX16384, 163840);
    EXPECT_EQ(simulator.model().calibrationRecord().UmOffset, 0);
    EXPECT_FALSE(simulator.model().calibrating());
    EXPECT_TRUE(outText.contains(QStringLiteral("Object 1: pixel 1000, diameter 10000 um"))) << outText.toStdString();
    EXPECT_TRUE(outText.contains(QStringLiteral("Object 2: pixel 3000, diameter 30000 um"))) << outText.toStdString();
}

TEST_F(Calibrate2pt, SamePixelIsRefusedAndADeclinedWriteStoresNothing)
{
    const int32_t before = simulator.model().calibrationRecord().UmSlopeX16384;
    // Both objects measure at the same pixel, so there is no pixel difference to fit a slope to,
    // and CALC must be refused.
    object(1200, "9000");
    object(1200, "12000");
    EXPECT_EQ(cli::calibrateTwoPoint(commands, terminal, out, err), cli::kExitFailed);
    EXPECT_TRUE(errText.startsWith(QStringLiteral("CALC refused: "))) << errText.toStdString();

    // The terminal and streams are reused; only errText is cleared, so the next check looks at the
    // second run alone.
    errText.clear();
    object(1000, "10000");
    object(2000, "30000");
    // Declining keeps the slope read before the first run and still leaves calibration mode.
    terminal.lines.push_back({QStringLiteral("n"), {}});
    EXPECT_EQ(cli::calibrateTwoPoint(commands, terminal, out, err), cli::kExitFailed);
    EXPECT_TRUE(errText.contains(QStringLiteral("not confirmed"))) << errText.toStdString();
    EXPECT_EQ(simulator.model().calibrationRecord().UmSlopeX16384, before);
    EXPECT_FALSE(simulator.model().calibrating());
}
