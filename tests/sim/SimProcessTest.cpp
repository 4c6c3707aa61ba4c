// The kvoxdx-sim executable end to end: startup lines, TCP and the pseudo-terminal,
// options, exit statuses, EEPROM file, request log, trigger frames, throughput figures.

#include "ProcessControl.h"
#include "SimProcess.h"
#include "SimTestUtil.h"
#include "calibration/CalibrationRecord.h"
#include "hardware/HardwareInfo.h"
#include "link/Orders.h"
#include "measure/ParameterRecord.h"
#include "WindowsSkip.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#ifndef _WIN32
#include <csignal>
#endif

using namespace kvox;
using namespace kvox::link;
using namespace kvox::simtest;
using kvox::test::SimProcess;

namespace {

// Port 0 asks the system for any free port; the simulator then reports the port it actually bound,
// which SimProcess exposes as tcpPort().
const QStringList kFreeTcp = {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")};

// Holds the outcome of runToEnd. An exitCode of -1 means the process did not finish within the
// timeout and was killed; -2 means it ended abnormally (crash or signal) rather than by a normal
// exit.
struct Finished {
    int exitCode = -1;
    QString output;
};

/// Runs the simulator to its end (for options that make it stop at once).
Finished runToEnd(const QStringList& args)
{
    // Merged channels put stderr and stdout in one stream, so the option-error tests can find the
    // "kvoxdx-sim:" message whichever stream the simulator writes it to.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(test::binPath(QStringLiteral("kvoxdx-sim")), args);
    Finished f;
    // A process that outlives 10 seconds is killed and reaped, so no child is left behind, and the
    // test sees exitCode -1.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return f;
    }
    // exitCode() is only meaningful after a normal exit, so any other end is mapped to -2 to keep
    // it apart from real status codes.
    f.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    f.output = QString::fromLocal8Bit(p.readAll());
    return f;
}

// Packs the record into a buffer of exactly ParameterRecord::kSize bytes, for use as the data part
// of a write-parameters frame.
Bytes paramData(const measure::ParameterRecord& r)
{
    Bytes b(measure::ParameterRecord::kSize);
    r.pack(b.data());
    return b;
}

} // namespace

// With only --tcp given, no pseudo-terminal is opened, so ptyPath() stays empty.
TEST(SimExecutable, ServesTcpOnAFreePort)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(kFreeTcp)) << sim.output().toStdString();
    ASSERT_NE(sim.tcpPort(), 0);
    EXPECT_TRUE(sim.ptyPath().isEmpty());
    TcpClient client;
    ASSERT_TRUE(client.connectTo(sim.tcpPort()));
    const Bytes echo = client.exchange(frame(kOrderEcho));
    ASSERT_TRUE(frameIsSound(echo));
    EXPECT_EQ(headerOf(echo).order, kOrderEcho);
    const Bytes m = client.exchange(frame(kOrderMeasurement));
    ASSERT_TRUE(frameIsSound(m));
    // The measurement reply carries 40 data bytes after its 8-byte header, which makes 48 bytes on
    // the wire, the figure the throughput test reads.
    EXPECT_EQ(headerOf(m).length, 40);
}

TEST(SimExecutable, ServesThePseudoTerminalAndSurvivesClientClose)
{
#ifdef _WIN32
    GTEST_SKIP() << kvox::test::kNoPseudoTerminalOnWindows;
#else
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--pty")})) << sim.output().toStdString();
    EXPECT_EQ(sim.tcpPort(), 0); // --pty alone: no TCP server
    ASSERT_TRUE(sim.ptyPath().startsWith(QStringLiteral("/dev/")));
    // Two rounds of open, exchange and close show that a client closing the line does not end the
    // simulator and that a second client is served the same way.
    for (int round = 0; round < 2; ++round) {
        PtyClient line;
        ASSERT_TRUE(line.open(sim.ptyPath())) << round;
        const Bytes fw = line.exchange(frame(kOrderFirmwareInfo));
        ASSERT_TRUE(frameIsSound(fw)) << round;
        EXPECT_EQ(headerOf(fw).length, 72);
        const Bytes video = line.exchange(frame(kOrderVideo));
        ASSERT_TRUE(frameIsSound(video)) << round;
        EXPECT_EQ(headerOf(video).length, 512);
        line.close(); // the simulator keeps the line up for the next client
    }
    EXPECT_TRUE(sim.running());
#endif
}

