// The recording loop against the simulated sensor, over TCP on loopback and over a
// pseudo-terminal, without widgets: timed and triggered recordings, spoiled trigger
// frames, a sensor that goes silent, a file that goes away, no open line.
#include "recorder/Recording.h"
#include "FaultPlan.h"
#include "QtPrinters.h"
#include "Simulator.h"
#include "WindowsSkip.h"
#include "link/Link.h"
#include "link/Orders.h"
#include "link/SensorData.h"
#include "recorder/LinkSensorSide.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kvox;
using recorder::Recording;

// INSTANTIATE_TEST_SUITE_P runs every RecordingTest once over each transport.
enum class Transport { Tcp, Pty };

/// Collects what the loop shows.
struct TestView : recorder::RecorderView {
    // Keeps every message and the colour of the latest one, so tests can check the end text
    // together with its colour.
    void showMessage(const QString& text, uint32_t colour) override
    {
        messages << text;
        lastColour = colour;
    }
    void showStatus(const QString& text) override { statuses << text; }
    void sampleTaken(const Sample& s) override
    {
        samples.push_back(s);
        if (onSample)
            onSample(s);
    }
    // Records each switch of the IN0 lamp in order, so a test can check both the first state and
    // the last.
    void setIn0Lamp(bool on) override { lamp << on; }
    void log(const QString& text) override { logged << text; }

    QStringList messages;
    QStringList logged;
    QStringList statuses;
    QList<bool> lamp;
    uint32_t lastColour = 0;
    std::vector<Sample> samples;
    // Lets a test act in the middle of a recording, for example at a given sample count.
    std::function<void(const Sample&)> onSample;
};

class RecordingTest : public ::testing::TestWithParam<Transport> {
protected:
    // The simulated object is pinned at 2000 and 3000 with noise off, so every row's E-LEFT and
    // E-RIGHT are fixed values that can be checked. For TCP, port 0 lets the simulator choose a
    // port, which is then read back through tcpPort().
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("RECORD.DAT"));
        simulator = std::make_unique<sim::Simulator>();
        QString error;
        ASSERT_TRUE(simulator->init(&error)) << error.toStdString();
        simulator->model().pinObject(2000, 3000);
        simulator->model().setNoise(false);
        auto& st = link.state();
        if (GetParam() == Transport::Tcp) {
            ASSERT_TRUE(simulator->listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
            st.CommType = link::kCommTcp;
            st.IpAddress = QStringLiteral("127.0.0.1");
            st.TcpPort = simulator->tcpPort();
            st.TcpConnected = link.ConnectTcp();
            ASSERT_EQ(st.TcpConnected, 1);
        } else {
            // Pseudo-terminals are not available on Windows, so the Pty run is skipped there.
            KVOX_SKIP_ON_WINDOWS(test::kNoPseudoTerminalOnWindows);
            ASSERT_TRUE(simulator->openPty(&error)) << error.toStdString();
            st.CommType = link::kCommRs232;
            st.ComDevice = simulator->ptyPath();
            st.ComPortOpen = link.OpenComPort(1, 4);
            ASSERT_EQ(st.ComPortOpen, 1);
        }
    }

    // The mode goes both into the simulator's RAM and into the local ParameterRecord, so the
    // sensor and the recording's side agree. settings() reads ringMode from ParameterRecord, so
    // setMode must come first.
    void setMode(uint16_t mode)
    {
        simulator->model().ram()[measure::kRs232Mode] = mode;
        data.ParameterRecord[measure::kRs232Mode] = mode;
    }

    recorder::RecordingSettings settings(uint32_t samples, double interval)
    {
        recorder::RecordingSettings s;
        s.path = path;
        s.requestedSamples = samples;
        s.interval = interval;
        s.header.interval = interval;
        // The sample count in the header is narrowed to 16 bits.
        s.header.samples = static_cast<uint16_t>(samples);
        s.header.ringMode = data.ParameterRecord[measure::kRs232Mode];
        return s;
    }

    /// Runs a whole recording; returns the state it ended with.
    int32_t record(const recorder::RecordingSettings& s)
    {
        // The recording refers to its side: both stay for the checks after the run.
        recording.reset();
        // The Recording keeps a reference to data.TransferState as its state. The fixture then
        // returns 2 for completed, -1 for a timeout, or 99 when begin() fails.
        recordingSide = std::make_unique<recorder::LinkSensorSide>(link, data);
        recording = std::make_unique<Recording>(*recordingSide, view, data.TransferState);
        if (!recording->begin(s))
            return 99;
        const int32_t end = recording->run();
        recording->finish(end);
        return end;
    }

    QList<QByteArray> fileLines() const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Splitting on '\n' leaves each line with its '\r'. The empty piece after the final line
        // end is dropped, so the count is 7 header lines plus one per row.
        QList<QByteArray> lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<sim::Simulator> simulator;
    link::Link link;
    link::SensorData data;
    TestView view;
    std::unique_ptr<recorder::LinkSensorSide> recordingSide;
    std::unique_ptr<Recording> recording;
};

