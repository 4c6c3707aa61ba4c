// Link benchmarks, printed from one run:
//  (a) measurement transactions per second over TCP loopback against the unthrottled
//      simulator, beside a minimal blocking client's rate against the same simulator;
//  (b) frames per second over a pseudo-terminal at 115200 bit/s against the throttled
//      simulator, beside a minimal blocking client's rate on the same line and the line's
//      limit of 205.7 frames/s (56 bytes of 10 bits per exchange);
//  (c) CPU time the program uses per transaction while it waits on the throttled line;
//  (d) `kvoxdx-cli measure` as a process, start included, standard output to /dev/null (as
//      a user's script runs it), in each format, beside the minimal blocking client over
//      TCP loopback (unthrottled simulator) and the pseudo-terminal at 115200 bit/s.
// KVOX_BENCH_PART=a, b (b and c) or d runs one part alone.

#include "LoopbackClient.h"
#include "SimProcess.h"
#include "link/Commands.h"
#include "link/Crc8.h"
#include "link/Link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <functional>
#include <vector>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using namespace kvox;

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/// Writes a measurement request to `fd` and reads its 48-byte reply, `count` times, blocking;
/// returns transactions per second, 0 when the line fails.
double blockingExchanges(int fd, int count)
{
    uint8_t req[8] = {0x55, 0x08, 0, 0, 0, 0, 0xAA, 0};
    req[7] = link::Crc8(req, 0, 7);
    uint8_t reply[48];
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        if (::write(fd, req, 8) != 8)
            return 0;
        std::size_t got = 0;
        while (got < sizeof reply) {
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0)
                return 0;
            got += static_cast<std::size_t>(n);
        }
    }
    return count / (static_cast<double>(t.nsecsElapsed()) / 1e9);
}

/// The simplest possible client: blocking socket, write the request, read the reply.
double blockingClientRate(quint16 port, int count)
{
    const int fd = bench::connectLoopback(port);
    if (fd < 0)
        return 0;
    const double rate = blockingExchanges(fd, count);
    ::close(fd);
    return rate;
}

/// The same over a serial device: raw mode at 115200 bit/s, blocking reads.
double blockingSerialRate(const QString& device, int count)
{
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 0;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
    ::tcflush(fd, TCIOFLUSH);
    const double rate = blockingExchanges(fd, count);
    ::close(fd);
    return rate;
}

struct LinkRun {
    double rate = 0;
    double cpuPerTransactionMs = 0;
    double cpuShare = 0; ///< CPU time / wall time
    int failures = 0;
};

LinkRun linkRate(link::Link& link, int count)
{
    link::SensorData data;
    link::Commands commands(link, data);
    LinkRun run;
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i)
        if (commands.ReadMeasurement() != 1)
            ++run.failures;
    const double wall = static_cast<double>(t.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    run.rate = count / wall;
    run.cpuPerTransactionMs = cpu / count * 1000.0;
    run.cpuShare = cpu / wall;
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/// `kvoxdx-cli LINE --format FORMAT measure --count COUNT > /dev/null`, from the start of
/// the process to its end: measurement transactions per second, 0 when it failed.
double toolRate(const QStringList& line, const QString& format, int count)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(test::binPath(QStringLiteral("kvoxdx-cli")),
            line + QStringList{QStringLiteral("--format"), format, QStringLiteral("measure"), QStringLiteral("--count"),
                               QString::number(count)});
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::printf("    kvoxdx-cli failed: %s\n", p.readAllStandardError().constData());
        return 0;
    }
    return count / (static_cast<double>(t.nsecsElapsed()) / 1e9);
}