// Both lines are attached to one simulated sensor, so state written through one line is visible
// through the other.
TEST(SimExecutable, ServesBothLinesOnOneSensor)
{
#ifdef _WIN32
    GTEST_SKIP() << kvox::test::kNoPseudoTerminalOnWindows;
#else
    SimProcess sim;
    QStringList args = kFreeTcp;
    args << QStringLiteral("--pty");
    ASSERT_TRUE(sim.start(args)) << sim.output().toStdString();
    ASSERT_NE(sim.tcpPort(), 0);
    PtyClient line;
    ASSERT_TRUE(line.open(sim.ptyPath()));
    TcpClient client;
    ASSERT_TRUE(client.connectTo(sim.tcpPort()));
    // A parameter set written over TCP is read back over the serial line.
    auto rec = measure::ParameterRecord::startValues();
    rec[measure::kPower] = 321;
    // A write is acknowledged by a reply with the same order code. Checking it before reading back
    // ensures the write was applied first.
    ASSERT_EQ(headerOf(client.exchange(frame(kOrderWriteParamsRam, 0, paramData(rec)))).order, kOrderWriteParamsRam);
    const Bytes back = line.exchange(frame(kOrderReadParamsRam));
    ASSERT_TRUE(frameIsSound(back));
    // The parameter record starts right after the 8-byte frame header.
    EXPECT_EQ(measure::ParameterRecord::unpack(back.data() + 8), rec);
#endif
}

class OptionError : public ::testing::TestWithParam<std::vector<const char*>> {};

// Each parameter is one argument list that must be refused during option parsing. The simulator
// must exit with status 2, print a message prefixed with its name, and never print its ready line.
TEST_P(OptionError, ExitsWithStatus2AndAMessage)
{
    QStringList args;
    for (const char* a : GetParam())
        args << QString::fromLatin1(a);
    const Finished f = runToEnd(args);
    EXPECT_EQ(f.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(f.output.contains(QStringLiteral("kvoxdx-sim:"))) << f.output.toStdString();
    EXPECT_FALSE(f.output.contains(QStringLiteral("ready")));
}

// The cases cover an unknown option, a stray positional word, a missing value, values it cannot
// parse or that are out of range, malformed fault specs, zero counts, and a value attached to a
// flag that takes none.
INSTANTIATE_TEST_SUITE_P(
    SimExecutable, OptionError,
    ::testing::Values(std::vector<const char*>{"--bogus"}, std::vector<const char*>{"positional"},
                      std::vector<const char*>{"--baud"}, std::vector<const char*>{"--baud", "5"},
                      std::vector<const char*>{"--baud", "fast"}, std::vector<const char*>{"--tcp", "x:y"},
                      std::vector<const char*>{"--tcp", "127.0.0.1:70000"},
                      std::vector<const char*>{"--tcp", "not-an-address:5000"},
                      std::vector<const char*>{"--fault", "drop"}, std::vector<const char*>{"--fault", "explode@1"},
                      std::vector<const char*>{"--pixels", "0"}, std::vector<const char*>{"--serial", "-1"},
                      std::vector<const char*>{"--fw-info-length", "5000"},
                      std::vector<const char*>{"--trigger-every", "0"}, std::vector<const char*>{"--pty=yes"}));

// The port stays held by this server for the whole run, so binding it fails. The error message
// must name that port.
TEST(SimExecutable, PortInUseExitsWithStatus2)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const Finished f = runToEnd({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(holder.serverPort())});
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_TRUE(f.output.contains(QString::number(holder.serverPort()))) << f.output.toStdString();
}

