// Benchmarks of the live measurement display, printed from one run:
//  (a) RUN against the unthrottled simulator over TCP loopback, with the whole display
//      work, beside the CLI's bare transaction rate against the same simulator;
//  (b) GUI-thread cost of one frame: the measurement view, the roll graph and the repaint
//      of the line-position graph and the roll graph, as a median, with instructions;
//  (c) RUN over a pseudo-terminal at 115200 bit/s beside the line's 205.7 frames/s;
//  (d) resident size after 10,000 and after 100,000 frames of RUN;
//  (e) GUI-thread CPU time per frame of RUN with the QUALITY page attached, hidden and
//      shown (its charts redrawn at most five times a second while shown).
// Runs offscreen (QT_QPA_PLATFORM=offscreen) with KVOX_BIN_DIR naming the executables.

#include "RunProgram.h"
#include "SimProcess.h"
#include "app/Session.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/measure/TransferLoops.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/quality/QualityController.h"
#include "gui/quality/QualityPage.h"
#include "gui/recorder/RecorderController.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/window/MainWindow.h"
#include "util/ProcessStats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

using namespace kvox;
using kvox::bench::median;
using kvox::bench::Program;

namespace {

/// Counts the instructions this thread retires in user space; n/a when the kernel refuses.
class InstructionCounter {
public:
    InstructionCounter()
    {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        m_fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool available() const { return m_fd >= 0; }
    void start()
    {
        ::ioctl(m_fd, PERF_EVENT_IOC_RESET, 0);
        ::ioctl(m_fd, PERF_EVENT_IOC_ENABLE, 0);
    }
    long long stop()
    {
        ::ioctl(m_fd, PERF_EVENT_IOC_DISABLE, 0);
        long long count = 0;
        if (::read(m_fd, &count, sizeof count) != sizeof count)
            return -1;
        return count;
    }

private:
    int m_fd = -1;
};

/// CPU time this thread has used, in microseconds.
double threadCpuMicros()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

/// The CLI's measurement rate: `kvoxdx-cli --tcp ... measure --count n`, timed as a whole.
double cliRate(quint16 port, int n)
{
    QProcess cli;
    QElapsedTimer t;
    t.start();
    cli.start(test::binPath(QStringLiteral("kvoxdx-cli")),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("measure"),
               QStringLiteral("--count"), QString::number(n)});
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0)
        return 0;
    return n / (static_cast<double>(t.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    link::preferLeanEventDispatcher();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    test::SimProcess sim;
    if (!sim.start({"--tcp", "127.0.0.1:0"})) {
        std::printf("simulator did not start: %s\n", qPrintable(sim.output()));
        return 1;
    }
    Program program;
    if (!program.connectTcp(sim.tcpPort())) {
        std::printf("connect failed\n");
        return 1;
    }

    // KVOX_BENCH_PART=a|b|c|d|e runs one part only.
    const QByteArray only = qgetenv("KVOX_BENCH_PART");
    auto wanted = [&](char part) { return only.isEmpty() || only.contains(part); };

    // (a) RUN with the display against the CLI's bare rate, in alternating blocks.
    if (wanted('a')) {
        const int blocks = 5;
        const int n = 3000;
        program.run(500);
        cliRate(sim.tcpPort(), 500);
        std::vector<double> gui, cli, bare, ratios;
        for (int b = 0; b < blocks; ++b) {
            gui.push_back(program.run(n));
            cli.push_back(cliRate(sim.tcpPort(), n));
            ratios.push_back(cli.back() > 0 ? gui.back() / cli.back() : 0.0);
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < n; ++i)
                program.session.commands.ReadMeasurement();
            bare.push_back(n / (static_cast<double>(t.nsecsElapsed()) / 1e9));
        }
        std::printf("(a) RUN over TCP loopback, unthrottled simulator, %d blocks of %d frames, medians\n", blocks, n);
        std::printf("    RUN with display:      %8.0f frames/s\n", median(gui));
        std::printf("    kvoxdx-cli measure:    %8.0f transactions/s (process start included)\n", median(cli));
        std::printf("    ratio:                 %8.1f %%  (target >= 50 %%)\n", 100.0 * median(ratios));
        std::printf("    ReadMeasurement alone in this process (window shown, no display work): %.0f /s\n",
                    median(bare));
    }

    // (b) GUI-thread cost of one frame, frames alternating between two objects.
    if (wanted('b')) {
        program.run(10);
        auto& data = program.session.data;
        const measure::MeasurementValues base = data.MeasurementValues;
        auto& ui = program.window.ui();
        InstructionCounter counter;
        std::vector<double> micros;
        std::vector<double> instructions;
        std::vector<double> parts[4];
        // The graphs paint into images of their own size, as into the window's backing store.
        QImage lineImage(ui.linePositionGraph->size(), QImage::Format_ARGB32_Premultiplied);
        QImage rollImage(ui.rollGraph->size(), QImage::Format_ARGB32_Premultiplied);
        // Under callgrind (./kvox bench runs it so, with collection off at start) only the
        // measured frames are counted, which gives the instructions per frame.
        const int n = qEnvironmentVariableIntValue("KVOX_BENCH_FRAMES") > 0
                          ? qEnvironmentVariableIntValue("KVOX_BENCH_FRAMES")
                          : 3000;
        for (int i = 0; i < n + 200; ++i) {
            measure::MeasurementValues m = base;
            m.ELeft = static_cast<uint16_t>(2000 + (i % 7));
            m.ERight = static_cast<uint16_t>(3000 + (i % 5));
            m.MValue = static_cast<uint16_t>(m.ERight - m.ELeft);
            data.MeasurementValues = m;
            if (counter.available())
                counter.start();
            if (i >= 200)
                CALLGRIND_TOGGLE_COLLECT;
            QElapsedTimer t;
            t.start();
            program.controller.showMeasurement();
            const qint64 t1 = t.nsecsElapsed();
            program.controller.updateRollGraph();
            const qint64 t2 = t.nsecsElapsed();
            ui.linePositionGraph->render(&lineImage);
            const qint64 t3 = t.nsecsElapsed();
            ui.rollGraph->render(&rollImage);
            const qint64 t4 = t.nsecsElapsed();
            if (i >= 200)
                CALLGRIND_TOGGLE_COLLECT;
            const double us = static_cast<double>(t4) / 1e3;
            if (i >= 200) {
                parts[0].push_back(static_cast<double>(t1) / 1e3);
                parts[1].push_back(static_cast<double>(t2 - t1) / 1e3);
                parts[2].push_back(static_cast<double>(t3 - t2) / 1e3);
                parts[3].push_back(static_cast<double>(t4 - t3) / 1e3);
            }
            const long long count = counter.available() ? counter.stop() : -1;
            QCoreApplication::processEvents(); // the other widgets' coalesced repaints, not timed
            if (i >= 200) {
                micros.push_back(us);
                instructions.push_back(static_cast<double>(count));
            }
        }
        std::printf("(b) GUI-thread cost of one frame (measurement view, roll graph, repaint of the\n"
                    "    line-position and roll graphs), %d frames\n",
                    n);
        if (counter.available())
            std::printf("    median: %7.1f us, %9.0f instructions  (target <= 100 us)\n", median(micros),
                        median(instructions));
        else
            std::printf("    median: %7.1f us, instructions n/a  (target <= 100 us)\n", median(micros));
        std::printf("    parts (medians): measurement view %.1f us, roll graph %.1f us, line-position repaint %.1f us, "
                    "roll repaint %.1f us\n",
                    median(parts[0]), median(parts[1]), median(parts[2]), median(parts[3]));
    }

    // (d) Memory: resident size after 10,000 and after 100,000 frames of one RUN.
    if (wanted('d')) {
        double at10k = 0;
        double at100k = 0;
        const uint64_t first = program.controller.framesShown();
        program.run(100000, [&](uint64_t frames) {
            if (frames - first == 10000)
                at10k = util::residentMb();
            else if (frames - first == 100000)
                at100k = util::residentMb();
        });
        std::printf("(d) resident size during one RUN over TCP\n");
        std::printf("    after  10,000 frames: %7.2f MB\n", at10k);
        std::printf("    after 100,000 frames: %7.2f MB  (growth %+.2f MB, target within 2 MB)\n", at100k,
                    at100k - at10k);
    }

    // (e) The QUALITY page's share of a frame: RUN in alternating blocks with the page hidden
    // (another page current) and shown, GUI-thread CPU time per frame. Last, so that the
    // page's controller, once attached, does not change the other parts' figures.
    if (wanted('e')) {
        gui::RecorderController recorder(program.session, program.window, program.popups, program.controller);
        gui::QualityController quality(program.session, program.window, program.popups, program.controller, recorder);
        QTabWidget* tabs = program.window.ui().mainTab;
        // Blocks of more than a second, so that the shown page's redraws (at most five a
        // second) fall inside them.
        const int blocks = 3;
        const int n = 30000;
        std::vector<double> hidden, shown, rates;
        auto block = [&](bool show) {
            tabs->setCurrentIndex(show ? tabs->indexOf(&quality.page()) : gui::MainWindow::kEvaluationPage);
            QCoreApplication::processEvents();
            const double cpu = threadCpuMicros();
            const double rate = program.run(n);
            (show ? shown : hidden).push_back((threadCpuMicros() - cpu) / n);
            rates.push_back(rate);
        };
        block(false);
        block(true);
        hidden.clear();
        shown.clear();
        rates.clear();
        for (int b = 0; b < blocks; ++b) {
            block(false);
            block(true);
        }
        std::printf("(e) GUI-thread CPU time per frame of RUN with the QUALITY page, %d blocks of %d frames each,\n"
                    "    medians (%.0f frames/s; the shown page redraws at most 5 times a second)\n",
                    blocks, n, median(rates));
        std::printf("    QUALITY page hidden: %7.1f us/frame\n", median(hidden));
        std::printf("    QUALITY page shown:  %7.1f us/frame  (difference %+.1f us)\n", median(shown),
                    median(shown) - median(hidden));
    }

    // (c) RUN over a pseudo-terminal at 115200 bit/s.
    if (wanted('c')) {
        test::SimProcess ptySim;
        if (!ptySim.start({"--pty", "--baud", "4"})) {
            std::printf("simulator did not start: %s\n", qPrintable(ptySim.output()));
            return 1;
        }
        Program serial;
        if (!serial.openPty(ptySim.ptyPath())) {
            std::printf("open failed\n");
            return 1;
        }
        serial.run(50);
        const int n = 1000;
        const double rate = serial.run(n);
        const double limit = 115200.0 / 10.0 / 56.0;
        std::printf("(c) RUN over a pseudo-terminal at 115200 bit/s, %d frames\n", n);
        std::printf("    RUN with display: %7.1f frames/s\n", rate);
        std::printf("    line limit:       %7.1f frames/s\n", limit);
        std::printf("    ratio:            %7.1f %%  (target >= 95 %%)\n", 100.0 * rate / limit);
    }
    return 0;
}
