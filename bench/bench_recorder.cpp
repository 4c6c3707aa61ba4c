// Recorder benchmarks, printed from one run against the simulator process over TCP:
//  (a) a triggered recording at 1000 trigger frames/s: rows written per frame sent (the
//      frames carry a running count, so every gap is a frame the recorder missed);
//  (b) the CPU the recording loop uses while a timed recording waits between samples.

#include "SimProcess.h"
#include "link/Commands.h"
#include "link/Link.h"
#include "recorder/LinkSensorSide.h"
#include "recorder/Recording.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace kvox;

namespace {

// Sums user and system CPU time of this process, seconds plus microseconds; e.g. 1 s 600000 us
// user and 0 s 500000 us system give 2.1 s.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Recorder view that keeps the trigger counter of the first and the latest sample, with the rows
// written and elapsed time, so main can count the frames sent.
struct TriggerCount : recorder::RecorderView {
    void sampleTaken(const Sample& s) override
    {
        // Only the first sample sets `first`, so a later sample with count 1 cannot occur to reset
        // it; if no sample arrives, first and last stay 0.
        if (s.count == 1)
            first = s.triggerParam;
        last = s.triggerParam;
        written = s.written;
        time = s.time;
    }
    uint16_t first = 0;
    uint16_t last = 0;
    uint64_t written = 0;
    double time = 0.0;
};

// Sets one entry of the parameter record and writes the frame, trying up to three times; true on
// the first write that returns 1.
bool setMode(link::Commands& commands, uint16_t mode)
{
    commands.data().ParameterRecord[measure::kRs232Mode] = mode;
    for (int i = 0; i < 3; ++i)
        if (commands.writeParameterFrame(false) == 1)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    link::preferLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    test::SimProcess sim;
    if (!sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--trigger-every"),
                    QStringLiteral("0.001")})) {
        std::printf("simulator did not start: %s\n", qPrintable(sim.output()));
        return 1;
    }
    link::Link link;
    link::SensorData data;
    link::Commands commands(link, data);
    auto& st = link.state();
    st.CommType = link::kCommTcp;
    st.IpAddress = QStringLiteral("127.0.0.1");
    st.TcpPort = sim.tcpPort();
    // The parameter frame is read before any setMode, since setMode edits one entry of
    // data.ParameterRecord and writes the whole frame back.
    if (link.ConnectTcp() != 1 || commands.readParameterFrame(false) != 1) {
        std::printf("connect failed: %s\n", qPrintable(st.StatusText.text()));
        return 1;
    }

    {
        constexpr uint32_t kRows = 5000;
        // The recording is only begun once the mode is set; otherwise the program stops with exit
        // code 1.
        if (!setMode(commands, recorder::kModeTriggered)) {
            std::printf("RS-232-Mode not set\n");
            return 1;
        }
        recorder::LinkSensorSide side(link, data);
        TriggerCount view;
        recorder::Recording recording(side, view, data.TransferState);
        recorder::RecordingSettings s;
        s.path = dir.filePath(QStringLiteral("triggered.dat"));
        s.requestedSamples = kRows;
        s.header.ringMode = recorder::kModeTriggered;
        s.header.samples = kRows;
        // Caps the run at 30 s, so a recording that stalls short of 5000 rows still ends and is
        // reported.
        s.maxSeconds = 30.0;
        if (!recording.begin(s)) {
            std::printf("file: %s\n", qPrintable(recording.endStatus()));
            return 1;
        }
        recording.finish(recording.run());
        // Switches back to static mode before block (b), which uses the same link; the result is
        // not checked.
        setMode(commands, recorder::kModeStatic);
        // The 16-bit cast keeps the count right across a wrap: first 65530 and last 4 give 10 + 1
        // = 11 frames.
        const unsigned sent = static_cast<uint16_t>(view.last - view.first) + 1u;
        std::printf("(a) triggered recording over TCP, simulator sending every 1 ms\n");
        std::printf("    %llu rows written / %u frames sent in %.2f s (%.0f frames/s): %.2f %%  (target 100 %%)\n",
                    static_cast<unsigned long long>(view.written), sent, view.time, sent / std::max(view.time, 1e-3),
                    100.0 * static_cast<double>(view.written) / sent);
    }
    {
        recorder::LinkSensorSide side(link, data);
        recorder::RecorderView quiet;
        recorder::Recording recording(side, quiet, data.TransferState);
        recorder::RecordingSettings s;
        s.path = dir.filePath(QStringLiteral("timed.dat"));
        // Four samples one second apart keep the loop mostly waiting, which is the CPU share block
        // (b) measures.
        s.requestedSamples = 4;
        s.interval = 1.0;
        if (!recording.begin(s))
            return 1;
        // CPU and wall time cover run() alone, leaving out begin() and finish().
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const int32_t end = recording.run();
        const double cpu = cpuSeconds() - cpu0;
        const double seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
        recording.finish(end);
        std::printf("(b) timed recording, 4 samples at 1 s\n");
        std::printf("    CPU %.1f ms in %.2f s: %.3f %% of a core  (target < 1 %%)\n", cpu * 1000.0, seconds,
                    100.0 * cpu / seconds);
    }
    link.DisconnectFromTcpServer();
    return 0;
}
