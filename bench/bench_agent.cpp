// The agent with many sensors, each scenario printed from one run against simulators (one
// process for the TCP sensors, one for the pseudo-terminals, --count), a Mosquitto broker
// started here and a subscriber of the measurement topics, every sensor recorded as CSV and
// published as JSON with QoS 1:
//   the asked rate (sensors x rate), the kept rate (recorded rows stamped within the measured
//   window, per second) and their ratio (goal >= 99 %);
//   delivery: rows recorded / samples taken and distinct samples the subscriber received /
//   samples taken (goal 100 % each; samples taken from the status the agent writes at its stop);
//   the agent's CPU per sample beside a minimal client's CPU per exchange (a blocking socket
//   doing nothing but the measurement request and its reply, order 0x08, against a sensor of
//   the same simulator process, run beside the agent for 0.1 s once a second, so that both
//   see the same load of the machine: the median of these blocks) and their ratio (goal <= 3);
//   the agent's resident memory per sensor.
// Scenarios: (a) 32 TCP sensors at 500 samples/s each; (b) 128 TCP sensors at 50 samples/s
// each. KVOX_AGENT_SCENARIO=a or b runs one alone. KVOX_AGENT_TCP and KVOX_AGENT_PTY (either
// set) run one scenario of their own instead: that many TCP sensors at 500 samples/s and
// sensors on pseudo-terminals timed at 115200 bit/s at 100 samples/s (a request and its reply
// take about 5 ms there). KVOX_AGENT_SECONDS (default 20) sets the measured window;
// KVOX_AGENT_REPORT_SECONDS (default: only at the end) prints resident memory, samples and CPU
// every so often (the soak run: flat memory is the goal).
// Runs with KVOX_BIN_DIR naming the executables.

#include "BrokerFixture.h"
#include "LoopbackClient.h"
#include "SimProcess.h"
#include "link/Crc8.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kvox;

