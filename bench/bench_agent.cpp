// The agent with many sensors, printed from one run against simulators (one process for the
// TCP sensors, one for the pseudo-terminals, --count) and a Mosquitto broker started here:
//   samples recorded / samples taken and samples received by a subscriber / samples taken
//   (target 100 % each), the agent's CPU in cores, and its resident memory per sensor.
// KVOX_AGENT_TCP (default 16, at 500 samples/s each, unthrottled TCP) and KVOX_AGENT_PTY
// (default 16, at 100 samples/s each on pseudo-terminals timed at 115200 bit/s, where a
// request and its reply take about 5 ms) set the sensors; KVOX_AGENT_SECONDS (default 30) the
// run; KVOX_AGENT_REPORT_SECONDS (default: only at the end) prints resident memory, samples
// and CPU every so often (the soak run: flat memory is the goal).
// Runs with KVOX_BIN_DIR naming the executables.

#include "BrokerFixture.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace kvox;

namespace {

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

/// CPU seconds (user + system) of process `pid`.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    // Fields after the name: state is [0]; utime [11], stime [12].
    return static_cast<double>(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

uint64_t rowsIn(const QString& dir)
{
    uint64_t n = 0;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        QFile f(QDir(dir).filePath(name));
        if (f.open(QIODevice::ReadOnly)) {
            const qsizetype lines = f.readAll().count('\n');
            n += lines > 0 ? static_cast<uint64_t>(lines - 1) : 0; // less the header
        }
    }
    return n;
}

uint64_t takenIn(const QString& statusPath)
{
    QFile f(statusPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    uint64_t n = 0;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("sensors")).toArray())
        n += static_cast<uint64_t>(v.toObject().value(QStringLiteral("samples")).toInteger());
    return n;
}

uint64_t received(test::Subscriber& sub)
{
    uint64_t n = 0;
    for (const test::Message& m : sub.messages())
        if (m.topic.endsWith(QStringLiteral("/measurement")))
            n += static_cast<uint64_t>(m.payload.count("{\"seq\":"));
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int tcpCount = envInt("KVOX_AGENT_TCP", 16);
    const int ptyCount = envInt("KVOX_AGENT_PTY", 16);
    const int seconds = envInt("KVOX_AGENT_SECONDS", 30);
    const int reportEvery = envInt("KVOX_AGENT_REPORT_SECONDS", 0);

    test::Broker broker;
    if (!broker.start()) {
        std::printf("no broker: %s\n", qPrintable(broker.output()));
        return 1;
    }
    test::Subscriber sub;
    if (!sub.start(broker.port(), QStringLiteral("bench/+/measurement"))) {
        std::printf("subscriber could not connect\n");
        return 1;
    }
    test::SimProcess tcpSims, ptySims;
    if (tcpCount > 0 &&
        !tcpSims.start({QStringLiteral("--count"), QString::number(tcpCount), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("1000")})) {
        std::printf("TCP simulators did not start: %s\n", qPrintable(tcpSims.output()));
        return 1;
    }
    if (ptyCount > 0 && !ptySims.start({QStringLiteral("--count"), QString::number(ptyCount), QStringLiteral("--pty"),
                                        QStringLiteral("--baud"), QStringLiteral("4"), QStringLiteral("--serial"),
                                        QStringLiteral("2000")})) {
        std::printf("pseudo-terminal simulators did not start: %s\n", qPrintable(ptySims.output()));
        return 1;
    }
    QTemporaryDir dir;
    const QString rec = dir.filePath(QStringLiteral("rec"));
    QString config = QStringLiteral("[agent]\nname = bench\nstate-dir = %1\n[mqtt]\nurl = mqtt://127.0.0.1:%2/bench\n")
                         .arg(dir.filePath(QStringLiteral("state")))
                         .arg(broker.port());
    for (int i = 0; i < tcpCount; ++i)
        config += QStringLiteral("[sensor t%1]\ntcp = 127.0.0.1:%2\nrate = 500\nrecord = %3/{name}.csv\nformat = csv\n")
                      .arg(i)
                      .arg(tcpSims.tcpPorts().value(i))
                      .arg(rec);
    for (int i = 0; i < ptyCount; ++i)
        config +=
            QStringLiteral("[sensor p%1]\ndevice = %2\nbaud = 4\nrate = 100\nrecord = %3/{name}.csv\nformat = csv\n")
                .arg(i)
                .arg(ptySims.ptyPaths().value(i), rec);
    QFile cf(dir.filePath(QStringLiteral("agent.ini")));
    if (!cf.open(QIODevice::WriteOnly) || cf.write(config.toUtf8()) < 0)
        return 1;
    cf.close();

    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(test::binPath(QStringLiteral("kvoxdx-agent")), {QStringLiteral("--config"), cf.fileName()});
    if (!agent.waitForStarted(5000)) {
        std::printf("agent did not start\n");
        return 1;
    }
    const qint64 pid = agent.processId();
    const QString status = dir.filePath(QStringLiteral("state/status.json"));
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(2000); // connections and identification
    const double cpu0 = cpuSeconds(pid);
    const qint64 t0 = clock.elapsed();
    qint64 nextReport = reportEvery > 0 ? reportEvery * 1000 : -1;
    std::printf("%d sensors (%d TCP at 500/s, %d pseudo-terminals at 100/s), %d s\n", tcpCount + ptyCount, tcpCount,
                ptyCount, seconds);
    while (clock.elapsed() - t0 < seconds * 1000) {
        QTest::qWait(200);
        if (nextReport > 0 && clock.elapsed() - t0 >= nextReport) {
            nextReport += reportEvery * 1000;
            std::printf("  %4lld s: resident %ld kB, samples %llu, CPU %.2f cores\n",
                        static_cast<long long>((clock.elapsed() - t0) / 1000), test::residentKb(pid),
                        static_cast<unsigned long long>(takenIn(status)),
                        (cpuSeconds(pid) - cpu0) / (static_cast<double>(clock.elapsed() - t0) / 1000.0));
        }
    }
    const double cpu = (cpuSeconds(pid) - cpu0) / (static_cast<double>(clock.elapsed() - t0) / 1000.0);
    const long rssKb = test::residentKb(pid);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QElapsedTimer stopClock;
    stopClock.start();
    agent.waitForFinished(10000);
    const qint64 stopMs = stopClock.elapsed();
    const uint64_t taken = takenIn(status); // written at the stop
    const uint64_t recorded = rowsIn(rec);
    sub.waitFor([&](const std::vector<test::Message>&) { return received(sub) >= taken; }, 10000);
    const uint64_t got = received(sub);
    const double pct = [](uint64_t a, uint64_t b) {
        return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0;
    }(recorded, taken);
    std::printf("samples taken %llu (%.0f/s)\n", static_cast<unsigned long long>(taken),
                static_cast<double>(taken) / seconds);
    std::printf("recorded / taken: %llu / %llu = %.2f %%\n", static_cast<unsigned long long>(recorded),
                static_cast<unsigned long long>(taken), pct);
    std::printf("received / taken: %llu / %llu = %.2f %%\n", static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(taken),
                taken ? 100.0 * static_cast<double>(got) / static_cast<double>(taken) : 0.0);
    std::printf("agent CPU: %.2f cores\n", cpu);
    std::printf("agent resident memory: %ld kB, %.0f kB per sensor\n", rssKb,
                static_cast<double>(rssKb) / std::max(1, tcpCount + ptyCount));
    std::printf("stop (SIGTERM to exit): %lld ms, exit status %d\n", static_cast<long long>(stopMs), agent.exitCode());
    return 0;
}