TEST(SimExecutable, HelpListsEveryOption)
{
    const Finished f = runToEnd({QStringLiteral("--help")});
    EXPECT_EQ(f.exitCode, 0);
    // Besides option names, the help text must name every fault kind and its argument form
    // (error=CODE, split=N and so on).
    for (const char* opt :
         {"--tcp",      "--pty",     "--baud",     "--id",     "--fw-version",  "--fw-info-length", "--serial",
          "--model",    "--variant", "--family",   "--pixels", "--video-scale", "--eeprom",         "--trigger-every",
          "--seed",     "--log",     "--fault",    "--help",   "drop",          "header-crc",       "data-crc",
          "error=CODE", "split=N",   "truncate=N", "delay=MS", "close"})
        EXPECT_TRUE(f.output.contains(QString::fromLatin1(opt))) << opt;
}

// Each stop is run on a fresh simulator, and a clean shutdown means a normal exit with status 0 in
// both cases.
TEST(SimExecutable, TerminatesCleanlyOnSignals)
{
    // A service stop (SIGTERM, which Windows does not have for a console program) and Ctrl+C.
    struct Stop {
        const char* name;
        bool (*send)(QProcess&);
    };
    const std::vector<Stop> stops = {
#ifndef _WIN32
        {"SIGTERM", [](QProcess& p) { return ::kill(static_cast<pid_t>(p.processId()), SIGTERM) == 0; }},
#endif
        {"Ctrl+C", &test::interruptProcess},
    };
    for (const Stop& stop : stops) {
        SimProcess sim;
        // The process is prepared before start(), on the same QProcess object that start() then
        // launches, so that the Ctrl+C helper can later reach it.
        test::makeInterruptible(sim.process());
        ASSERT_TRUE(sim.start(kFreeTcp));
        if (!stop.send(sim.process())) {
            // When the stop cannot be delivered under Wine, the test is skipped rather than
            // failed. Anywhere else, a failed send is a failure.
            if (test::underWine())
                GTEST_SKIP() << test::kNoInterruptUnderWine;
            FAIL() << stop.name << " could not be sent";
        }
        ASSERT_TRUE(sim.process().waitForFinished(5000)) << stop.name;
        EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit) << stop.name;
        EXPECT_EQ(sim.process().exitCode(), 0) << stop.name;
    }
}

TEST(SimExecutable, IdentityOptions)
{
    SimProcess sim;
    QStringList args = kFreeTcp;
    // Every identity value given here must show up in the replies. --family is not given, so
    // FamilyCode below comes from the simulator's own default.
    args << QStringLiteral("--fw-info-length") << QStringLiteral("71") << QStringLiteral("--id")
         << QStringLiteral("QFT12.V415.X ABC DEF") << QStringLiteral("--fw-version") << QStringLiteral("415")
         << QStringLiteral("--serial") << QStringLiteral("777") << QStringLiteral("--model") << QStringLiteral("800848")
         << QStringLiteral("--pixels") << QStringLiteral("5000");
    ASSERT_TRUE(sim.start(args)) << sim.output().toStdString();
    TcpClient client;
    ASSERT_TRUE(client.connectTo(sim.tcpPort()));
    const Bytes fw = client.exchange(frame(kOrderFirmwareInfo));
    ASSERT_TRUE(frameIsSound(fw));
    // The firmware-info reply length follows --fw-info-length (71 here instead of the 72 seen
    // earlier), and the serial number is carried in the header's param field.
    EXPECT_EQ(headerOf(fw).length, 71);
    EXPECT_EQ(headerOf(fw).param, 777);
    // The identity text is read as a C string starting at the data offset, so the reply must hold
    // a terminating zero within its 71 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw.data() + 8)), "QFT12.V415.X ABC DEF");
    const Bytes hw = client.exchange(frame(kOrderHardwareInfo));
    const auto info = hardware::HardwareInfo::unpack(hw.data() + 8);
    EXPECT_EQ(info.ModelCode, 800848);
    EXPECT_EQ(info.FamilyCode, 402072);
    EXPECT_EQ(info.PixelCount, 5000);
    EXPECT_EQ(info.FirmwareVersion, 415);
    // The calibration page read here must also carry the --serial value as SerNo.
    const Bytes page = client.exchange(frame(kOrderReadCalibrationPage, 0x1100));
    const auto cal = calibration::CalibrationRecord::unpack(page.data() + 8);
    EXPECT_EQ(cal.UmRange, 73152);
    EXPECT_EQ(cal.SerNo, 777);
}