namespace {

constexpr double kKeptGoal = 0.99;
constexpr double kCpuRatioGoal = 3.0;
/// The minimal client runs while the agent does, in blocks of 0.1 s once a second, so that
/// both see the same load of the shared machine; the median block counts.
constexpr int kClientBlockMs = 100;
constexpr int kClientEveryMs = 1000;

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

double threadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double percent(uint64_t part, uint64_t whole)
{
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

/// The minimal client: a blocking socket to 127.0.0.1:`port` that sends the measurement
/// request and reads its 48-byte reply, over and over, for `seconds`. Its CPU time per
/// exchange in microseconds; 0 when the line failed.
struct ClientRun {
    double cpuUs = 0.0;
    double rate = 0.0;
};

ClientRun minimalClient(quint16 port, int ms)
{
    const int fd = bench::connectLoopback(port);
    if (fd < 0)
        return {};
    uint8_t req[8] = {0x55, 0x08, 0, 0, 0, 0, 0xAA, 0};
    req[7] = link::Crc8(req, 0, 7);
    uint8_t reply[48];
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuSeconds();
    uint64_t exchanges = 0;
    bool failed = false;
    while (!failed && wall.elapsed() < ms) {
        if (::write(fd, req, sizeof req) != static_cast<ssize_t>(sizeof req)) {
            failed = true;
            break;
        }
        std::size_t got = 0;
        while (got < sizeof reply) {
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0) {
                failed = true;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ++exchanges;
    }
    const double cpu = threadCpuSeconds() - cpu0;
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    ::close(fd);
    if (failed || exchanges == 0)
        return {};
    return {cpu / static_cast<double>(exchanges) * 1e6, static_cast<double>(exchanges) / elapsed};
}

/// Rows of the CSV recordings in `dir`: all of them, and those stamped in [fromMs, toMs).
struct Rows {
    uint64_t total = 0;
    uint64_t inWindow = 0;
};

Rows rowsIn(const QString& dir, int64_t fromMs, int64_t toMs)
{
    // ISO times of one form sort as text: "2026-12-17T18:01:42.123Z".
    const QByteArray from = QDateTime::fromMSecsSinceEpoch(fromMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
    const QByteArray to = QDateTime::fromMSecsSinceEpoch(toMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
    Rows rows;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        QFile f(QDir(dir).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = f.readAll();
        qsizetype at = all.indexOf('\n') + 1; // after the header
        while (at > 0 && at < all.size()) {
            const qsizetype end = all.indexOf('\n', at);
            if (end < 0)
                break;
            ++rows.total;
            const QByteArrayView stamp(all.constData() + at, std::min<qsizetype>(from.size(), end - at));
            if (stamp >= QByteArrayView(from) && stamp < QByteArrayView(to))
                ++rows.inWindow;
            at = end + 1;
        }
    }
    return rows;
}

QJsonArray sensorsIn(const QString& statusPath)
{
    QFile f(statusPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("sensors")).toArray();
}

uint64_t sumOf(const QJsonArray& sensors, const QString& key)
{
    uint64_t n = 0;
    for (const QJsonValue& v : sensors)
        n += static_cast<uint64_t>(v.toObject().value(key).toInteger());
    return n;
}

int runningIn(const QJsonArray& sensors)
{
    return static_cast<int>(std::count_if(sensors.begin(), sensors.end(), [](const QJsonValue& v) {
        return v.toObject().value(QStringLiteral("state")).toString() == QStringLiteral("running");
    }));
}

/// The sample numbers the subscriber received, per topic; payloads are let go once tallied.
class Deliveries {
public:
    explicit Deliveries(test::Subscriber& sub)
        : m_sub(sub)
    {
    }
    void tally()
    {
        static const QByteArray key = "{\"seq\":";
        for (const test::Message& m : m_sub.takeMessages()) {
            if (!m.topic.endsWith(QStringLiteral("/measurement")))
                continue;
            std::vector<uint64_t>& seqs = m_seqs[m.topic];
            for (qsizetype at = m.payload.indexOf(key); at >= 0; at = m.payload.indexOf(key, at)) {
                at += key.size();
                uint64_t seq = 0;
                while (at < m.payload.size() && m.payload[at] >= '0' && m.payload[at] <= '9')
                    seq = seq * 10 + static_cast<uint64_t>(m.payload[at++] - '0');
                seqs.push_back(seq);
                ++m_received;
            }
        }
    }
    uint64_t received() const { return m_received; }
    /// Distinct samples (a batch the broker or the agent sent again counts once).
    uint64_t distinct()
    {
        uint64_t n = 0;
        for (auto& [topic, seqs] : m_seqs) {
            std::sort(seqs.begin(), seqs.end());
            seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
            n += seqs.size();
        }
        return n;
    }

private:
    test::Subscriber& m_sub;
    std::map<QString, std::vector<uint64_t>> m_seqs;
    uint64_t m_received = 0;
};

struct Scenario {
    QString title;
    int tcp = 0;
    int tcpRate = 500;
    int pty = 0;
    int ptyRate = 100;
};

/// Runs one scenario and prints its figures; false when it could not be run.
bool run(const Scenario& sc, int seconds, int reportEvery)
{
    std::printf("== %s, CSV recorded, JSON with QoS 1 to Mosquitto, %d s measured\n", qPrintable(sc.title), seconds);
    test::Broker broker;
    if (!broker.start()) {
        std::printf("no broker: %s\n", qPrintable(broker.output()));
        return false;
    }
    test::Subscriber sub;
    if (!sub.start(broker.port(), QStringLiteral("bench/+/measurement"))) {
        std::printf("subscriber could not connect\n");
        return false;
    }
    Deliveries deliveries(sub);
    // One sensor more than the agent gets: the minimal client's.
    test::SimProcess tcpSims, ptySims;
    if (!tcpSims.start({QStringLiteral("--count"), QString::number(sc.tcp + 1), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("1000")},
                       60000)) {
        std::printf("TCP simulators did not start: %s\n", qPrintable(tcpSims.output()));
        return false;
    }
    if (sc.pty > 0 && !ptySims.start({QStringLiteral("--count"), QString::number(sc.pty), QStringLiteral("--pty"),
                                      QStringLiteral("--baud"), QStringLiteral("4"), QStringLiteral("--serial"),
                                      QStringLiteral("2000")},
                                     60000)) {
        std::printf("pseudo-terminal simulators did not start: %s\n", qPrintable(ptySims.output()));
        return false;
    }
    const quint16 clientPort = tcpSims.tcpPorts().value(sc.tcp);

    QTemporaryDir dir;
    const QString rec = dir.filePath(QStringLiteral("rec"));
    QString config = QStringLiteral("[agent]\nname = bench\nstate-dir = %1\n[mqtt]\nurl = mqtt://127.0.0.1:%2/bench\n")
                         .arg(dir.filePath(QStringLiteral("state")))
                         .arg(broker.port());
    for (int i = 0; i < sc.tcp; ++i)
        config += QStringLiteral("[sensor t%1]\ntcp = 127.0.0.1:%2\nrate = %3\nrecord = %4/{name}.csv\nformat = csv\n")
                      .arg(i)
                      .arg(tcpSims.tcpPorts().value(i))
                      .arg(sc.tcpRate)
                      .arg(rec);
    for (int i = 0; i < sc.pty; ++i)
        config +=
            QStringLiteral("[sensor p%1]\ndevice = %2\nbaud = 4\nrate = %3\nrecord = %4/{name}.csv\nformat = csv\n")
                .arg(i)
                .arg(ptySims.ptyPaths().value(i))
                .arg(sc.ptyRate)
                .arg(rec);
    QFile cf(dir.filePath(QStringLiteral("agent.ini")));
    if (!cf.open(QIODevice::WriteOnly) || cf.write(config.toUtf8()) < 0)
        return false;
    cf.close();

    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(test::binPath(QStringLiteral("kvoxdx-agent")), {QStringLiteral("--config"), cf.fileName()});
    if (!agent.waitForStarted(5000)) {
        std::printf("agent did not start\n");
        return false;
    }
    const qint64 pid = agent.processId();
    const QString status = dir.filePath(QStringLiteral("state/status.json"));
    const int sensors = sc.tcp + sc.pty;
    // Every sensor connected and identified (the status file is written every second), then a
    // second more for the pace to settle.
    QDeadlineTimer connected(60000);
    while (!connected.hasExpired() && runningIn(sensorsIn(status)) < sensors) {
        QTest::qWait(200);
        deliveries.tally();
    }
    QTest::qWait(1000);
    deliveries.tally();

    std::vector<ClientRun> client;
    std::atomic<bool> clientStop{false};
    std::thread clientThread([&] {
        while (!clientStop.load()) {
            QElapsedTimer block;
            block.start();
            client.push_back(minimalClient(clientPort, kClientBlockMs));
            while (!clientStop.load() && block.elapsed() < kClientEveryMs)
                ::usleep(20000);
        }
    });
    const double cpu0 = cpuSeconds(pid);
    const int64_t fromMs = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    qint64 nextReport = reportEvery > 0 ? reportEvery * 1000 : -1;
    while (clock.elapsed() < seconds * 1000) {
        QTest::qWait(200);
        deliveries.tally();
        if (nextReport > 0 && clock.elapsed() >= nextReport) {
            nextReport += reportEvery * 1000;
            std::printf("  %4lld s: resident %ld kB, samples %llu, CPU %.2f cores\n",
                        static_cast<long long>(clock.elapsed() / 1000), test::residentKb(pid),
                        static_cast<unsigned long long>(sumOf(sensorsIn(status), QStringLiteral("samples"))),
                        (cpuSeconds(pid) - cpu0) / (static_cast<double>(clock.elapsed()) / 1000.0));
        }
    }
    const double cpu = cpuSeconds(pid) - cpu0;
    clientStop = true;
    clientThread.join();
    if (client.empty())
        client.push_back({}); // shown as failed
    const int64_t toMs = QDateTime::currentMSecsSinceEpoch();
    const double window = static_cast<double>(toMs - fromMs) / 1000.0;
    const long rssKb = test::residentKb(pid);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QElapsedTimer stopClock;
    stopClock.start();
    agent.waitForFinished(20000);
    const qint64 stopMs = stopClock.elapsed();
    const QJsonArray last = sensorsIn(status); // written at the stop
    const uint64_t taken = sumOf(last, QStringLiteral("samples"));
    QDeadlineTimer delivered(10000);
    while (!delivered.hasExpired() && deliveries.received() < taken) {
        QTest::qWait(100);
        deliveries.tally();
    }
    QTest::qWait(300); // a batch sent twice comes late
    deliveries.tally();
    const uint64_t distinct = deliveries.distinct();
    const Rows rows = rowsIn(rec, fromMs, toMs);

    const double asked = static_cast<double>(sc.tcp * sc.tcpRate + sc.pty * sc.ptyRate);
    const double kept = static_cast<double>(rows.inWindow) / window;
    const double perSampleUs = rows.inWindow ? cpu / static_cast<double>(rows.inWindow) * 1e6 : 0.0;
    std::sort(client.begin(), client.end(), [](const ClientRun& a, const ClientRun& b) { return a.cpuUs < b.cpuUs; });
    const bool clientFailed =
        std::any_of(client.begin(), client.end(), [](const ClientRun& r) { return r.cpuUs <= 0; });
    const double clientUs = clientFailed ? 0.0 : client[client.size() / 2].cpuUs;
    std::printf("  rate: asked %.0f/s, kept %.0f/s = %.1f %%            (goal >= %.0f %%)\n", asked, kept,
                100.0 * kept / asked, 100.0 * kKeptGoal);
    std::printf("  recorded / taken: %llu / %llu = %.2f %%               (goal 100 %%)\n",
                static_cast<unsigned long long>(rows.total), static_cast<unsigned long long>(taken),
                percent(rows.total, taken));
    std::printf("  delivered / taken: %llu / %llu = %.2f %% (%llu received twice; %llu in the spool) (goal 100 %%)\n",
                static_cast<unsigned long long>(distinct), static_cast<unsigned long long>(taken),
                percent(distinct, taken), static_cast<unsigned long long>(deliveries.received() - distinct),
                static_cast<unsigned long long>(sumOf(last, QStringLiteral("spool_depth"))));
    std::printf("  agent CPU: %.2f cores, %.1f us per sample\n", cpu / window, perSampleUs);
    std::printf("  minimal client: %.1f us CPU per exchange (median of %zu blocks of 0.1 s while the agent runs, "
                "%.1f to %.1f; %.0f exchanges/s in the median block)\n",
                clientUs, client.size(), client.front().cpuUs, client.back().cpuUs, client[client.size() / 2].rate);
    std::printf("  agent per sample / client per exchange: %.2f          (goal <= %.0f)\n",
                clientUs > 0 ? perSampleUs / clientUs : 0.0, kCpuRatioGoal);
    std::printf("  agent resident memory: %ld kB, %.0f kB per sensor\n", rssKb,
                static_cast<double>(rssKb) / std::max(1, sensors));
    std::printf("  stop (SIGTERM to exit): %lld ms, exit status %d\n", static_cast<long long>(stopMs),
                agent.exitCode());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    const int seconds = envInt("KVOX_AGENT_SECONDS", 20);
    const int reportEvery = envInt("KVOX_AGENT_REPORT_SECONDS", 0);
    std::vector<Scenario> scenarios;
    if (qEnvironmentVariableIsSet("KVOX_AGENT_TCP") || qEnvironmentVariableIsSet("KVOX_AGENT_PTY")) {
        Scenario s;
        s.tcp = envInt("KVOX_AGENT_TCP", 0);
        s.pty = envInt("KVOX_AGENT_PTY", 0);
        s.title = QStringLiteral("%1 sensors (%2 TCP at 500/s, %3 pseudo-terminals at 100/s)")
                      .arg(s.tcp + s.pty)
                      .arg(s.tcp)
                      .arg(s.pty);
        scenarios.push_back(s);
    } else {
        const QString only = qEnvironmentVariable("KVOX_AGENT_SCENARIO");
        if (only.isEmpty() || only == QStringLiteral("a"))
            scenarios.push_back({QStringLiteral("(a) 32 TCP sensors at 500/s"), 32, 500, 0, 100});
        if (only.isEmpty() || only == QStringLiteral("b"))
            scenarios.push_back({QStringLiteral("(b) 128 TCP sensors at 50/s"), 128, 50, 0, 100});
    }
    bool ok = true;
    for (const Scenario& s : scenarios)
        ok = run(s, seconds, reportEvery) && ok;
    return ok ? 0 : 1;
}