/// Part (d) over one line: blocks of the minimal client (`bare`, transactions per second)
/// and of the tool in turn, per format; prints the medians and their ratio, then the
/// lowest format's ratio against the goal in a line of its own.
void compareTool(const char* title, const char* label, const std::function<double()>& bare, const QStringList& line,
                 int count, int blocks, double target)
{
    std::printf("%s, %d blocks of %d per format, medians\n", title, blocks, count);
    double lowest = 0;
    const char* lowestFormat = "";
    for (const char* format : {"text", "csv", "jsonl"}) {
        std::vector<double> ours, theirs, ratios;
        for (int b = 0; b < blocks; ++b) {
            theirs.push_back(bare());
            ours.push_back(toolRate(line, QString::fromLatin1(format), count));
            ratios.push_back(theirs.back() > 0 ? ours.back() / theirs.back() : 0.0);
        }
        const double ratio = median(ratios);
        std::printf("    %-5s kvoxdx-cli %8.1f/s, minimal client %8.1f/s, ratio %5.1f %%  (target >= %.0f %%)\n",
                    format, median(ours), median(theirs), 100.0 * ratio, 100.0 * target);
        if (*lowestFormat == '\0' || ratio < lowest) {
            lowest = ratio;
            lowestFormat = format;
        }
    }
    std::printf("    %s: kvoxdx-cli at %.1f %% of the minimal client (lowest format: %s), goal >= %.0f %%: %s\n",
                label, 100.0 * lowest, lowestFormat, 100.0 * target, lowest >= target ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv)
{
    link::preferLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString part = qEnvironmentVariable("KVOX_BENCH_PART");

    // (a) TCP loopback, unthrottled simulator.
    if (part.isEmpty() || part == QStringLiteral("a")) {
        test::SimProcess sim;
        if (!sim.start({"--tcp", "127.0.0.1:0"})) {
            std::printf("simulator did not start: %s\n", qPrintable(sim.output()));
            return 1;
        }
        link::Link link;
        auto& st = link.state();
        st.CommType = link::kCommTcp;
        st.IpAddress = "127.0.0.1";
        st.TcpPort = sim.tcpPort();
        if (link.ConnectTcp() != 1) {
            std::printf("connect failed: %s\n", qPrintable(st.StatusText.text()));
            return 1;
        }
        // Blocks of each client in turn, so that both see the same machine load; the
        // figures are medians over the blocks.
        const int blocks = 15;
        const int n = 2000;
        blockingClientRate(sim.tcpPort(), 1000); // warm-up
        linkRate(link, 1000);
        std::vector<double> bare, ours, ratios;
        int failures = 0;
        for (int b = 0; b < blocks; ++b) {
            bare.push_back(blockingClientRate(sim.tcpPort(), n));
            const LinkRun run = linkRate(link, n);
            ours.push_back(run.rate);
            failures += run.failures;
            ratios.push_back(bare.back() > 0 ? run.rate / bare.back() : 0.0);
        }
        std::printf("(a) TCP loopback, %d blocks of %d measurement transactions, medians\n", blocks, n);
        std::printf("    program link:           %9.0f transactions/s (%d failed)\n", median(ours), failures);
        std::printf("    minimal blocking client: %8.0f transactions/s\n", median(bare));
        std::printf("    ratio:                  %9.1f %%  (target >= 90 %%)\n", 100.0 * median(ratios));
    }

    // (b) and (c) pseudo-terminal at 115200 bit/s.
    if (part.isEmpty() || part == QStringLiteral("b")) {
        test::SimProcess sim;
        if (!sim.start({"--pty", "--baud", "4"})) {
            std::printf("simulator did not start: %s\n", qPrintable(sim.output()));
            return 1;
        }
        link::Link link;
        auto& st = link.state();
        st.CommType = link::kCommRs232;
        st.ComDevice = sim.ptyPath();
        const auto open = [&] {
            st.ComPortOpen = link.OpenComPort(1, 4);
            if (st.ComPortOpen != 1)
                std::printf("open failed: %s\n", qPrintable(st.StatusText.text()));
            return st.ComPortOpen == 1;
        };
        if (!open())
            return 1;
        linkRate(link, 50); // warm-up
        // Blocks of each client in turn, as over TCP; the program's port is closed while
        // the minimal client has the line.
        const int blocks = 9;
        const int n = 150;
        std::vector<double> bare, ours, ratios;
        int failures = 0;
        double cpu = 0, wall = 0;
        for (int b = 0; b < blocks; ++b) {
            link.CloseCom();
            bare.push_back(blockingSerialRate(sim.ptyPath(), n));
            if (!open())
                return 1;
            const LinkRun run = linkRate(link, n);
            ours.push_back(run.rate);
            ratios.push_back(bare.back() > 0 ? run.rate / bare.back() : 0.0);
            failures += run.failures;
            cpu += run.cpuPerTransactionMs * n / 1000.0;
            wall += n / run.rate;
        }
        const double limit = 115200.0 / 10.0 / 56.0;
        std::printf("(b) pseudo-terminal at 115200 bit/s, %d blocks of %d measurement frames, medians\n", blocks, n);
        std::printf("    program link:           %7.1f frames/s (%d failed)\n", median(ours), failures);
        std::printf("    minimal blocking client: %6.1f frames/s\n", median(bare));
        std::printf("    ratio:                  %7.1f %%  (target >= 99 %%)\n", 100.0 * median(ratios));
        std::printf("    line limit:             %7.1f frames/s (56 bytes of 10 bits); program link at %.1f %% of it\n",
                    limit, 100.0 * median(ours) / limit);
        std::printf("(c) CPU time while waiting on the throttled line\n");
        std::printf("    per transaction: %.3f ms of %.3f ms wall; %.2f %% of a core  (target < 5 %%)\n",
                    cpu / (blocks * n) * 1000.0, wall / (blocks * n) * 1000.0, 100.0 * cpu / wall);
    }

    // (d) the command-line tool as a process.
    if (part.isEmpty() || part == QStringLiteral("d")) {
        test::SimProcess tcp;
        if (!tcp.start({"--tcp", "127.0.0.1:0"})) {
            std::printf("simulator did not start: %s\n", qPrintable(tcp.output()));
            return 1;
        }
        const quint16 port = tcp.tcpPort();
        const int n = 20000;
        blockingClientRate(port, 1000); // warm-up
        compareTool(
            "(d) kvoxdx-cli measure as a process, TCP loopback", "TCP loopback",
            [&] { return blockingClientRate(port, n); },
            {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port)}, n, 5, 0.90);
        test::SimProcess pty;
        if (!pty.start({"--pty", "--baud", "4"})) {
            std::printf("simulator did not start: %s\n", qPrintable(pty.output()));
            return 1;
        }
        const QString device = pty.ptyPath();
        const int frames = 600;
        compareTool(
            "    pseudo-terminal at 115200 bit/s", "pseudo-terminal",
            [&] { return blockingSerialRate(device, frames); }, {QStringLiteral("--device"), device}, frames, 3, 0.99);
    }
    return 0;
}