TEST(SimExecutable, EepromFileKeepsTheSetAcrossRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("eeprom.ini"));
    QStringList args = kFreeTcp;
    args << QStringLiteral("--eeprom") << path;
    auto rec = measure::ParameterRecord::startValues();
    rec[measure::kPower] = 640;
    rec.umSetpoint = -4242;
    {
        SimProcess sim;
        ASSERT_TRUE(sim.start(args)) << sim.output().toStdString();
        EXPECT_TRUE(QFile::exists(path)); // created at start
        TcpClient client;
        ASSERT_TRUE(client.connectTo(sim.tcpPort()));
        // Writing to EEPROM, unlike writing to RAM, must reach the file given with --eeprom.
        ASSERT_EQ(headerOf(client.exchange(frame(kOrderWriteParamsEeprom, 0, paramData(rec)))).order,
                  kOrderWriteParamsEeprom);
    }
    SimProcess sim;
    ASSERT_TRUE(sim.start(args)) << sim.output().toStdString();
    TcpClient client;
    ASSERT_TRUE(client.connectTo(sim.tcpPort()));
    const Bytes ee = client.exchange(frame(kOrderReadParamsEeprom));
    EXPECT_EQ(measure::ParameterRecord::unpack(ee.data() + 8), rec);
    // The sensor starts with its EEPROM set in RAM.
    const Bytes ram = client.exchange(frame(kOrderReadParamsRam));
    // Only the power entry is checked in RAM. That is enough to show the EEPROM set was loaded
    // into RAM at startup.
    EXPECT_EQ(measure::ParameterRecord::unpack(ram.data() + 8)[measure::kPower], 640);
}

TEST(SimExecutable, MalformedEepromFileIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eeprom.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The section is well formed but Power has a non-numeric value, so the refusal comes from
    // checking the value, not the file's layout.
    f.write("[PARAMETER]\nPower=banana\n");
    f.close();
    QStringList args = kFreeTcp;
    args << QStringLiteral("--eeprom") << path;
    const Finished r = runToEnd(args);
    EXPECT_EQ(r.exitCode, 2);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[PARAMETER]\nPower=banana\n")); // the user's file stays untouched
}

TEST(SimExecutable, LogHasOneHexLinePerRequest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("requests.log"));
    QStringList args = kFreeTcp;
    args << QStringLiteral("--log") << path;
    SimProcess sim;
    ASSERT_TRUE(sim.start(args));
    TcpClient client;
    ASSERT_TRUE(client.connectTo(sim.tcpPort()));
    // Three requests of different shapes, one of them with a 2-byte data part, show that each
    // logged line holds the whole request frame and not just its header.
    const std::vector<Bytes> requests = {frame(kOrderEcho), frame(kOrderReadXflash, 0x1200, {4, 0}),
                                         frame(kOrderMeasurement)};
    for (const Bytes& r : requests)
        ASSERT_TRUE(frameIsSound(client.exchange(r)));
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly | QIODevice::Text));
    // Empty lines are skipped so a trailing newline does not count as a request. There must then
    // be exactly one line per request, in the order sent.
    const QStringList lines = QString::fromLatin1(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(requests.size()));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const QByteArray hex = QByteArray::fromHex(lines[static_cast<qsizetype>(i)].toLatin1());
        EXPECT_EQ(Bytes(hex.begin(), hex.end()), requests[i]) << lines[static_cast<qsizetype>(i)].toStdString();
    }
    // The format is pinned as uppercase hex bytes separated by single spaces, with no prefix or
    // timestamp.
    EXPECT_EQ(lines[0], QStringLiteral("55 05 00 00 00 00 AA 3C"));
}