TEST_P(RecordingTest, TimedTenSamplesAtATenthOfASecond)
{
    setMode(recorder::kModeStatic);
    ASSERT_EQ(record(settings(10, 0.1)), 2);
    ASSERT_EQ(view.samples.size(), 10u);
    // The first request one interval after the start, then one per interval: never early
    // on the real clock (how late depends on the machine's load; the exact times are
    // shown on a fake clock in RecordingLoopTest).
    EXPECT_GE(view.samples[0].time, 0.1);
    for (std::size_t i = 1; i < view.samples.size(); ++i)
        EXPECT_GE(view.samples[i].time - view.samples[i - 1].time, 0.1 - 0.002) << i;

    const QList<QByteArray> lines = fileLines();
    // 7 header lines plus 10 rows give 17 lines.
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines[2], QByteArray("Time-Increment[s]:\t0.1\r"));
    EXPECT_EQ(lines[3], QByteArray("Number of Samples:\t10\r"));
    for (qsizetype i = 7; i < lines.size(); ++i) {
        // chopped(1) drops the '\r' before the row is split into its six tab-separated cells.
        const QList<QByteArray> cells = lines[i].chopped(1).split('\t');
        ASSERT_EQ(cells.size(), 6) << lines[i].toStdString();
        EXPECT_EQ(cells[0].size(), 8); // HH:MM:SS
        EXPECT_EQ(cells[2], "2000");   // E-LEFT of the pinned object
        EXPECT_EQ(cells[3], "3000");
    }
    EXPECT_EQ(view.messages.last(), QStringLiteral("DATA-RECORDER COMPLETED!"));
    EXPECT_EQ(view.lastColour, recorder::kColourBlue);
    EXPECT_EQ(view.statuses.last(), QStringLiteral("Data-Recorder completed successfully!"));
    EXPECT_TRUE(view.statuses.contains(QStringLiteral("Data-Recorder active!   Sample: 10")));
    // After finish() the transfer state is back at 1.
    EXPECT_EQ(data.TransferState, 1);
}

