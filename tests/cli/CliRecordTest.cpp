// `kvoxdx-cli record` as a user runs it against the simulator: Ctrl+C, a completed CSV
// recording of trigger frames, a sensor that stops answering, and the argument checks.
#include "CliOptions.h"
#include "ProcessControl.h"
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

using kvox::test::binPath;
using kvox::test::SimProcess;

namespace {

// Splits only at '\n', so each line of a CRLF file keeps its trailing '\r', which the expectations
// below rely on. A file that cannot be opened, for example one the recorder has not yet created,
// gives an empty list, which the polling loops read as zero lines.
QList<QByteArray> readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    QList<QByteArray> lines = all.split('\n');
    // A file ending in '\n' leaves an empty last piece; dropping it makes size() the number of
    // lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Each test must call start first, since tcp() reads the port of the running simulator; dir holds
// the files the tool writes.
class CliRecord : public ::testing::Test {
protected:
    void start(const QStringList& simArgs)
    {
        ASSERT_TRUE(dir.isValid());
        // Port 0 is passed, and the port actually used is read back through tcpPort().
        ASSERT_TRUE(sim.start(QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")} + simArgs))
            << sim.output().toStdString();
    }
    // Arguments that point the CLI at this simulator; every run of the tool gets them first.
    QStringList tcp() const { return {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort())}; }
    /// Runs the tool to its end; returns the exit status (-1 when it did not end).
    int run(const QStringList& args, QString* err = nullptr, int limitMs = 30000)
    {
        QProcess p;
        p.start(binPath(QStringLiteral("kvoxdx-cli")), tcp() + args);
        // A tool that fails to start within 5 s or to end within limitMs is killed and reaped, and
        // -1 is returned, so a hang shows up as a wrong status instead of blocking the test.
        if (!p.waitForStarted(5000) || !p.waitForFinished(limitMs)) {
            p.kill();
            p.waitForFinished(3000);
            return -1;
        }
        // stderr is read only after the process ended, so it holds all of the tool's messages.
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        // A crash also gives -1, so only a normal exit reports its exit code.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir dir;
    SimProcess sim;
};

// Records 1000 samples every 0.1 s, waits until the file holds at least three rows, then
// interrupts; the tool must exit 0 with the stop text and a summary, and every written row must be
// well formed.
TEST_F(CliRecord, CtrlCEndsLikeStopRecordAndKeepsTheRows)
{
    start({});
    const QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
    QProcess p;
    // The process is prepared for the interrupt before it starts; KVOX_INTERRUPT below delivers
    // it.
    kvox::test::makeInterruptible(p);
    p.start(binPath(QStringLiteral("kvoxdx-cli")),
            tcp() + QStringList{QStringLiteral("record"), QStringLiteral("--file"), path, QStringLiteral("--count"),
                                QStringLiteral("1000"), QStringLiteral("--interval"), QStringLiteral("0.1")});
    ASSERT_TRUE(p.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    // waitForReadyRead(100) acts as a pause of at most 100 ms; the loop ends at 10 lines, after 20
    // s, or when the tool exits early.
    while (readLines(path).size() < 7 + 3 && t.elapsed() < 20000 && p.state() == QProcess::Running)
        p.waitForReadyRead(100);
    ASSERT_GE(readLines(path).size(), 7 + 3) << p.readAllStandardError().toStdString();
    KVOX_INTERRUPT(p);
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Data-Recorder stopped!"))) << err.toStdString();
    // The summary must report 0 rows lost: the interrupt loses none of the counted rows.
    EXPECT_TRUE(
        err.contains(QRegularExpression(QStringLiteral("record: \\d+ rows written, [0-9.]+ rows/s, 0 rows lost"))))
        << err.toStdString();

    const QList<QByteArray> lines = readLines(path);
    ASSERT_GE(lines.size(), 10);
    EXPECT_EQ(lines[0].left(6), QByteArray("Date:\t"));
    // The header repeats the options, 0.1 s and 1000; the '\r' left by readLines shows the CRLF
    // line ends.
    EXPECT_EQ(lines[2], QByteArray("Time-Increment[s]:\t0.1\r"));
    EXPECT_EQ(lines[3], QByteArray("Number of Samples:\t1000\r"));
    // A row is an hh:mm:ss time, four unsigned numbers and one signed number, tab-separated,
    // ending in '\r'.
    static const QRegularExpression row(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d(\\t\\d+){4}\\t-?\\d+\\r$"));
    for (qsizetype i = 7; i < lines.size(); ++i)
        EXPECT_TRUE(row.match(QString::fromLatin1(lines[i])).hasMatch()) << lines[i].toStdString();
}

// The simulator sends a trigger frame every 0.02 s with a data-checksum fault (data-crc@2); a CSV
// recording of 5 triggered frames must still succeed, switch the RAM mode to 1 and put it back to
// 0.
TEST_F(CliRecord, TriggeredToCsvRestoresTheMode)
{
    start({QStringLiteral("--trigger-every"), QStringLiteral("0.02"), QStringLiteral("--trigger-spoil"),
           QStringLiteral("data-crc@2")});
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    QString err;
    ASSERT_EQ(
        run({QStringLiteral("record"), QStringLiteral("--file"), path, QStringLiteral("--count"), QStringLiteral("5"),
             QStringLiteral("--triggered"), QStringLiteral("--format"), QStringLiteral("csv")},
            &err),
        0)
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Data-Recorder completed successfully!"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("RS-232-Mode set to 1 in RAM (was 0)"))) << err.toStdString();
    const QList<QByteArray> lines = readLines(path);
    // One header line plus the five rows.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith("timestamp_utc,sequence,E-LEFT,E-RIGHT,M-VALUE,")) << lines[0].toStdString();
    // Each row: a UTC timestamp with milliseconds, the captured sequence number, eight signed
    // integers, then nine empty columns and the '\r'.
    static const QRegularExpression row(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,(\\d+)(,-?\\d+){8}(,){9}\\r$"));
    for (int i = 1; i <= 5; ++i) {
        const auto m = row.match(QString::fromLatin1(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        // Sequence numbers run 1 to 5 with no gap, although a frame carried the fault.
        EXPECT_EQ(m.captured(1).toInt(), i);
    }

    // The sensor's RAM mode is back at 0.
    QProcess p;
    // A separate get-params run after the recorder exited reads the mode from the sensor, so the
    // restore is checked, not only its message.
    p.start(binPath(QStringLiteral("kvoxdx-cli")), tcp() + QStringList{QStringLiteral("get-params")});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("RS-232-Mode=0\n")));
}

TEST_F(CliRecord, SigtermDuringATriggeredRecordingEndsLikeCtrlC)
{
#ifdef _WIN32
    // The skip reason is printed; on Windows the whole test is skipped.
    GTEST_SKIP() << "SIGTERM is Unix's: a console program on Windows gets no termination request from another process";
#else
    // The sensor streams trigger frames; SIGTERM (a service stop, a shutdown) ends the
    // recording as STOP does: rows synced, the sensor's mode back to 0, exit 0.
    start({QStringLiteral("--trigger-every"), QStringLiteral("0.01")});
    const QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
    QProcess p;
    p.start(binPath(QStringLiteral("kvoxdx-cli")),
            tcp() + QStringList{QStringLiteral("record"), QStringLiteral("--file"), path, QStringLiteral("--count"),
                                QStringLiteral("32000"), QStringLiteral("--triggered")});
    ASSERT_TRUE(p.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    while (readLines(path).size() < 7 + 20 && t.elapsed() < 20000 && p.state() == QProcess::Running)
        p.waitForReadyRead(100);
    ASSERT_GE(readLines(path).size(), 7 + 20) << p.readAllStandardError().toStdString();
    // The signal goes to the tool's process id; the wait below allows 10 s for an orderly end.
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // NormalExit means the tool handled SIGTERM itself instead of dying from the signal's default
    // action.
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << "killed by the signal";
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Data-Recorder stopped!"))) << err.toStdString();
    // "not restored" would mean putting the sensor's mode back failed during the shutdown.
    EXPECT_FALSE(err.contains(QStringLiteral("not restored"))) << err.toStdString();
    // Every row the report counts is in the file, whole.
    const QRegularExpression written(QStringLiteral("record: (\\d+) rows written"));
    QRegularExpressionMatch last;
    // The last of possibly several "rows written" reports is kept, since it gives the final count.
    for (auto it = written.globalMatch(err); it.hasNext();)
        last = it.next();
    ASSERT_TRUE(last.hasMatch()) << err.toStdString();
    const QList<QByteArray> lines = readLines(path);
    // Seven header lines plus exactly the reported rows: none missing, none extra.
    EXPECT_EQ(lines.size(), 7 + last.captured(1).toInt());
    // The last line ends in '\r', so no row was cut off in the middle.
    EXPECT_TRUE(lines.last().endsWith('\r'));

    QProcess params;
    params.start(binPath(QStringLiteral("kvoxdx-cli")), tcp() + QStringList{QStringLiteral("get-params")});
    ASSERT_TRUE(params.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(params.readAllStandardOutput()).contains(QStringLiteral("RS-232-Mode=0\n")));
#endif
}

// No faults, a trigger frame every 0.02 s and 10 frames; the summary must report 0 bad blocks.
TEST_F(CliRecord, ATriggeredRecordingOnACleanSensorSkipsNoBlock)
{
    // The bytes of the exchange that set the mode are no bad block of the recording.
    start({QStringLiteral("--trigger-every"), QStringLiteral("0.02")});
    const QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
    QString err;
    ASSERT_EQ(run({QStringLiteral("record"), QStringLiteral("--file"), path, QStringLiteral("--count"),
                   QStringLiteral("10"), QStringLiteral("--triggered")},
                  &err),
              0)
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral(", 0 bad blocks skipped"))) << err.toStdString();
    // The pattern catches any non-zero count, should several summaries be printed.
    EXPECT_FALSE(err.contains(QRegularExpression(QStringLiteral("[1-9]\\d* bad blocks skipped")))) << err.toStdString();
}

TEST_F(CliRecord, ASilentSensorEndsWithExitOneAndTheTimeoutTexts)
{
    // The fault keeps the simulator silent for the requests it matches, so the recording's
    // exchanges time out.
    start({QStringLiteral("--fault"), QStringLiteral("drop@order=0x08")});
    const QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
    QString err;
    EXPECT_EQ(run({QStringLiteral("record"), QStringLiteral("--file"), path, QStringLiteral("--count"),
                   QStringLiteral("5"), QStringLiteral("--interval"), QStringLiteral("0.1")},
                  &err),
              1);
    // Exit 1 with the timeout text, and the file keeps its 7 header lines: the header is written
    // before the first failed exchange.
    EXPECT_TRUE(err.contains(QStringLiteral("Data-Recorder error - tcp timeout!"))) << err.toStdString();
    EXPECT_EQ(readLines(path).size(), 7);
}

// An existing file is replaced only with --overwrite; a path that is not a regular file is
// never written, by record nor by hwinfo-file, and stays as it was.
TEST_F(CliRecord, ExistingFilesNeedOverwriteAndFilesNotOursAreNeverWritten)
{
    start({});
    const QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
    {
        QFile f(path);
        // A file with known content, to show that a refused run leaves it untouched.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("earlier\r\n") == 9);
    }
    const QStringList record = {QStringLiteral("record"),     QStringLiteral("--count"), QStringLiteral("2"),
                                QStringLiteral("--interval"), QStringLiteral("0.1"),     QStringLiteral("--file")};
    QString err;
    // Without --overwrite the tool exits with 2 and this exact message, and the file keeps its
    // single line, '\r' included.
    EXPECT_EQ(run(record + QStringList{path}, &err), 2);
    EXPECT_EQ(err, QStringLiteral("record: %1 already exists - give --overwrite to replace it\n").arg(path));
    EXPECT_EQ(readLines(path), QList<QByteArray>{QByteArray("earlier\r")});

    // With --overwrite the file is replaced: 7 header lines plus the 2 rows.
    ASSERT_EQ(run(record + QStringList{path, QStringLiteral("--overwrite")}, &err), 0) << err.toStdString();
    EXPECT_EQ(readLines(path).size(), 7 + 2);

#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and device nodes are Unix's: on Windows only the --overwrite rule was checked";
#else
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // A FIFO is not a regular file, so record must refuse it with exit 1 even with --overwrite.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(run(record + QStringList{fifo, QStringLiteral("--overwrite")}, &err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("not a regular file: ") + fifo)) << err.toStdString();

    // A device node made for the test (root can), never one of the machine's own.
    const QString device = dir.filePath(QStringLiteral("full"));
    // mknod of a character device needs privileges; when it fails only the FIFO is tried.
    const bool haveDevice = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    // hwinfo-file must refuse each target with exit 1 and the "not saved" text.
    for (const QString& target : haveDevice ? QStringList{device, fifo} : QStringList{fifo}) {
        EXPECT_EQ(run({QStringLiteral("hwinfo-file"), target}, &err), 1) << target.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("Hardware info file not saved! not a regular file: ") + target))
            << err.toStdString();
    }
    struct stat st {};
    // lstat afterwards shows the FIFO is still a FIFO and was not replaced by a regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The skip comes after the FIFO checks, marking that the device case did not run.
    if (!haveDevice)
        GTEST_SKIP() << "a device node as the target needs root (mknod): only the FIFO was checked";
    ASSERT_EQ(::lstat(QFile::encodeName(device).constData(), &st), 0);
    // The device node too is still a character device after the refused writes.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
#endif
}

// Runs only the parser, with no process and no simulator.
TEST(CliRecordArguments, UsageErrors)
{
    using kvox::cli::parseArguments;
    const QStringList base = {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1"), QStringLiteral("record")};
    // Each case pairs the arguments after "record" with the exact full error text, compared with
    // EXPECT_EQ, not a fragment.
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{QStringLiteral("--count"), QStringLiteral("5"), QStringLiteral("--interval"), QStringLiteral("1")},
         "record needs --file PATH"},
        {{QStringLiteral("--file"), QStringLiteral("x"), QStringLiteral("--interval"), QStringLiteral("1")},
         "record needs --count N"},
        {{QStringLiteral("--file"), QStringLiteral("x"), QStringLiteral("--count"), QStringLiteral("5")},
         "record needs either --interval S or --triggered"},
        {{QStringLiteral("--file"), QStringLiteral("x"), QStringLiteral("--count"), QStringLiteral("5"),
          QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--triggered")},
         "record needs either --interval S or --triggered"},
        {{QStringLiteral("--file"), QStringLiteral("x"), QStringLiteral("--count"), QStringLiteral("32001"),
          QStringLiteral("--triggered")},
         "--count must be a number from 1 to 32000, not \"32001\""},
        {{QStringLiteral("--file"), QStringLiteral("x"), QStringLiteral("--count"), QStringLiteral("5"),
          QStringLiteral("--interval=0,5")},
         "--interval must be seconds from 0.1 to 3600, not \"0,5\""},
        {{QStringLiteral("--file"), QStringLiteral("x"), QStringLiteral("--count"), QStringLiteral("5"),
          QStringLiteral("--triggered"), QStringLiteral("--format"), QStringLiteral("xls")},
         "--format must be dat or csv, not \"xls\""},
        {{QStringLiteral("--file"), QStringLiteral("x"), QStringLiteral("--count"), QStringLiteral("5"),
          QStringLiteral("--triggered"), QStringLiteral("--overwrite=yes")},
         "--overwrite takes no value"},
    };
    // The rules checked: --file and --count are required, exactly one of --interval and
    // --triggered, a count of 1 to 32000, an interval of 0.1 to 3600 with a decimal point ("0,5"
    // fails), record's --format only dat or csv, and --overwrite without a value.
    for (const auto& c : cases) {
        const auto r = parseArguments(base + c.args);
        EXPECT_EQ(r.kind, kvox::cli::ParseResult::Kind::Error) << c.error;
        EXPECT_EQ(r.error, QString::fromLatin1(c.error));
    }
    // Accepts --file=value and separate values together, and --duration; --format csv sets
    // record.csv, and triggered and overwrite stay false when not given.
    const auto good = parseArguments(
        base + QStringList{QStringLiteral("--file=r.csv"), QStringLiteral("--count"), QStringLiteral("7"),
                           QStringLiteral("--interval"), QStringLiteral("0.5"), QStringLiteral("--duration"),
                           QStringLiteral("60"), QStringLiteral("--format"), QStringLiteral("csv")});
    ASSERT_EQ(good.kind, kvox::cli::ParseResult::Kind::Run) << good.error.toStdString();
    EXPECT_EQ(good.options.command, kvox::cli::Command::Record);
    EXPECT_EQ(good.options.record.file, QStringLiteral("r.csv"));
    EXPECT_EQ(good.options.record.count, 7);
    EXPECT_DOUBLE_EQ(good.options.record.interval, 0.5);
    EXPECT_DOUBLE_EQ(good.options.record.duration, 60.0);
    EXPECT_TRUE(good.options.record.csv);
    EXPECT_FALSE(good.options.record.triggered);
    EXPECT_FALSE(good.options.record.overwrite);
    // --count=1 is the lowest count; --overwrite alone sets its flag.
    const auto overwrite =
        parseArguments(base + QStringList{QStringLiteral("--file=r.dat"), QStringLiteral("--count=1"),
                                          QStringLiteral("--triggered"), QStringLiteral("--overwrite")});
    ASSERT_EQ(overwrite.kind, kvox::cli::ParseResult::Kind::Run) << overwrite.error.toStdString();
    EXPECT_TRUE(overwrite.options.record.overwrite);
}

} // namespace