TEST(SimExecutable, CommandLineFaultAndTriggerFrames)
{
    QStringList args = kFreeTcp;
    args << QStringLiteral("--fault") << QStringLiteral("drop@1") << QStringLiteral("--trigger-every")
         << QStringLiteral("0.05");
    SimProcess sim;
    ASSERT_TRUE(sim.start(args));
    TcpClient client;
    ASSERT_TRUE(client.connectTo(sim.tcpPort()));
    // drop@1 applies only to the first request, so this echo gets no reply, while the write
    // further down is answered normally.
    client.send(frame(kOrderEcho)); // request 1: dropped
    spin(200);
    // After 200 ms nothing has arrived. This shows both the dropped reply and that no trigger
    // frames are sent while RS-232-Mode is 0, even with --trigger-every set.
    EXPECT_EQ(client.buffered(), 0u); // RS-232-Mode 0: no trigger frames either

    auto rec = measure::ParameterRecord::startValues();
    // Switching RS-232-Mode to 1 in RAM is what starts the periodic trigger frames at the 0.05
    // interval given on the command line.
    rec[measure::kRs232Mode] = 1;
    ASSERT_EQ(headerOf(client.exchange(frame(kOrderWriteParamsRam, 0, paramData(rec)))).order, kOrderWriteParamsRam);
    int triggers = 0;
    // Three frames in a row, each within 2 seconds, must all be 20-byte trigger frames. A stray
    // reply to any other order would fail the order check.
    for (int i = 0; i < 3; ++i) {
        const auto f = client.readFrame(2000);
        ASSERT_TRUE(f.has_value());
        ASSERT_TRUE(frameIsSound(*f));
        EXPECT_EQ(headerOf(*f).order, kOrderTriggerFrame);
        EXPECT_EQ(headerOf(*f).length, 20);
        ++triggers;
    }
    EXPECT_EQ(triggers, 3);
}

TEST(SimExecutable, ThroughputFigures)
{
    // Prints frames per second of measurement exchanges; the only check is that a
    // throttled line is never faster than its bytes allow.
    {
        SimProcess sim;
        ASSERT_TRUE(sim.start(kFreeTcp));
        // A blocking client: the simulator runs in its own process.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), sim.tcpPort());
        ASSERT_TRUE(socket.waitForConnected(3000));
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const Bytes request = frame(kOrderMeasurement);
        const int n = 5000;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i) {
            // The request frame is 8 bytes long, and each reply is read in full (48 bytes) before
            // the next request is sent, so the figure counts strictly sequential exchanges.
            socket.write(reinterpret_cast<const char*>(request.data()), 8);
            socket.flush();
            while (socket.bytesAvailable() < 48)
                ASSERT_TRUE(socket.waitForReadyRead(3000));
            ASSERT_EQ(socket.read(48).size(), 48);
        }
        std::printf("[ figures  ] TCP unthrottled: %.0f measurement frames/s\n",
                    n * 1e9 / static_cast<double>(t.nsecsElapsed()));
    }
#ifdef _WIN32
    GTEST_SKIP() << kvox::test::kNoPseudoTerminalOnWindows << " (the TCP figures were measured)";