TEST_P(RecordingTest, TriggeredRecordsEveryGoodFrameOnce)
{
    setMode(recorder::kModeTriggered);
    // Frames 2 (length 0) and 4 (bad data checksum) are spoiled; frame 6 comes behind a
    // garbage block and frame 7 behind a long one.
    simulator->addTriggerSpoil({sim::TriggerSpoilKind::Empty, 2});
    simulator->addTriggerSpoil({sim::TriggerSpoilKind::DataCrc, 4});
    simulator->addTriggerSpoil({sim::TriggerSpoilKind::Garbage, 6, 16});
    simulator->addTriggerSpoil({sim::TriggerSpoilKind::Garbage, 7, 300});
    QTimer trigger;
    // The timer fires only while Qt events are processed, so trigger frames go out every 15 ms
    // during the recording's own waits.
    QObject::connect(&trigger, &QTimer::timeout, [this] { simulator->sendTriggerFrame(); });
    trigger.start(15);
    ASSERT_EQ(record(settings(6, 1.0)), 2);
    trigger.stop();

    std::vector<uint16_t> params;
    for (const auto& s : view.samples) {
        params.push_back(s.triggerParam);
        EXPECT_TRUE(s.triggered);
        EXPECT_EQ(s.values.ELeft, 2000);
    }
    // Frames 2 and 4 are missing, frames 6 and 7 are found despite the garbage before them, and
    // frame 8 fills the sixth sample.
    EXPECT_EQ(params, (std::vector<uint16_t>{1, 3, 5, 6, 7, 8}));
    EXPECT_EQ(fileLines().size(), 7 + 6);
    // A triggered recording writes an interval of 0.0 into the header.
    EXPECT_EQ(fileLines()[2], QByteArray("Time-Increment[s]:\t0.0\r")) << "the ring was set to mode 1";
    EXPECT_TRUE(view.messages.contains(QStringLiteral("WAITING FOR EXT.-TRIGGER ...")));
    ASSERT_FALSE(view.lamp.isEmpty());
    EXPECT_TRUE(view.lamp.first());
    EXPECT_FALSE(view.lamp.last()); // off at the end
    // The scanner counted exactly one empty frame and one frame with bad data: those are frames 2
    // and 4.
    EXPECT_EQ(recording->scanner().skipped().emptyFrames, 1u);
    EXPECT_EQ(recording->scanner().skipped().badData, 1u);
}

TEST_P(RecordingTest, TriggeredRecordsOnlyFramesThatArriveAfterTheStart)
{
    // Five frames wait on the line before START; a sample is what arrives after it.
    setMode(recorder::kModeTriggered);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(simulator->sendTriggerFrame());
    // Waiting with events lets the five early frames reach the line before the recording starts.
    // Parameters 6, 7 and 8 show that they were never taken as samples.
    link.delayWithEvents(300);
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [this] { simulator->sendTriggerFrame(); });
    trigger.start(50);
    ASSERT_EQ(record(settings(3, 1.0)), 2);
    trigger.stop();
    std::vector<uint16_t> params;
    for (const auto& s : view.samples)
        params.push_back(s.triggerParam);
    EXPECT_EQ(params, (std::vector<uint16_t>{6, 7, 8}));
    const auto& skipped = recording->scanner().skipped();
    // The frames that were waiting before the start are not counted among the skipped blocks
    // either.
    EXPECT_EQ(skipped.garbageBytes + skipped.otherOrders + skipped.emptyFrames + skipped.badData + skipped.lateData, 0u)
        << "a clean sensor leaves no bad block";
}

TEST_P(RecordingTest, TriggerFramesSetAsideDuringAnExchangeReachTheRecorder)
{
    setMode(recorder::kModeTriggered);
    // The fault makes the simulator send two trigger frames ahead of the echo reply. The
    // transaction stores them aside, 28 bytes each.
    simulator->addFault(sim::FaultSpec::forOrder(sim::FaultKind::TriggerFirst, link::kOrderEcho, 2));
    link.BuildRequest(link::kOrderEcho, 0, nullptr, 0);
    ASSERT_EQ(link.Transact(8), 1);
    ASSERT_EQ(link.setAside().size(), 2 * 28);
    recorder::LinkSensorSide side(link, data);
    recorder::TriggerScanner scanner;
    // takeBytes() moves the stored bytes into the scanner and empties the link's store.
    side.takeBytes(scanner);
    EXPECT_TRUE(link.setAside().isEmpty());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(scanner.next(0.0), recorder::TriggerScanner::Result::Frame) << i;
        EXPECT_EQ(scanner.header().param, sim::kTriggerFirstParam);
        EXPECT_EQ(scanner.data()[0], sim::kTriggerFirstByte);
    }
    // Once both frames are taken, the scanner has nothing left and asks for more.
    EXPECT_EQ(scanner.next(0.0), recorder::TriggerScanner::Result::NeedMore);
}

TEST_P(RecordingTest, TriggerFramesDroppedWhileSetAsideAreCountedAndSaid)
{
    // A sensor that sends trigger frames before every reply of a timed recording: the line
    // keeps 16384 bytes of them (585 frames of 28 bytes) and then throws the store away.
    // Every frame thrown away is counted, and the end texts and the log say how many.
    setMode(recorder::kModeStatic);
    struct Case {
        int framesPerReply;
        uint32_t samples;
        uint64_t dropped;
    };
    const Case cases[] = {
        {100, 3, 0},     // 300 frames: all kept
        {200, 4, 585},   // 800 frames: the store of 585 thrown away once
        {300, 4, 1170},  // 1200 frames: twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesPerReply);
        simulator->clearFaults();
        simulator->addFault(
            sim::FaultSpec::forOrder(sim::FaultKind::TriggerFirst, link::kOrderMeasurement, c.framesPerReply));
        // The view is reset for every case, so the last texts and the log belong to this case
        // alone.
        view = TestView{};
        // The link's dropped count carries over from earlier cases, so only its growth is
        // compared.
        const uint64_t before = link.setAsideDropped();
        ASSERT_EQ(record(settings(c.samples, 0.05)), 2);
        EXPECT_EQ(link.setAsideDropped() - before, c.dropped);
        EXPECT_EQ(recording->triggerFramesDropped(), c.dropped);
        EXPECT_EQ(fileLines().size(), 7 + c.samples) << "the polled rows are all there";
        if (c.dropped == 0) {
            EXPECT_EQ(view.statuses.last(), QStringLiteral("Data-Recorder completed successfully!"));
            EXPECT_EQ(view.messages.last(), QStringLiteral("DATA-RECORDER COMPLETED!"));
            EXPECT_TRUE(view.logged.isEmpty());
            continue;
        }
        const QString n = QString::number(c.dropped);
        EXPECT_EQ(view.statuses.last(),
                  QStringLiteral("Data-Recorder completed successfully! - %1 trigger frames dropped!").arg(n));
        EXPECT_EQ(view.messages.last(), QStringLiteral("DATA-RECORDER COMPLETED! %1 TRIGGER FRAMES DROPPED!").arg(n));
        EXPECT_EQ(view.lastColour, recorder::kColourRed);
        // The end status kept by the recording is the same text as the last status shown.
        EXPECT_EQ(recording->endStatus(), view.statuses.last());
        ASSERT_EQ(view.logged.size(), 1);
        EXPECT_TRUE(view.logged.first().startsWith(QStringLiteral("Data-Recorder: %1 trigger frames dropped").arg(n)))
            << view.logged.first().toStdString();
    }
    simulator->clearFaults();
}

TEST_P(RecordingTest, SensorGoingSilentEndsWithTheTimeoutTextsAndKeepsTheRows)
{
    setMode(recorder::kModeStatic);
    // Once the third sample is shown, the sensor stops replying to measurement orders, so the
    // fourth request times out and the run ends with -1.
    view.onSample = [this](const recorder::RecorderView::Sample& s) {
        if (s.count == 3)
            simulator->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Drop, link::kOrderMeasurement));
    };
    ASSERT_EQ(record(settings(10, 0.1)), -1);
    EXPECT_EQ(view.samples.size(), 3u);
    EXPECT_EQ(fileLines().size(), 7 + 3);
    const QString transportText = GetParam() == Transport::Tcp ? QStringLiteral("Timeout TCP-Server-error!")
                                                               : QStringLiteral("Timeout RS232-Line!");
    ASSERT_GE(view.statuses.size(), 2);
    // The transport's timeout text comes just before the recorder's own error status.
    EXPECT_EQ(view.statuses[view.statuses.size() - 2], transportText);
    EXPECT_EQ(view.statuses.last(), GetParam() == Transport::Tcp
                                        ? QStringLiteral("Data-Recorder error - tcp timeout!")
                                        : QStringLiteral("Data-Recorder error - rs232 timeout!"));
    EXPECT_EQ(view.messages.last(), QStringLiteral("DATA-REC. ERROR - TIMEOUT!"));
    EXPECT_EQ(view.lastColour, recorder::kColourRed);
}