#else
    for (int baud : {4, 2}) {
        SimProcess sim;
        ASSERT_TRUE(sim.start({QStringLiteral("--pty"), QStringLiteral("--baud"), QString::number(baud)}));
        PtyClient line;
        // The test pairs --baud 4 with 115200 bit/s and --baud 2 with 38400 bit/s, and opens its
        // own end of the pseudo-terminal at the matching speed.
        ASSERT_TRUE(line.open(sim.ptyPath(), baud == 4 ? B115200 : B38400));
        const int rate = baud == 4 ? 115200 : 38400;
        const int n = baud == 4 ? 400 : 150;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(line.exchange(frame(kOrderMeasurement)).size(), 48u);
        const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        // The line limit assumes 10 bit times per byte and 56 bytes per exchange (the 8-byte
        // request plus the 48-byte reply). At 115200 bit/s that gives 115200/10/56 ≈ 205.7
        // frames/s; at 38400 bit/s it gives about 68.6.
        const double ideal = rate / 10.0 / 56.0;
        std::printf("[ figures  ] pty at %d bit/s: %.1f measurement frames/s (line limit %.1f)\n", rate, n / seconds,
                    ideal);
        // A 1% margin absorbs timer granularity. Anything faster means the simulator is not
        // holding the line to its bit rate.
        EXPECT_LE(n / seconds, ideal * 1.01);
    }
#endif
}

TEST(SimExecutable, CountServesSensorsOnConsecutivePortsWithDistinctSerialNumbers)
{
    // A base port with three free ones after it, found by binding them in turn.
    quint16 base = 0;
    // A free port is taken from the system, then it and the next two are bound in turn to confirm
    // that all three are free. Candidates above 65000 are skipped, so candidate+2 cannot overflow
    // quint16. Up to 20 attempts are made before giving up.
    for (int attempt = 0; attempt < 20 && base == 0; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0) || first.serverPort() > 65000)
            continue;
        const quint16 candidate = first.serverPort();
        first.close();
        bool free = true;
        for (quint16 i = 0; i < 3 && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, static_cast<quint16>(candidate + i));
        }
        if (free)
            base = candidate;
    }
    ASSERT_NE(base, 0);
    SimProcess sim;
    // --count 3 starts three sensors: ports are numbered from base and serial numbers from 500.
    // The pseudo-terminal argument is added only where the platform has one.
    ASSERT_TRUE(sim.start(QStringList{QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--tcp"),
                                      QStringLiteral("127.0.0.1:%1").arg(base), QStringLiteral("--serial"),
                                      QStringLiteral("500")} +
                          kvox::test::ptyArgumentWhereAvailable()))
        << sim.output().toStdString();
    ASSERT_EQ(sim.tcpPorts().size(), 3);
    if (!kvox::test::ptyArgumentWhereAvailable().isEmpty()) {
        ASSERT_EQ(sim.ptyPaths().size(), 3);
        // Putting the paths in a set shows that each sensor got its own pseudo-terminal: three
        // entries stay three only if no two paths are the same.
        EXPECT_EQ(QSet<QString>(sim.ptyPaths().begin(), sim.ptyPaths().end()).size(), 3);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sim.tcpPorts()[i], base + i);
        TcpClient client;
        ASSERT_TRUE(client.connectTo(sim.tcpPorts()[i]));
        const Bytes fw = client.exchange(frame(kOrderFirmwareInfo));
        ASSERT_TRUE(frameIsSound(fw));
        EXPECT_EQ(headerOf(fw).param, 500 + i); // the serial number rides in param
        const Bytes page = client.exchange(frame(kOrderReadCalibrationPage, 0x1100));
        EXPECT_EQ(calibration::CalibrationRecord::unpack(page.data() + 8).SerNo, 500 + i);
    }
}

TEST(SimExecutable, CountRefusesSerialNumbersOrPortsBeyondTheirRange)
{
    // Three sensors numbered from 65534 would need 65534, 65535 and 65536. The last does not fit,
    // so startup is refused before any sensor starts.
    const Finished serial = runToEnd({QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--serial"),
                                      QStringLiteral("65534"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    EXPECT_EQ(serial.exitCode, 2);
    EXPECT_TRUE(serial.output.contains(QStringLiteral("beyond 65535"))) << serial.output.toStdString();
    // Two sensors from port 65535 would need port 65536. The message must name the starting port
    // that leads to the overflow.
    const Finished port = runToEnd(
        {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:65535")});
    EXPECT_EQ(port.exitCode, 2);
    EXPECT_TRUE(port.output.contains(QStringLiteral("port 65535"))) << port.output.toStdString();
}