TEST_P(RecordingTest, RowsThatCannotBeWrittenAreCountedAndSaid)
{
    setMode(recorder::kModeStatic);
    // The file is removed after the third sample, so rows 4 to 6 cannot be written. The run still
    // ends as completed, with 2.
    view.onSample = [this](const recorder::RecorderView::Sample& s) {
        if (s.count == 3) {
            ASSERT_TRUE(QFile::remove(path)); // the file goes away under the recording
        }
    };
    ASSERT_EQ(record(settings(6, 0.1)), 2);
    EXPECT_EQ(recording->samples(), 6u);
    EXPECT_EQ(recording->file().rowsWritten(), 3u);
    EXPECT_EQ(recording->file().rowsLost(), 3u);
    EXPECT_EQ(view.samples.back().lost, 3u);
    // The message at the first lost row says 1 row; the status at sample 6 says 3.
    EXPECT_TRUE(view.messages.contains(QStringLiteral("DATA-FILE ERROR! 1 ROWS LOST!")));
    EXPECT_TRUE(view.statuses.contains(
        QStringLiteral("Data-Recorder: sample 6 not written (No such file or directory) - 3 rows lost!")))
        << view.statuses.join(u'\n').toStdString();
    EXPECT_EQ(view.messages.last(), QStringLiteral("DATA-RECORDER COMPLETED! 3 ROWS LOST!"));
    EXPECT_EQ(view.lastColour, recorder::kColourRed);
    EXPECT_TRUE(view.statuses.last().startsWith(QStringLiteral("Data-Recorder completed - 3 of 6 rows lost")));
    EXPECT_FALSE(QFile::exists(path)) << "a removed file is not created anew without its header";
}

TEST_P(RecordingTest, TriggeredWithoutAnOpenLineEndsAtOnce)
{
    setMode(recorder::kModeTriggered);
    // Both transports are closed, so triggered mode finds no line and ends with kNoLineState
    // before taking any sample.
    link.CloseCom();
    link.DisconnectFromTcpServer();
    ASSERT_EQ(record(settings(5, 1.0)), recorder::kNoLineState);
    EXPECT_TRUE(view.samples.empty());
    EXPECT_EQ(view.messages.last(), QStringLiteral("DATA-REC. ERROR - NO OPEN LINE!"));
    EXPECT_EQ(view.statuses.last(), QStringLiteral("Data-Recorder error - no open line to the sensor!"));
    EXPECT_EQ(fileLines().size(), 7) << "the header is written all the same";
}

TEST_P(RecordingTest, AHeaderThatCannotBeWrittenStopsTheStart)
{
    setMode(recorder::kModeStatic);
    // A folder at the file's path makes the header impossible to write, so begin() fails and the
    // fixture returns 99.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("RECORD.DAT"))); // a folder where the file should be
    EXPECT_EQ(record(settings(5, 0.1)), 99);
    EXPECT_EQ(view.messages.last(), QStringLiteral("DATA-REC. ERROR - FILE NOT WRITTEN!"));
    EXPECT_TRUE(view.statuses.last().startsWith(QStringLiteral("Data-Recorder: cannot write ") + path));
    EXPECT_TRUE(view.samples.empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, RecordingTest, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& p) { return p.param == Transport::Tcp ? "Tcp" : "Pty"; });

} // namespace
