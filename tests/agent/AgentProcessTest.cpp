// kvoxdx-agent end to end, against simulators on TCP loopback and pseudo-terminals and a
// real Mosquitto broker: several sensors recorded and published at once, a sensor killed
// and restarted, a pseudo-terminal coming back under another name, SIGHUP, SIGTERM while
// writing, /metrics parsed by the Prometheus client's own parser; the agent as a Sparkplug B edge
// node (decoded by the tests' own wire-format decoder).

#include "BrokerFixture.h"
#include "FileBytes.h"
#include "SimProcess.h"
#include "SmallDisk.h"
#include "SparkplugDecoder.h"
#include "agent/AgentConfig.h"
#include "mqtt/MqttClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using kvox::test::binPath;
using kvox::test::Broker;
using kvox::test::readAll;
using kvox::test::SimProcess;
using kvox::test::Subscriber;
using kvox::test::writeAll;

namespace {

/// The agent as a child process, with its configuration in a temporary folder.
class Agent {
public:
    // Stdout and stderr share one channel, so output() shows the agent's messages in the order
    // they were written.
    Agent() { m_process.setProcessChannelMode(QProcess::MergedChannels); }
    // A child still running at the end of a test, for instance after a failed assertion, is killed
    // and awaited for up to 5 s. m_process is declared after m_dir, so it is destroyed first and
    // the temporary folder holding the agent's state outlives the process.
    ~Agent()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString dir() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString configPath() const { return path(QStringLiteral("agent.ini")); }

    void configure(const QString& sensors, const QString& extra = {})
    {
        const QString text = QStringLiteral("[agent]\nname = test\nstate-dir = %1\nserial-dir = %2\n%3\n%4")
                                 .arg(path(QStringLiteral("state")), path(QStringLiteral("byid")), extra, sensors);
        // The folder named by serial-dir is created before the agent starts. The PTY test puts its
        // device links there.
        QDir().mkpath(path(QStringLiteral("byid")));
        ASSERT_TRUE(writeAll(configPath(), text.toUtf8()));
    }
    // Returns once the process has started, not once the agent is ready; callers wait on its
    // output, status or files.
    bool start(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(env);
        m_process.start(binPath(QStringLiteral("kvoxdx-agent")), {QStringLiteral("--config"), configPath()});
        return m_process.waitForStarted(5000);
    }
    // Sends a raw signal to the child's pid. SIGHUP, SIGKILL and SIGTERM all go this way.
    void signal(int sig) { ::kill(static_cast<pid_t>(m_process.processId()), sig); }
    /// SIGTERM; the exit code, or -1 when it did not end within `ms`.
    int terminate(int ms, qint64* tookMs = nullptr)
    {
        // Returns the exit code after a normal exit, -2 when the agent ended by a signal, and -1
        // when it was still running after `ms`. `tookMs` is set only when it finished.
        QElapsedTimer t;
        t.start();
        signal(SIGTERM);
        if (!m_process.waitForFinished(ms))
            return -1;
        if (tookMs)
            *tookMs = t.elapsed();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    // QProcess::readAll consumes what it returns, so the text is accumulated and each call returns
    // everything the agent has printed since it started.
    QString output()
    {
        m_output += QString::fromLocal8Bit(m_process.readAll());
        return m_output;
    }
    // A missing or unparsable status file gives an empty object, so polls on its values simply
    // fail until the agent has written it.
    QJsonObject status() const
    {
        return QJsonDocument::fromJson(readAll(path(QStringLiteral("state/status.json")))).object();
    }
    // Returns an empty object when no sensor has that name. The SIGHUP test uses this to see that
    // a removed sensor is gone.
    QJsonObject sensor(const QString& name) const
    {
        for (const QJsonValue& v : status().value(QStringLiteral("sensors")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() == name)
                return v.toObject();
        return {};
    }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_output;
};

// `done` is checked before the deadline, so a condition that is already true returns at once, even
// with `ms` 0. Between checks, qWait(50) runs the event loop, which this process's subscriber and
// sockets need in order to take their input.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

/// The data lines of every file in `dir` whose name starts with `prefix`, in name order.
QList<QByteArray> csvRows(const QString& dir, const QString& prefix)
{
    // Files are split at '\n' only, so each row keeps the '\r' of its CR LF ending, which the
    // tests check. The first line of each file is dropped as the header, and so are empty lines.
    // When a prefix matches several files, their rows are joined in file-name order.
    QList<QByteArray> rows;
    for (const QString& name : QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::Files, QDir::Name)) {
        QList<QByteArray> lines = readAll(QDir(dir).filePath(name)).split('\n');
        if (!lines.isEmpty())
            lines.removeFirst(); // header
        for (const QByteArray& l : lines)
            if (!l.isEmpty())
                rows << l;
    }
    return rows;
}

// Only trailing empty lines are dropped, so a final newline leaves no empty last entry; empty
// lines in between are kept.
QList<QByteArray> lines(const QByteArray& bytes)
{
    QList<QByteArray> out = bytes.split('\n');
    while (!out.isEmpty() && out.back().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

TEST(AgentProcess, CheckConfigNamesTheLineAndExitsOne)
{
    Agent agent;
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:1\nrate = fast\n"));
    QProcess p;
    p.start(binPath(QStringLiteral("kvoxdx-agent")),
            {QStringLiteral("--config"), agent.configPath(), QStringLiteral("--check-config")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.contains(agent.configPath() + QStringLiteral(":8: rate must be"))) << err.toStdString();

    // p is reused for the second run; the earlier waitForFinished ensures the first run has ended
    // before start() is called again.
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:1\nrate = 5\n"));
    p.start(binPath(QStringLiteral("kvoxdx-agent")),
            {QStringLiteral("--config"), agent.configPath(), QStringLiteral("--check-config")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().contains("configuration good, 1 sensors"));
}

// --help-config must print exactly configKeyList(), the same text the README test compares, and
// --help must contain configKeySummary() whole.
TEST(AgentProcess, HelpConfigPrintsTheKeyListAndHelpNamesEveryKey)
{
    QProcess p;
    p.start(binPath(QStringLiteral("kvoxdx-agent")), {QStringLiteral("--help-config")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).toStdString(), kvox::agent::configKeyList().toStdString());
    p.start(binPath(QStringLiteral("kvoxdx-agent")), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(help.contains(QStringLiteral("--help-config"))) << help.toStdString();
    EXPECT_TRUE(help.contains(kvox::agent::configKeySummary())) << help.toStdString();
}

// Three simulators: one on TCP with serial 101, one on a pseudo-terminal with 102, and one on TCP
// with 103 that sends trigger frames every 0.05. Port 0 lets each simulator pick a free port, read
// back through tcpPort(). Measurement topics are "<prefix>/<serial>/measurement", the prefix being
// the url's path "plant".
TEST(AgentProcess, ThreeSensorsRecordedAndPublishedThenStoppedCleanly)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    SimProcess tcpSim, ptySim, trigSim;
    ASSERT_TRUE(tcpSim.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("101")}));
    ASSERT_TRUE(ptySim.start({QStringLiteral("--pty"), QStringLiteral("--serial"), QStringLiteral("102")}));
    ASSERT_TRUE(trigSim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"),
                               QStringLiteral("103"), QStringLiteral("--trigger-every"), QStringLiteral("0.05")}));
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("plant/#")));

    Agent agent;
    const QString rec = agent.path(QStringLiteral("rec"));
    // Three patterns: the TCP sensor writes CSV named by name and serial ("tcp-101..."), the PTY
    // sensor writes .dat named by name and date fields, and the triggered sensor writes CSV named
    // by its name alone.
    agent.configure(
        QStringLiteral("[mqtt]\nurl = mqtt://127.0.0.1:%1/plant\n"
                       "[sensor tcp]\ntcp = 127.0.0.1:%2\nrate = 50\nrecord = %3/{name}-{serial}.csv\nformat = csv\n"
                       "[sensor pty]\ndevice = %4\nrate = 20\nrecord = %3/{name}-%Y%m%d.dat\n"
                       "[sensor trig]\ntcp = 127.0.0.1:%5\nmode = triggered\nrecord = %3/{name}.csv\nformat = csv\n")
            .arg(broker.port())
            .arg(tcpSim.tcpPort())
            .arg(rec, ptySim.ptyPath())
            .arg(trigSim.tcpPort()));
    ASSERT_TRUE(agent.start());
    // Three measurement messages from each sensor show that all three are being recorded and
    // published at the same time.
    ASSERT_TRUE(waitUntil(
        [&] {
            return sub.messagesOn(QStringLiteral("plant/101/measurement")).size() >= 3 &&
                   sub.messagesOn(QStringLiteral("plant/102/measurement")).size() >= 3 &&
                   sub.messagesOn(QStringLiteral("plant/103/measurement")).size() >= 3;
        },
        20000))
        << agent.output().toStdString();
    // The triggered sensor must also report the state "running" in status.json.
    EXPECT_TRUE(waitUntil(
        [&] {
            return agent.sensor(QStringLiteral("trig")).value(QStringLiteral("state")) == QStringLiteral("running");
        },
        12000));
    qint64 took = 0;
    // SIGTERM must end the agent with code 0 in under 5 s while it is still recording and
    // publishing.
    EXPECT_EQ(agent.terminate(5000, &took), 0) << agent.output().toStdString();
    EXPECT_LT(took, 5000);

    // Every file complete: a header, whole rows, each ending in CR LF.
    const QList<QByteArray> tcpRows = csvRows(rec, QStringLiteral("tcp-101"));
    ASSERT_GE(tcpRows.size(), 5);
    uint64_t seq = 0;
    // The TCP sensor's rows must carry 1, 2, 3 … in the second CSV field, each row ending in '\r'.
    // `seq` ends as the last number recorded.
    for (const QByteArray& r : tcpRows) {
        ASSERT_TRUE(r.endsWith('\r')) << r.toStdString();
        const uint64_t s = r.split(',').value(1).toULongLong();
        EXPECT_EQ(s, seq + 1); // numbered from 1 without a hole
        seq = s;
    }
    EXPECT_FALSE(csvRows(rec, QStringLiteral("trig")).isEmpty());
    // Exactly one .dat file must exist for the PTY sensor.
    const QStringList dat = QDir(rec).entryList({QStringLiteral("pty-*.dat")}, QDir::Files);
    ASSERT_EQ(dat.size(), 1);
    const QList<QByteArray> datLines = lines(readAll(QDir(rec).filePath(dat[0])));
    ASSERT_GT(datLines.size(), 8);
    // The third line of the .dat header gives the sample spacing: 1 / 20 Hz = 0.05 s.
    EXPECT_EQ(datLines[2], QByteArray("Time-Increment[s]:\t0.05\r"));
    EXPECT_TRUE(datLines.back().endsWith('\r'));

    // Every recorded sample of the TCP sensor reached the broker, in order, none twice.
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<kvox::test::Message>&) {
            // Sums the "count" of every message until at least `seq` samples have arrived, that is
            // every recorded sample. After that, the samples' "seq" values must run 1, 2, … across
            // messages with no gap and no repeat.
            uint64_t n = 0;
            for (const auto& m : sub.messagesOn(QStringLiteral("plant/101/measurement")))
                n += static_cast<uint64_t>(
                    QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("count")).toInteger());
            return n >= seq;
        },
        5000));
    uint64_t expect = 1;
    for (const auto& m : sub.messagesOn(QStringLiteral("plant/101/measurement")))
        for (const QJsonValue& v :
             QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("samples")).toArray())
            EXPECT_EQ(static_cast<uint64_t>(v.toObject().value(QStringLiteral("seq")).toInteger()), expect++);
    // The total received equals the last number recorded: the broker got no more and no fewer
    // samples than the file holds.
    EXPECT_EQ(expect - 1, seq);

    // "offline" for the sensors and the agent.
    EXPECT_TRUE(sub.waitFor(
        [](const std::vector<kvox::test::Message>& all) {
            // At the stop, the sensor's status topic gets the plain payload "offline", while the
            // agent's own status is JSON carrying "state":"offline".
            bool sensor = false;
            bool agentOff = false;
            for (const auto& m : all) {
                sensor = sensor || (m.topic == QStringLiteral("plant/101/status") && m.payload == "offline");
                agentOff = agentOff || (m.topic == QStringLiteral("plant/agent/test/status") &&
                                        m.payload.contains("\"state\":\"offline\""));
            }
            return sensor && agentOff;
        },
        5000));
}

TEST(AgentProcess, KilledSensorComesBackWithAGapEventAndTheOtherGoesOn)
{
    SimProcess steady, flaky;
    ASSERT_TRUE(steady.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("201")}));
    ASSERT_TRUE(flaky.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("202")}));
    // The port is kept so that the replacement simulator listens where the agent's configuration
    // points.
    const quint16 flakyPort = flaky.tcpPort();
    Agent agent;
    const QString rec = agent.path(QStringLiteral("rec"));
    agent.configure(
        QStringLiteral("[sensor steady]\ntcp = 127.0.0.1:%1\nrate = 20\nrecord = %3/{name}.csv\nformat = csv\n"
                       "[sensor flaky]\ntcp = 127.0.0.1:%2\nrate = 20\nrecord = %3/{name}.csv\nformat = csv\n")
            .arg(steady.tcpPort())
            .arg(flakyPort)
            .arg(rec));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil([&] { return csvRows(rec, QStringLiteral("flaky")).size() >= 5; }, 15000))
        << agent.output().toStdString();
    // kill() ends the simulator abruptly and so closes the agent's connection to it.
    flaky.process().kill();
    flaky.process().waitForFinished(3000);
    const qsizetype steadyAtKill = csvRows(rec, QStringLiteral("steady")).size();
    // After the loss, the sensor's state becomes "waiting".
    EXPECT_TRUE(waitUntil(
        [&] {
            return agent.sensor(QStringLiteral("flaky")).value(QStringLiteral("state")) == QStringLiteral("waiting");
        },
        5000));
    // The other sensor goes on meanwhile (20 Hz: 25 rows in about 1.3 s).
    EXPECT_TRUE(waitUntil([&] { return csvRows(rec, QStringLiteral("steady")).size() > steadyAtKill + 25; }, 15000));
    const qsizetype flakyBefore = csvRows(rec, QStringLiteral("flaky")).size();
    SimProcess again;
    // Same port and the same serial 202, so the agent meets the same sensor again.
    ASSERT_TRUE(again.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(flakyPort),
                             QStringLiteral("--serial"), QStringLiteral("202")}));
    // Back off 1 s, 2 s, 4 s at most by now: rows again within 10 s.
    ASSERT_TRUE(waitUntil([&] { return csvRows(rec, QStringLiteral("flaky")).size() > flakyBefore + 3; }, 15000))
        << agent.output().toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);

    // The per-sensor event logs hold tab-separated fields. Flaky's log must show the loss and a
    // "reconnect" gap; steady's log must show no reconnect.
    const QByteArray events = readAll(agent.path(QStringLiteral("state/events-flaky.log")));
    EXPECT_TRUE(events.contains("\tsensor-lost\t")) << events.toStdString();
    EXPECT_TRUE(events.contains("\tgap\treconnect from ")) << events.toStdString();
    EXPECT_FALSE(readAll(agent.path(QStringLiteral("state/events-steady.log"))).contains("reconnect"));
    // The sequence numbers go on across the loss: the gap is in time, not in numbering.
    const QList<QByteArray> rows = csvRows(rec, QStringLiteral("flaky"));
    // The replacement simulator starts afresh, yet the rows go on 1, 2, 3 … without restarting, so
    // the numbering is kept by the agent across the reconnection.
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].split(',').value(1).toLongLong(), i + 1);
}

// The configuration names a link in the serial-dir folder, not the pseudo-terminal itself. Once
// the first simulator is stopped and its link removed, a second one with the same serial 301
// appears under another link in that folder, and the agent must find it there.
TEST(AgentProcess, PseudoTerminalBackUnderAnotherNameIsFoundBySerialNumber)
{
    Agent agent;
    SimProcess first;
    ASSERT_TRUE(first.start({QStringLiteral("--pty"), QStringLiteral("--serial"), QStringLiteral("301")}));
    const QString link = agent.path(QStringLiteral("byid/usb-sensor-a"));
    QDir().mkpath(agent.path(QStringLiteral("byid")));
    // QFile::link makes a symbolic link on Unix, used here as a by-id device name.
    ASSERT_TRUE(QFile::link(first.ptyPath(), link));
    const QString rec = agent.path(QStringLiteral("rec"));
    agent.configure(
        QStringLiteral("[sensor a]\ndevice = %1\nrate = 20\nrecord = %2/{name}-{serial}.csv\nformat = csv\n")
            .arg(link, rec));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil([&] { return csvRows(rec, QStringLiteral("a-301")).size() >= 5; }, 15000))
        << agent.output().toStdString();
    // Unplugged: the device name goes away; plugged in again it comes back as another one.
    first.stop();
    QFile::remove(link);
    SimProcess second;
    ASSERT_TRUE(second.start({QStringLiteral("--pty"), QStringLiteral("--serial"), QStringLiteral("301")}));
    ASSERT_TRUE(QFile::link(second.ptyPath(), agent.path(QStringLiteral("byid/usb-sensor-a-renamed"))));
    // Rows from the second simulator go on in the same "a-301" file, because the serial is
    // unchanged.
    const qsizetype before = csvRows(rec, QStringLiteral("a-301")).size();
    ASSERT_TRUE(waitUntil([&] { return csvRows(rec, QStringLiteral("a-301")).size() > before + 3; }, 20000))
        << agent.output().toStdString();
    // The status must name the new link as the sensor's endpoint.
    EXPECT_TRUE(waitUntil(
        [&] {
            return agent.sensor(QStringLiteral("a"))
                .value(QStringLiteral("endpoint"))
                .toString()
                .endsWith(QStringLiteral("usb-sensor-a-renamed"));
        },
        3000))
        << readAll(agent.path(QStringLiteral("state/status.json"))).toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
    EXPECT_TRUE(readAll(agent.path(QStringLiteral("state/events-a.log"))).contains("\tgap\treconnect"));
}

// One simulator process serves three sensors on three ports. The simulator's main adds i to the
// serial, so they are 400, 401 and 402.
TEST(AgentProcess, SighupAddsAndRemovesSensorsAndLeavesTheOthers)
{
    SimProcess sims;
    ASSERT_TRUE(sims.start({QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--tcp"),
                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("400")}));
    ASSERT_EQ(sims.tcpPorts().size(), 3);
    Agent agent;
    const QString rec = agent.path(QStringLiteral("rec"));
    // Builds the section of one sensor for simulator i; all sensors record into `rec`.
    auto section = [&](const char* name, int i) {
        return QStringLiteral("[sensor %1]\ntcp = 127.0.0.1:%2\nrate = 20\nrecord = %3/{name}.csv\nformat = csv\n")
            .arg(QLatin1String(name))
            .arg(sims.tcpPorts()[i])
            .arg(rec);
    };
    agent.configure(section("a", 0) + section("b", 1));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil(
        [&] { return agent.sensor(QStringLiteral("b")).value(QStringLiteral("samples")).toInt() > 3; }, 15000));
    // The file is rewritten with b removed and c added, and SIGHUP makes the running agent read it
    // again.
    agent.configure(section("a", 0) + section("c", 2));
    agent.signal(SIGHUP);
    ASSERT_TRUE(waitUntil(
        [&] { return agent.sensor(QStringLiteral("c")).value(QStringLiteral("samples")).toInt() > 3; }, 15000))
        << agent.output().toStdString();
    // b no longer appears in status.json, and the agent prints the change as "-b +c".
    EXPECT_TRUE(agent.sensor(QStringLiteral("b")).isEmpty());
    EXPECT_TRUE(agent.output().contains(QStringLiteral("configuration reread: -b +c"))) << agent.output().toStdString();
    // Sensor a ran on: one connection, no gap, its numbering unbroken.
    EXPECT_EQ(agent.sensor(QStringLiteral("a")).value(QStringLiteral("reconnects")).toInt(), 0);
    // Sensor a kept its connection: either no event log was written for it, or its log holds no
    // gap.
    EXPECT_FALSE(QFile::exists(agent.path(QStringLiteral("state/events-a.log"))) &&
                 readAll(agent.path(QStringLiteral("state/events-a.log"))).contains("gap"));
    // A file with a fault changes nothing.
    ASSERT_TRUE(writeAll(agent.configPath(), "[sensor a]\nrate = 1\n"));
    // The new file's sensor has no endpoint. On SIGHUP the agent must print "not reread", keep
    // running, and still exit 0 below.
    agent.signal(SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return agent.output().contains(QStringLiteral("not reread")); }, 5000));
    EXPECT_EQ(agent.terminate(5000), 0);
}

namespace {

/// The whole answer (head and body) of an HTTP/1.0 GET; empty when nothing listens.
QByteArray httpGet(quint16 port, const char* path, int ms = 2000)
{
    // HTTP/1.0 asks the server to close after answering, so reading until no data arrives for `ms`
    // collects the whole answer. A failed connect gives an empty array, which the SIGHUP test uses
    // to see that a port is no longer served.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(ms))
        return QByteArray();
    s.write(QByteArray("GET ") + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray all;
    while (s.waitForReadyRead(ms))
        all += s.readAll();
    return all;
}

} // namespace

// The configuration text reads `[sensor "x\y]`, so this sensor's name holds a double quote and a
// backslash. Both must be escaped in the metrics' label values for the Python parser below to read
// the text at all.
TEST(AgentProcess, MetricsParseAsPrometheusTextAndStatusIsJson)
{
    SimProcess sims;
    ASSERT_TRUE(sims.start(
        {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    const quint16 httpPort = kvox::test::freePort();
    Agent agent;
    agent.configure(QStringLiteral("[sensor \"x\\y]\ntcp = 127.0.0.1:%1\nrate = 20\n[sensor b]\ntcp = 127.0.0.1:%2\n")
                        .arg(sims.tcpPorts()[0])
                        .arg(sims.tcpPorts()[1]),
                    QStringLiteral("http = %1\n").arg(httpPort));
    ASSERT_TRUE(agent.start());
    auto get = [&](const char* path) { return httpGet(httpPort, path); };
    // The first wait is for b's counter to appear at all; the second waits for more than two
    // samples, so the values read come from a running sensor.
    ASSERT_TRUE(waitUntil([&] { return get("/metrics").contains("kvoxdx_agent_samples_total{sensor=\"b\""); }, 15000))
        << agent.output().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return agent.sensor(QStringLiteral("b")).value(QStringLiteral("samples")).toInt() > 2; }, 10000));
    const QByteArray response = get("/metrics");
    // The body begins after the blank line that ends the head; + 4 skips the "\r\n\r\n".
    const QByteArray body = response.mid(response.indexOf("\r\n\r\n") + 4);
    // "version=0.0.4" is the content type of the Prometheus text format.
    EXPECT_TRUE(response.contains("text/plain; version=0.0.4"));
    QProcess py;
    // The script prints one line per sample: family type, sample name, labels as sorted "k=v"
    // joined by commas, and value. A series without labels leaves an empty field between two
    // spaces.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys\nfrom prometheus_client.parser import text_string_to_metric_families as f\n"
                             "for fam in f(sys.stdin.read()):\n"
                             "  for s in fam.samples:\n"
                             "    labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
                             "    print(fam.type, s.name, labels, s.value)\n")});
    ASSERT_TRUE(py.waitForStarted(5000));
    py.write(body);
    py.closeWriteChannel();
    ASSERT_TRUE(py.waitForFinished(10000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString() << body.toStdString();
    const QByteArray parsed = py.readAllStandardOutput();
    EXPECT_TRUE(parsed.contains("counter kvoxdx_agent_samples_total sensor=b ")) << parsed.toStdString();
    // The parser gives back the name with its quote and backslash, so both were escaped in the
    // exposition.
    EXPECT_TRUE(parsed.contains("counter kvoxdx_agent_samples_total sensor=\"x\\y ")) << parsed.toStdString();
    // kvoxdx_agent_up is 1 for a connected sensor.
    EXPECT_TRUE(parsed.contains("gauge kvoxdx_agent_up sensor=b 1.0")) << parsed.toStdString();
    // What the sensor is: one info series per sensor, not a label on every series.
    const QByteArray info = "gauge kvoxdx_agent_sensor_info firmware=";
    int infos = 0;
    for (const QByteArray& line : lines(parsed)) {
        const QList<QByteArray> f = line.split(' ');
        ASSERT_GE(f.size(), 4) << line.toStdString();
        // f[2] is the label field. No series other than sensor_info may carry a serial label, so a
        // sensor's identity is kept in a single info series.
        EXPECT_FALSE(f[2].contains("serial=") && !line.startsWith(info)) << line.toStdString();
        // No sample name may contain "samples_per_second".
        EXPECT_FALSE(f[1].contains("samples_per_second")) << line.toStdString();
        // Labels are printed sorted, so the info line starts with firmware, and ",sensor=b," shows
        // that a label (serial) follows sensor. For b's line: model must not be empty; firmware
        // must not be empty, that is not followed at once by a comma; serial must not be empty,
        // that is not followed at once by the value's space. The value must be 1.0.
        if (line.startsWith(info) && line.contains(",sensor=b,")) {
            ++infos;
            EXPECT_FALSE(line.contains(",model=,")) << line.toStdString();
            EXPECT_FALSE(line.startsWith(info + ',')) << line.toStdString();
            EXPECT_FALSE(line.contains(",serial= ")) << line.toStdString();
            EXPECT_TRUE(line.endsWith(" 1.0")) << line.toStdString();
        }
        if (line.startsWith("gauge kvoxdx_agent_last_sample_timestamp_seconds sensor=b ")) {
            // f[3] is the value. Above 1.7e9 means a current time in seconds since the epoch, not
            // zero.
            EXPECT_GT(f[3].toDouble(), 1.7e9) << line.toStdString();
        }
    }
    // Exactly one info series exists for b.
    EXPECT_EQ(infos, 1) << parsed.toStdString();
    EXPECT_TRUE(parsed.contains("gauge kvoxdx_agent_last_sample_timestamp_seconds sensor=b ")) << parsed.toStdString();
    // build_info carries the agent's version as a label, with the value 1.
    EXPECT_TRUE(parsed.contains("gauge kvoxdx_agent_build_info version=" KVOX_VERSION " 1.0")) << parsed.toStdString();
    // The two spaces are the empty label field of these unlabelled process series.
    for (const char* series : {"counter process_cpu_seconds_total  ", "gauge process_resident_memory_bytes  ",
                               "gauge process_open_fds  ", "gauge process_max_fds  ",
                               "gauge process_start_time_seconds  "})
        EXPECT_TRUE(parsed.contains(series)) << series << "\n" << parsed.toStdString();

    // /status answers with JSON holding the agent's name and one entry per sensor.
    const QByteArray st = get("/status");
    const QJsonObject status = QJsonDocument::fromJson(st.mid(st.indexOf("\r\n\r\n") + 4)).object();
    EXPECT_EQ(status.value(QStringLiteral("agent")).toString(), QStringLiteral("test"));
    EXPECT_EQ(status.value(QStringLiteral("sensors")).toArray().size(), 2);

    // --status, run as a separate process with the same configuration, must report the running
    // agent by its name.
    QProcess person;
    person.start(binPath(QStringLiteral("kvoxdx-agent")),
                 {QStringLiteral("--config"), agent.configPath(), QStringLiteral("--status")});
    ASSERT_TRUE(person.waitForFinished(10000));
    EXPECT_EQ(person.exitCode(), 0);
    EXPECT_TRUE(person.readAllStandardOutput().contains("agent test: running"));
    EXPECT_EQ(agent.terminate(5000), 0);
}

namespace {

/// The agent's resident size in bytes (VmRSS), 0 when it cannot be read.
qint64 residentBytes(qint64 pid)
{
    // VmRSS is given in kB, so the first number after the six-character key is multiplied by 1024.
    // The result is 0 when the file or the line is missing, for example after the process has
    // ended.
    for (const QByteArray& line : readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

} // namespace

TEST(AgentProcess, AHugeRequestHeadIsRefusedWithoutGrowingTheAgent)
{
    // The wait for the sensor's series lets memory be measured with the agent in its running
    // state; `before` must be positive, so /proc was readable.
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    const quint16 httpPort = kvox::test::freePort();
    Agent agent;
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:%1\nrate = 20\n").arg(sim.tcpPort()),
                    QStringLiteral("http = %1\n").arg(httpPort));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil([&] { return httpGet(httpPort, "/metrics").contains("kvoxdx_agent_up{sensor=\"a\""); },
                          15000))
        << agent.output().toStdString();
    const qint64 pid = agent.process().processId();
    const qint64 before = residentBytes(pid);
    ASSERT_GT(before, 0);

    // 100 MB of one header line, sent as fast as the agent takes it; the answer may come
    // (and the connection close) long before the end.
    constexpr qint64 kHeaderBytes = 100LL << 20;
    // 100 MiB = 104,857,600 bytes in 64 KiB chunks is at most 1,600 writes.
    const QByteArray chunk(64 * 1024, 'a');
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, httpPort);
    ASSERT_TRUE(s.waitForConnected(5000));
    // The header line is started but never ended, so the agent can never finish reading the head.
    s.write("GET /metrics HTTP/1.1\r\nHost: localhost\r\nX-Fill: ");
    QByteArray reply;
    qint64 sent = 0;
    QDeadlineTimer deadline(120000);
    // Sending stops at 100 MiB, when the agent closes the connection, after 2 minutes, or as soon
    // as any answer bytes have arrived.
    while (sent < kHeaderBytes && s.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        s.write(chunk);
        // Waiting up to 1 s for each chunk to be written keeps this side from piling up unsent
        // data; `sent` counts the chunk either way.
        s.waitForBytesWritten(1000);
        sent += chunk.size();
        reply += s.readAll();
        if (!reply.isEmpty())
            break;
    }
    // The rest of the answer is read until the agent closes or 5 s pass without data.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(5000))
        reply += s.readAll();
    reply += s.readAll();
    const qint64 after = residentBytes(pid);
    // 431 is "Request Header Fields Too Large"; the 413 below is "Payload Too Large".
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 431 ")) << "after " << sent << " bytes: " << reply.left(200).toStdString();
    // The agent's resident size may grow by less than 16 MiB, so it cannot have kept the 100 MiB
    // header.
    EXPECT_LT(after - before, 16LL << 20) << "resident " << before << " -> " << after << " bytes";
    // A body is not taken either; the endpoint goes on serving.
    QTcpSocket b;
    b.connectToHost(QHostAddress::LocalHost, httpPort);
    ASSERT_TRUE(b.waitForConnected(5000));
    // A 300,000,000-byte body is declared but none is sent, so the 413 must come from the header
    // alone.
    b.write("GET /metrics HTTP/1.1\r\nContent-Length: 300000000\r\n\r\n");
    QByteArray bodyReply;
    while (b.waitForReadyRead(5000))
        bodyReply += b.readAll();
    EXPECT_TRUE(bodyReply.startsWith("HTTP/1.1 413 ")) << bodyReply.left(200).toStdString();
    // A normal request afterwards still gets 200.
    EXPECT_TRUE(httpGet(httpPort, "/metrics").startsWith("HTTP/1.1 200 "));
    EXPECT_EQ(agent.terminate(5000), 0);
}

// The agent is held to 1,024 descriptors while 1,100 idle HTTP connections are opened, more than
// it can hold. The sensor must still be lost, reconnected and recorded without a hole, and
// /metrics must still answer. Idle clients therefore must not take the descriptors the sensor and
// new requests need.
TEST(AgentProcess, IdleHttpConnectionsBeyondTheDescriptorLimitTakeNothingFromTheSensor)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"),
                           QStringLiteral("301")}));
    const quint16 sensorPort = sim.tcpPort();
    const quint16 httpPort = kvox::test::freePort();
    Agent agent;
    const QString rec = agent.path(QStringLiteral("rec"));
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:%1\nrate = 50\nrecord = %2/{name}.csv\nformat = csv\n")
                        .arg(sensorPort)
                        .arg(rec),
                    QStringLiteral("http = %1\n").arg(httpPort));
    ASSERT_TRUE(agent.start());
    // 1,024 descriptors, soft and hard: the agent cannot raise its limit.
    const rlimit limit{1024, 1024};
    // prlimit changes the running agent's limit from outside. With soft and hard both 1024, the
    // agent cannot raise it again.
    ASSERT_EQ(::prlimit(static_cast<pid_t>(agent.process().processId()), RLIMIT_NOFILE, &limit, nullptr), 0);
    // Twenty rows at 50 Hz are recorded before the flood starts.
    ASSERT_TRUE(waitUntil([&] { return csvRows(rec, QStringLiteral("a")).size() >= 20; }, 15000))
        << agent.output().toStdString();

    // This process needs room for its own 1,100 connections.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    // This process raises its own soft limit to the hard one when it is below 2048. The test goes
    // on only with at least 2048, enough for 1,100 sockets plus everything else it holds.
    if (own.rlim_cur < 2048 && own.rlim_max >= 2048) {
        own.rlim_cur = own.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &own);
    }
    ASSERT_GE(::getrlimit(RLIMIT_NOFILE, &own) == 0 ? own.rlim_cur : 0, rlim_t{2048});
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // processEvents after every 100 attempts lets the connections progress while more are started.
    for (int i = 0; i < 1100; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, httpPort);
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    // Every connection attempt has ended: made (and held or closed by the agent) or refused.
    ASSERT_TRUE(waitUntil(
        [&] {
            // A socket that is still connecting or looking up the host has not finished its
            // attempt; every other state means the attempt was accepted, closed or refused.
            return std::all_of(idle.begin(), idle.end(), [](const auto& s) {
                return s->state() != QAbstractSocket::ConnectingState && s->state() != QAbstractSocket::HostLookupState;
            });
        },
        30000));

    // The sensor goes away and comes back while the connections are held.
    sim.process().kill();
    // The simulator is killed and the sensor must go to "waiting".
    sim.process().waitForFinished(3000);
    ASSERT_TRUE(waitUntil(
        [&] { return agent.sensor(QStringLiteral("a")).value(QStringLiteral("state")) == QStringLiteral("waiting"); },
        10000));
    const qsizetype rowsBefore = csvRows(rec, QStringLiteral("a")).size();
    SimProcess again;
    // Same port and serial 301, so the agent reconnects to the same sensor.
    ASSERT_TRUE(again.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sensorPort),
                             QStringLiteral("--serial"), QStringLiteral("301")}));
    // 50 more rows at 50 Hz is about a second of recording after the reconnect.
    EXPECT_TRUE(waitUntil([&] { return csvRows(rec, QStringLiteral("a")).size() > rowsBefore + 50; }, 20000))
        << agent.output().toStdString() << readAll(agent.path(QStringLiteral("state/events-a.log"))).toStdString();
    // /metrics answers while the idle connections are still open.
    const QByteArray metrics = httpGet(httpPort, "/metrics", 5000);
    EXPECT_TRUE(metrics.startsWith("HTTP/1.1 200 ")) << metrics.left(200).toStdString();
    // No row of sensor a may be counted as lost.
    EXPECT_TRUE(metrics.contains("kvoxdx_agent_rows_lost_total{sensor=\"a\"} 0")) << metrics.toStdString();
    const QByteArray events = readAll(agent.path(QStringLiteral("state/events-a.log")));
    EXPECT_TRUE(events.contains("\tgap\treconnect from ")) << events.toStdString();
    // The agent must never have printed "Too many open files", the text of EMFILE.
    EXPECT_FALSE(agent.output().contains(QStringLiteral("Too many open files"))) << agent.output().toStdString();
    // The idle connections are closed before the agent is stopped.
    idle.clear();
    EXPECT_EQ(agent.terminate(5000), 0);
    // Nothing lost: every number once, in order.
    const QList<QByteArray> rows = csvRows(rec, QStringLiteral("a"));
    // Rows run 1, 2, 3 … across the reconnection.
    for (qsizetype i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].split(',').value(1).toLongLong(), i + 1) << "row " << i;
}

// Limits of -2 to -1 are met by no simulated value, so every sample from the first on lies outside
// them. That is one excursion that never ends, and it must raise exactly one alarm, not one per
// sample.
TEST(AgentProcess, ASampleOutsideTheLimitsRaisesTheQualityAlarmOncePerExcursion)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    const quint16 httpPort = kvox::test::freePort();
    Agent agent;
    // Limits no simulated diameter meets: every sample lies outside, one excursion.
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:%1\nrate = 50\nlimits = -2,-1\n").arg(sim.tcpPort()),
                    QStringLiteral("http = %1\n").arg(httpPort));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil(
        [&] { return agent.sensor(QStringLiteral("a")).value(QStringLiteral("samples")).toInt() > 30; }, 15000))
        << agent.output().toStdString();
    // The alarm event names rule 0, both limits, and sample 1, the first sample.
    const QByteArray events = readAll(agent.path(QStringLiteral("state/events-a.log")));
    EXPECT_EQ(events.count("\tquality-alarm\trule=0 value="), 1) << events.toStdString();
    EXPECT_TRUE(events.contains(" lsl=-2 usl=-1 sample=1 ")) << events.toStdString();
    // The status count, the metrics counter and the printed message must all agree on one alarm.
    EXPECT_EQ(agent.sensor(QStringLiteral("a")).value(QStringLiteral("quality_alarms")).toInt(), 1);
    EXPECT_TRUE(httpGet(httpPort, "/metrics").contains("kvoxdx_agent_quality_alarms_total{sensor=\"a\"} 1\n"));
    EXPECT_TRUE(agent.output().contains(
        QStringLiteral("sensor a: Quality alarm: outside the tolerance limits, value ")))
        << agent.output().toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
}

// The sensor points at a free port where nothing listens, so only the broker connection is
// exercised. kvoxdx_agent_broker_up must be 1 while connected and 0 once the broker stops; the
// newlines around it require an unlabelled series with exactly that value.
TEST(AgentProcess, BrokerUpFollowsTheAgentsConnection)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const quint16 httpPort = kvox::test::freePort();
    Agent agent;
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:%1\n").arg(kvox::test::freePort()),
                    QStringLiteral("http = %1\n[mqtt]\nurl = mqtt://127.0.0.1:%2/plant\n").arg(httpPort).arg(broker.port()));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil([&] { return httpGet(httpPort, "/metrics").contains("\nkvoxdx_agent_broker_up 1\n"); }, 15000))
        << agent.output().toStdString();
    broker.stop();
    EXPECT_TRUE(waitUntil([&] { return httpGet(httpPort, "/metrics").contains("\nkvoxdx_agent_broker_up 0\n"); }, 15000))
        << httpGet(httpPort, "/metrics").toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
}

TEST(AgentProcess, SighupMovesOrEndsTheHttpEndpoint)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    const QString sensor = QStringLiteral("[sensor a]\ntcp = 127.0.0.1:%1\nrate = 20\n").arg(sim.tcpPort());
    const quint16 first = kvox::test::freePort();
    Agent agent;
    agent.configure(sensor, QStringLiteral("http = %1\n").arg(first));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil([&] { return httpGet(first, "/metrics").startsWith("HTTP/1.1 200 "); }, 15000))
        << agent.output().toStdString();
    // The loopback address raises no such warning.
    EXPECT_FALSE(agent.output().contains(QStringLiteral("beyond this machine")));

    // Another port, bound to every address: served there (with a warning), no longer on the first.
    const quint16 second = kvox::test::freePort();
    agent.configure(sensor, QStringLiteral("http = 0.0.0.0:%1\n").arg(second));
    agent.signal(SIGHUP);
    // The reread message names the old and the new endpoint, joined by "->".
    const QString moved = QStringLiteral("configuration reread: http 127.0.0.1:%1 -> 0.0.0.0:%2").arg(first).arg(second);
    ASSERT_TRUE(waitUntil([&] { return agent.output().contains(moved); }, 10000)) << agent.output().toStdString();
    EXPECT_TRUE(agent.output().contains(QStringLiteral("reachable beyond this machine"))) << agent.output().toStdString();
    // The reread message "no sensor changed" must not appear.
    EXPECT_FALSE(agent.output().contains(QStringLiteral("no sensor changed")));
    EXPECT_TRUE(httpGet(second, "/metrics").startsWith("HTTP/1.1 200 "));
    // An empty answer means nothing listens on the old port any more.
    EXPECT_TRUE(httpGet(first, "/metrics").isEmpty());
    // The sensor ran on untouched.
    EXPECT_EQ(agent.sensor(QStringLiteral("a")).value(QStringLiteral("reconnects")).toInt(), 0);

    agent.configure(sensor, QStringLiteral("http = off\n"));
    agent.signal(SIGHUP);
    const QString off = QStringLiteral("configuration reread: http 0.0.0.0:%1 -> off").arg(second);
    ASSERT_TRUE(waitUntil([&] { return agent.output().contains(off); }, 10000)) << agent.output().toStdString();
    EXPECT_TRUE(httpGet(second, "/metrics").isEmpty());
    EXPECT_EQ(agent.terminate(5000), 0);
}

namespace {

/// The sequence numbers of every sample received on `topic`, in arrival order. A message the
/// broker delivers again (QoS 1 to the persistent subscriber: sent before the broker stopped,
/// its acknowledgement not yet taken) keeps the broker's message id: it is the broker's
/// at-least-once, not the agent sending twice, and counts once.
std::vector<uint64_t> receivedSeqs(Subscriber& sub, const QString& topic)
{
    // A message is skipped when the same pair of message id and payload has been seen before.
    // Pairing the id with the payload keeps a later, different message that reuses an id. The
    // samples of all other messages are flattened in arrival order.
    std::vector<uint64_t> seqs;
    std::set<std::pair<int, QByteArray>> seen;
    for (const auto& m : sub.messagesOn(topic)) {
        if (!seen.insert({m.mid, m.payload}).second)
            continue;
        for (const QJsonValue& v :
             QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("samples")).toArray())
            seqs.push_back(static_cast<uint64_t>(v.toObject().value(QStringLiteral("seq")).toInteger()));
    }
    return seqs;
}

/// The sequence numbers of the CSV rows of `prefix` in `dir`.
std::vector<uint64_t> recordedSeqs(const QString& dir, const QString& prefix)
{
    // Takes the second CSV field of every row, with files read in name order.
    std::vector<uint64_t> seqs;
    for (const QByteArray& r : csvRows(dir, prefix))
        seqs.push_back(r.split(',').value(1).toULongLong());
    return seqs;
}

/// Every recorded sample arrived, in order; `duplicates` counts those that came twice.
::testing::AssertionResult deliveredInOrder(const std::vector<uint64_t>& recorded, const std::vector<uint64_t>& got,
                                            std::size_t* duplicates)
{
    // Any number not above the last distinct one is either a repeat, counted in `dup`, or out of
    // order, which fails at once. Example: 1, 2, 3, 2, 4 gives 1, 2, 3, 4 and one repeat; 1, 3, 2
    // fails, because 2 was never seen before 3. A sample never received shows only in the final
    // comparison with `recorded`. On an early failure, *duplicates keeps whatever value it had.
    std::size_t dup = 0;
    std::vector<uint64_t> unique;
    for (const uint64_t s : got) {
        if (!unique.empty() && s <= unique.back()) {
            if (std::find(unique.begin(), unique.end(), s) == unique.end())
                return ::testing::AssertionFailure() << "seq " << s << " out of order after " << unique.back();
            ++dup;
            continue;
        }
        unique.push_back(s);
    }
    *duplicates = dup;
    if (unique != recorded)
        return ::testing::AssertionFailure()
               << "recorded " << recorded.size() << " samples, received " << unique.size() << " distinct";
    return ::testing::AssertionSuccess();
}

} // namespace

// The broker is away for 30 s while two agent runs record in turn. Everything both runs recorded
// must reach the persistent subscriber in order and without repeats, beyond the broker's own
// redeliveries.
TEST(AgentProcess, BrokerAwayAndAgentRestartedEverySampleDeliveredInOrder)
{
    constexpr qint64 kOutageMs = 30000;
    // The deadline of every catch-up: the longest wait between two connection attempts
    // (60 s) and as much again for a slow (sanitizer) build.
    constexpr int kCatchUpMs = 120000;
    Broker broker;
    // Persistence keeps the broker's state from its stop to its start on the same port.
    broker.persistence = true;
    // Debug logging records each PUBLISH and CONNECT; those lines are printed below when a sample
    // arrives twice.
    broker.extraConfig = QStringLiteral("log_type debug\n"); // who sent what, when a sample comes twice
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const quint16 port = broker.port();
    Subscriber sub;
    // The subscriber's client id is fixed, so after the broker's return it resumes the same
    // session, as receivedSeqs' note on redelivery describes.
    ASSERT_TRUE(sub.start(port, QStringLiteral("plant/+/measurement"), QStringLiteral("spool-test-sub"), false));
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("501")}));
    const QString topic = QStringLiteral("plant/501/measurement");
    auto agent = std::make_unique<Agent>();
    const QString state = agent->path(QStringLiteral("state"));
    const QString rec = agent->path(QStringLiteral("rec"));
    // "%H%M%S%j" in the record pattern gives each run a file of its own. Both files are read
    // together through the prefix "s-".
    const QString config =
        QStringLiteral("[mqtt]\nurl = mqtt://127.0.0.1:%1/plant\n"
                       "[sensor s]\ntcp = 127.0.0.1:%2\nrate = 100\nrecord = %3/{name}-%H%M%S%j.csv\n"
                       "format = csv\n")
            .arg(port)
            .arg(sim.tcpPort())
            .arg(rec);
    agent->configure(config);
    ASSERT_TRUE(agent->start());
    // Three messages arrive before the outage starts.
    ASSERT_TRUE(sub.waitForCount(topic, 3, 15000)) << agent->output().toStdString();

    // The broker goes away for 30 s while the agent measures on; 28 s into the outage the
    // agent is restarted, so that the second run starts with the spool of the first.
    QElapsedTimer outage;
    // The outage timer starts with the broker's stop.
    broker.stop();
    outage.start();
    // The spool must hold more than 100 samples before the restart.
    ASSERT_TRUE(waitUntil(
        [&] { return agent->sensor(QStringLiteral("s")).value(QStringLiteral("spool_depth")).toInt() > 100; }, 15000))
        << agent->output().toStdString();
    // Waits until 28 s into the outage. With 3 s already gone, it waits 30000 − 2000 − 3000 =
    // 25,000 ms; max(0, …) keeps the wait from going negative on a slow machine.
    QTest::qWait(static_cast<int>(std::max<qint64>(0, kOutageMs - 2000 - outage.elapsed())));
    // (The depth depends on the rate the loaded machine reaches; the figure is printed below.)
    const int spooled = agent->sensor(QStringLiteral("s")).value(QStringLiteral("spool_depth")).toInt();
    ASSERT_GT(spooled, 100) << QJsonDocument(agent->status()).toJson(QJsonDocument::Compact).toStdString() << "\n"
                            << agent->output().toStdString();
    // The agent is restarted while the broker is still away: the spool stays on disk.
    ASSERT_EQ(agent->terminate(5000), 0) << agent->output().toStdString();
    // The second run uses the same configuration file, state folder and spool, so agent->sensor()
    // now reads the second run's status. The Agent object serves from here on only for its paths.
    auto second = std::make_unique<QProcess>();
    second->setProcessChannelMode(QProcess::MergedChannels);
    second->start(binPath(QStringLiteral("kvoxdx-agent")), {QStringLiteral("--config"), agent->configPath()});
    ASSERT_TRUE(second->waitForStarted(5000));
    // The second run measures again before the broker comes back.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The second run must be measuring before the broker returns.
            return agent->sensor(QStringLiteral("s")).value(QStringLiteral("state")).toString() ==
                   QStringLiteral("running");
        },
        15000));
    // Waits out the rest of the full 30 s outage.
    QTest::qWait(static_cast<int>(std::max<qint64>(0, kOutageMs - outage.elapsed())));
    // The broker returns on the port that the configuration names.
    ASSERT_TRUE(broker.start(port)) << broker.output().toStdString();
    const qint64 outageMs = outage.elapsed();
    // Everything recorded by both runs arrives: wait until the subscriber has caught up. The
    // deadline allows for the longest wait between two connection attempts (60 s).
    QElapsedTimer catchUp;
    catchUp.start();
    std::vector<uint64_t> recorded;
    std::size_t duplicates = 0;
    // Caught up means the highest number received has reached the highest one recorded. `recorded`
    // is refreshed on every check, so it ends as the last list seen.
    const auto caughtUpWith = [&] {
        recorded = recordedSeqs(rec, QStringLiteral("s-"));
        const std::vector<uint64_t> got = receivedSeqs(sub, topic);
        return !got.empty() && !recorded.empty() && got.back() >= recorded.back();
    };
    const bool caughtUp = waitUntil(caughtUpWith, kCatchUpMs);
    const qint64 catchUpMs = catchUp.elapsed();
    // A status snapshot is taken before the stop and shown if catching up failed.
    const QJsonObject during = agent->sensor(QStringLiteral("s"));
    ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
    // The second run is ended by SIGTERM and given 6 s.
    ASSERT_TRUE(second->waitForFinished(6000));
    const QString secondOutput = QString::fromLocal8Bit(second->readAll());
    EXPECT_EQ(second->exitCode(), 0) << secondOutput.toStdString();
    ASSERT_TRUE(caughtUp) << "not caught up within " << kCatchUpMs << " ms; received "
                          << receivedSeqs(sub, topic).size() << " of " << recorded.size() << " samples; status "
                          << QJsonDocument(during).toJson(QJsonDocument::Compact).toStdString() << "\n"
                          << secondOutput.toStdString();
    std::cout << "[ figures  ] broker away " << outageMs << " ms, " << spooled << " samples spooled by the first run, "
              << "caught up " << catchUpMs << " ms after its return, " << recorded.size() << " samples\n";
    // After the stop, the last samples recorded also arrived.
    ASSERT_TRUE(waitUntil(caughtUpWith, kCatchUpMs));
    // Sorting by number makes the comparison independent of the order in which the two runs' files
    // are read.
    std::sort(recorded.begin(), recorded.end()); // files of two runs, named by time
    // Every recorded sample must have arrived, in order; repeats are counted.
    EXPECT_TRUE(deliveredInOrder(recorded, receivedSeqs(sub, topic), &duplicates));
    std::string twice; // which message came twice, and from whom: the broker keeps its id on a redelivery
    {
        // For diagnostics only: a batch whose first number was already seen is listed with both
        // message ids. Equal ids point to the broker's redelivery, different ids to a second send.
        std::map<uint64_t, int> firstMid;
        for (const auto& m : sub.messagesOn(topic)) {
            const QJsonArray samples =
                QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("samples")).toArray();
            if (samples.isEmpty())
                continue;
            const auto s = static_cast<uint64_t>(samples.first().toObject().value(QStringLiteral("seq")).toInteger());
            if (const auto it = firstMid.find(s); it != firstMid.end())
                twice += "batch from seq " + std::to_string(s) + " (" + std::to_string(samples.size()) +
                         " samples) again, message id " + std::to_string(it->second) + " then " +
                         std::to_string(m.mid) + "\n";
            else
                firstMid[s] = m.mid;
        }
    }
    std::string log;
    // Broker log lines are gathered only when there are repeats.
    if (duplicates > 0)
        for (const QString& line : broker.output().split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("PUBLISH")) || line.contains(QStringLiteral("CONNECT")) ||
                line.contains(QStringLiteral("New client")) || line.contains(QStringLiteral("disconnect")))
                log += line.toStdString() + "\n";
    // Beyond the broker's own redeliveries, which receivedSeqs already discounts, no sample may
    // arrive twice.
    EXPECT_EQ(duplicates, 0u) << twice << "subscriber connections " << sub.connections() << "\n"
                              << secondOutput.toStdString() << log;
    // The restart is a gap, and the numbering went on across it.
    EXPECT_TRUE(readAll(state + QStringLiteral("/events-s.log")).contains("\tgap\trestart from "));
    // Numbers run 1 … n across both runs, the restart included.
    for (std::size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ(recorded[i], i + 1);
}

// No broker listens on `port`, so every sample goes into a 64 KiB spool. A full spool must drop
// its oldest samples, log how many in an event, and tell the broker once it comes.
TEST(AgentProcess, AFullSpoolDropsTheOldestSamplesAndSaysHowMany)
{
    const quint16 port = kvox::test::freePort(); // no broker yet
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("601")}));
    Agent agent;
    agent.configure(QStringLiteral("[mqtt]\nurl = mqtt://127.0.0.1:%1/plant\nspool-max = 64K\n"
                                   "[sensor s]\ntcp = 127.0.0.1:%2\nrate = 500\n")
                        .arg(port)
                        .arg(sim.tcpPort()));
    ASSERT_TRUE(agent.start());
    const QString events = agent.path(QStringLiteral("state/events-s.log"));
    // 64 KiB hold about 1100 samples: at 500 per second the spool is full within 3 s.
    ASSERT_TRUE(waitUntil([&] { return readAll(events).contains("\tspool-dropped\t"); }, 15000))
        << agent.output().toStdString();
    // The spool depth must stay within 64 × 1024 / 60 = 1,092 samples, so each sample takes at
    // least 60 bytes of spool.
    EXPECT_LE(agent.sensor(QStringLiteral("s")).value(QStringLiteral("spool_depth")).toInt(), 64 * 1024 / 60);
    // The third tab-separated field of a drop event begins with the number dropped; the numbers of
    // all drop events are summed.
    uint64_t dropped = 0;
    for (const QByteArray& line : lines(readAll(events)))
        if (line.contains("\tspool-dropped\t"))
            dropped += line.split('\t').value(2).split(' ').value(0).toULongLong();
    EXPECT_GT(dropped, 0u);
    // The broker comes: the first sample it gets is the oldest one still spooled, right after
    // those dropped, and it is told how many were dropped.
    Broker broker;
    ASSERT_TRUE(broker.start(port)) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(port, QStringLiteral("plant/601/#")));
    ASSERT_TRUE(sub.waitForCount(QStringLiteral("plant/601/measurement"), 1, 20000)) << agent.output().toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
    // The count is taken again after the stop, because drops went on until the broker came.
    dropped = 0;
    for (const QByteArray& line : lines(readAll(events)))
        if (line.contains("\tspool-dropped\t"))
            dropped += line.split('\t').value(2).split(' ').value(0).toULongLong();
    const std::vector<uint64_t> got = receivedSeqs(sub, QStringLiteral("plant/601/measurement"));
    ASSERT_FALSE(got.empty());
    // The first sample received follows the dropped ones: with 900 dropped, the first to arrive is
    // number 901.
    EXPECT_EQ(got.front(), dropped + 1);
    // The drop is also published as an event message on "plant/601/event".
    EXPECT_TRUE(sub.waitFor(
        [](const std::vector<kvox::test::Message>& all) {
            return std::any_of(all.begin(), all.end(), [](const kvox::test::Message& m) {
                return m.topic == QStringLiteral("plant/601/event") && m.payload.contains("\"spool-dropped\"");
            });
        },
        5000));
}

// The test binds a Unix datagram socket and names it in NOTIFY_SOCKET, the variable of systemd's
// notification protocol. WATCHDOG_USEC = 400000 asks for a watchdog message every 0.4 s.
TEST(AgentProcess, TellsSystemdWhenReadyFeedsTheWatchdogAndSaysWhenStopping)
{
    Agent agent;
    const QByteArray socketPath = agent.path(QStringLiteral("notify")).toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the path and its terminating NUL, which the zeroed sockaddr_un
    // supplies.
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:%1\nrate = 10\n").arg(sim.tcpPort()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socketPath));
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    ASSERT_TRUE(agent.start(env));
    QStringList said;
    // The socket is non-blocking, so the loop reads every waiting datagram and stops when recv
    // returns no more data or an error. Each datagram is kept as one string.
    auto collect = [&] {
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            said << QString::fromUtf8(buffer, static_cast<qsizetype>(n));
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            collect();
            // "READY=1" and at least three "WATCHDOG=1" must each arrive as a whole datagram
            // within 10 s.
            return said.contains(QStringLiteral("READY=1")) && said.count(QStringLiteral("WATCHDOG=1")) >= 3;
        },
        10000))
        << said.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
    collect();
    // "STOPPING=1" must be sent during the stop.
    EXPECT_TRUE(said.contains(QStringLiteral("STOPPING=1")));
    ::close(fd);
}

// The fault "delay=600@30" holds back the simulator's 30th reply by 600 ms. At 20 Hz a sample is
// due every 50 ms, so about 12 intervals are missed, and they must be logged as one "missed" gap.
TEST(AgentProcess, ALateReplyIsAMissedIntervalGap)
{
    SimProcess sim;
    // The 30th request is answered 600 ms late: at 20 per second that misses intervals.
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--fault"),
                           QStringLiteral("delay=600@30")}));
    Agent agent;
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:%1\nrate = 20\n").arg(sim.tcpPort()));
    ASSERT_TRUE(agent.start());
    const QString events = agent.path(QStringLiteral("state/events-a.log"));
    // The late reply is one gap of at least its delay (a loaded machine may add short ones,
    // so the wait is for the long one).
    const auto longGaps = [&] {
        // The gap's length in ms is the first word after "(". Only gaps of at least 550 ms count,
        // which leaves out the short gaps a loaded machine may cause.
        int n = 0;
        for (const QByteArray& line : lines(readAll(events))) {
            if (!line.contains("\tgap\tmissed from "))
                continue;
            const QByteArray ms = line.mid(line.indexOf('(') + 1).split(' ').value(0);
            if (ms.toInt() >= 550)
                ++n;
        }
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return longGaps() > 0; }, 15000))
        << readAll(events).toStdString() << agent.output().toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
    // After the stop there must be exactly one long gap.
    EXPECT_EQ(longGaps(), 1) << readAll(events).toStdString();
}

// Two agents share one broker, with serials 700 and 701 from one simulator process. Each agent's
// name is changed in its written file so that their status topics differ.
TEST(AgentProcess, TwoAgentsOnOneBrokerAreSeenByOneSubscriber)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("plant/#")));
    SimProcess sims;
    ASSERT_TRUE(sims.start({QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--tcp"),
                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("700")}));
    Agent first, second;
    for (int i = 0; i < 2; ++i) {
        Agent& a = i == 0 ? first : second;
        a.configure(
            QStringLiteral("[mqtt]\nurl = mqtt://127.0.0.1:%1/plant\n[sensor s]\ntcp = 127.0.0.1:%2\nrate = 20\n")
                .arg(broker.port())
                .arg(sims.tcpPorts()[i]));
        // Each agent its own name.
        QFile f(a.configPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The replacement needs the "name = test" line that configure() wrote.
        QByteArray text = f.readAll().replace("name = test", i == 0 ? "name = line1" : "name = line2");
        f.close();
        ASSERT_TRUE(writeAll(a.configPath(), text));
        ASSERT_TRUE(a.start());
    }
    EXPECT_TRUE(sub.waitFor(
        [](const std::vector<kvox::test::Message>& all) {
            bool m1 = false, m2 = false, s1 = false, s2 = false;
            for (const auto& m : all) {
                m1 = m1 || m.topic == QStringLiteral("plant/700/measurement");
                m2 = m2 || m.topic == QStringLiteral("plant/701/measurement");
                s1 = s1 || m.topic == QStringLiteral("plant/agent/line1/status");
                s2 = s2 || m.topic == QStringLiteral("plant/agent/line2/status");
            }
            return m1 && m2 && s1 && s2;
        },
        20000))
        << first.output().toStdString() << second.output().toStdString();
    EXPECT_EQ(first.terminate(5000), 0);
    EXPECT_EQ(second.terminate(5000), 0);
}

// SIGSTOP freezes the simulator. Its TCP connection stays open, but neither trigger frames nor
// answers come, so only the agent's own timing can notice the stall.
TEST(AgentProcess, AStalledTriggeredSensorIsNoticedAndTakenUpAgain)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--trigger-every"),
                           QStringLiteral("0.1")}));
    Agent agent;
    agent.configure(QStringLiteral("[sensor t]\ntcp = 127.0.0.1:%1\nmode = triggered\n").arg(sim.tcpPort()));
    ASSERT_TRUE(agent.start());
    const QString events = agent.path(QStringLiteral("state/events-t.log"));
    ASSERT_TRUE(waitUntil(
        [&] { return agent.sensor(QStringLiteral("t")).value(QStringLiteral("samples")).toInt() >= 3; }, 15000));
    // Frozen: the connection stays, but neither frames nor answers come.
    ::kill(static_cast<pid_t>(sim.process().processId()), SIGSTOP);
    // SIGCONT follows this wait whatever its result, so the simulator is not left frozen; the
    // result is checked afterwards.
    const bool noticed = waitUntil([&] { return readAll(events).contains("\tsensor-lost\t"); }, 15000);
    ::kill(static_cast<pid_t>(sim.process().processId()), SIGCONT);
    EXPECT_TRUE(noticed) << readAll(events).toStdString();
    EXPECT_TRUE(waitUntil([&] { return readAll(events).contains("\tgap\treconnect from "); }, 20000))
        << readAll(events).toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
}

namespace {

/// The values of the metric `name` in the DDATA of `device`, by the alias its (first)
/// DBIRTH gave it, in arrival order, with the time stamps and historical flags.
struct DeviceSample {
    // The metric's value, its time stamp, and whether it is flagged as historical.
    uint64_t value = 0;
    uint64_t timestamp = 0;
    bool historical = false;
};
// The alias is taken from the first DBIRTH of `device` that names the metric. DDATA entries match
// by that alias and carry no name. A value is the long value, else the int value, else 0. Later
// DBIRTHs are not read, so later DDATA only match while the alias stays the same across births.
// The topics are those of group "Plant" and node "test".
std::vector<DeviceSample> ddataValues(const std::vector<kvox::test::Message>& all, const QString& device,
                                      const QString& name)
{
    const QString births = QStringLiteral("spBv1.0/Plant/DBIRTH/test/") + device;
    const QString data = QStringLiteral("spBv1.0/Plant/DDATA/test/") + device;
    std::optional<uint64_t> alias;
    std::vector<DeviceSample> out;
    for (const auto& m : all) {
        if (m.topic == births && !alias)
            for (const kvox::test::DMetric& x : kvox::test::decode(m.payload).metrics)
                if (x.name == name)
                    alias = x.alias;
        if (m.topic == data && alias)
            for (const kvox::test::DMetric& x : kvox::test::decode(m.payload).metrics)
                if (x.alias == alias && !x.name)
                    out.push_back(
                        {x.longValue.value_or(x.intValue.value_or(0)), x.timestamp.value_or(0), x.historical});
    }
    return out;
}

} // namespace

// Both sensors are devices of the Sparkplug edge node "test" in group "Plant". The test covers
// birth, rebirth on request, a device lost and born again, and the node's death at the stop, then
// checks sequence numbers, births and data over the whole message list.
TEST(AgentProcess, SparkplugEdgeNodeWithTwoSensorsAsDevices)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("spBv1.0/#")));
    SimProcess steady, flaky;
    ASSERT_TRUE(steady.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("701")}));
    ASSERT_TRUE(flaky.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("702")}));
    const quint16 flakyPort = flaky.tcpPort();
    Agent agent;
    const QString rec = agent.path(QStringLiteral("rec"));
    agent.configure(
        QStringLiteral("[sensor steady]\ntcp = 127.0.0.1:%1\nrate = 20\nrecord = %3/{name}.csv\nformat = csv\n"
                       "limits = 790000,800500\n"
                       "[sensor flaky]\ntcp = 127.0.0.1:%2\nrate = 20\nrecord = %3/{name}.csv\nformat = csv\n")
            .arg(steady.tcpPort())
            .arg(flakyPort)
            .arg(rec),
        QStringLiteral("[mqtt]\nurl = mqtt://127.0.0.1:%1/plant\nformat = sparkplug\nsparkplug-group = Plant\n")
            .arg(broker.port()));
    ASSERT_TRUE(agent.start());
    const QString prefix = QStringLiteral("spBv1.0/Plant/");
    // Builds "spBv1.0/Plant/<type>/test", with "/<device>" added for a device's messages.
    auto topic = [&](const char* type, const QString& device = {}) {
        return prefix + QLatin1String(type) + QStringLiteral("/test") +
               (device.isEmpty() ? QString() : QLatin1Char('/') + device);
    };
    ASSERT_TRUE(sub.waitForCount(topic("DDATA", QStringLiteral("flaky")), 3, 20000)) << agent.output().toStdString();
    ASSERT_TRUE(sub.waitForCount(topic("DDATA", QStringLiteral("steady")), 3, 10000));

    // A host that missed the births asks for them again: NBIRTH and both DBIRTHs once more.
    kvox::mqtt::MqttClient host;
    // A separate MQTT client acts as a host: it publishes NCMD with "Node Control/Rebirth" = true,
    // and the agent must answer with a second NBIRTH and a second DBIRTH for each device.
    kvox::mqtt::MqttClient::Options o;
    o.settings.Host = QStringLiteral("127.0.0.1");
    o.settings.Port = broker.port();
    o.clientId = QStringLiteral("agent-test-host");
    // The host client makes a single connection attempt, without retrying.
    o.retry = false;
    QString error;
    ASSERT_TRUE(host.start(o, error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.isConnected(); }, 10000));
    ASSERT_TRUE(
        host.publish(topic("NCMD"), kvox::test::commandPayload("Node Control/Rebirth", true, std::nullopt), 1, false));
    ASSERT_TRUE(sub.waitForCount(topic("NBIRTH"), 2, 10000)) << agent.output().toStdString();
    ASSERT_TRUE(sub.waitForCount(topic("DBIRTH", QStringLiteral("steady")), 2, 10000));
    ASSERT_TRUE(sub.waitForCount(topic("DBIRTH", QStringLiteral("flaky")), 2, 10000));

    // The flaky sensor is killed: DDEATH; the steady one goes on; back: DBIRTH and DDATA again.
    flaky.process().kill();
    flaky.process().waitForFinished(3000);
    // Killing flaky's simulator must bring its DDEATH.
    ASSERT_TRUE(sub.waitForCount(topic("DDEATH", QStringLiteral("flaky")), 1, 15000)) << agent.output().toStdString();
    const std::size_t steadyAtDeath = sub.messagesOn(topic("DDATA", QStringLiteral("steady"))).size();
    SimProcess again;
    ASSERT_TRUE(again.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(flakyPort),
                             QStringLiteral("--serial"), QStringLiteral("702")}));
    // Flaky's third DBIRTH: the first came at the start, the second at the rebirth, the third
    // after its return.
    ASSERT_TRUE(sub.waitForCount(topic("DBIRTH", QStringLiteral("flaky")), 3, 20000)) << agent.output().toStdString();
    const std::size_t flakyData = sub.messagesOn(topic("DDATA", QStringLiteral("flaky"))).size();
    // Two more DDATA from flaky after the new birth.
    ASSERT_TRUE(sub.waitForCount(topic("DDATA", QStringLiteral("flaky")), flakyData + 2, 10000));
    EXPECT_GT(sub.messagesOn(topic("DDATA", QStringLiteral("steady"))).size(), steadyAtDeath);
    EXPECT_EQ(agent.terminate(5000), 0) << agent.output().toStdString();
    // The NDEATH must arrive after the stop.
    ASSERT_TRUE(sub.waitForCount(topic("NDEATH"), 1, 5000));

    // Collects every message under the prefix except commands, which leaves out the host's NCMD.
    std::vector<kvox::test::Message> node;
    for (const auto& m : sub.messages())
        if (m.topic.startsWith(prefix) && !m.topic.contains(QStringLiteral("CMD")))
            node.push_back(m);
    // One session: NBIRTH first, NDEATH last with the same bdSeq; seq continuous over every
    // birth, data and death of the node and both devices (from 0 again at the rebirth's
    // NBIRTH); nothing retained.
    ASSERT_GE(node.size(), 8u);
    EXPECT_EQ(node.front().topic, topic("NBIRTH"));
    EXPECT_EQ(node.back().topic, topic("NDEATH"));
    // Returns the value of the metric named "bdSeq", or nothing when there is none.
    auto bdSeq = [](const QByteArray& payload) -> std::optional<uint64_t> {
        for (const kvox::test::DMetric& x : kvox::test::decode(payload).metrics)
            if (x.name == QStringLiteral("bdSeq"))
                return x.longValue;
        return std::nullopt;
    };
    ASSERT_TRUE(bdSeq(node.front().payload).has_value());
    EXPECT_EQ(bdSeq(node.front().payload), bdSeq(node.back().payload));
    std::size_t births = 0;
    std::size_t sessionStart = 0;
    // The last message, the NDEATH, is left out. The count starts again at each NBIRTH: with an
    // NBIRTH at index 0, message 5 must carry seq 5; with the rebirth's NBIRTH at index 40,
    // message 45 carries 5; past 255 it wraps, so index 256 of a session gives 0.
    for (std::size_t i = 0; i + 1 < node.size(); ++i) {
        const kvox::test::DPayload p = kvox::test::decode(node[i].payload);
        ASSERT_TRUE(p.ok) << node[i].topic.toStdString();
        if (node[i].topic == topic("NBIRTH")) {
            sessionStart = i;
            ++births;
            EXPECT_EQ(bdSeq(node[i].payload), bdSeq(node.front().payload));
        }
        EXPECT_EQ(p.seq, (i - sessionStart) % 256) << "message " << i << " on " << node[i].topic.toStdString();
        EXPECT_FALSE(node[i].retained);
    }
    // Exactly two NBIRTHs: one at the start and one at the rebirth.
    EXPECT_EQ(births, 2u);
    // Both devices were born before their first data; the flaky one died once and was born again.
    auto first = [&](const QString& t) {
        // Index of the first message on topic t, or node.size() when there is none.
        return std::find_if(node.begin(), node.end(), [&](const auto& m) { return m.topic == t; }) - node.begin();
    };
    for (const QString& device : {QStringLiteral("steady"), QStringLiteral("flaky")}) {
        SCOPED_TRACE(device.toStdString());
        EXPECT_LT(first(topic("DBIRTH", device)), first(topic("DDATA", device)));
        // The first DBIRTH of each device carries its serial as a property: "701" for steady,
        // "702" for flaky.
        const kvox::test::DPayload birth = kvox::test::decode(sub.messagesOn(topic("DBIRTH", device)).front().payload);
        bool serial = false;
        for (const kvox::test::DMetric& x : birth.metrics)
            serial =
                serial ||
                (x.name == QStringLiteral("Properties/Serial number") &&
                 x.stringValue == (device == QStringLiteral("steady") ? QStringLiteral("701") : QStringLiteral("702")));
        EXPECT_TRUE(serial);
    }
    // Steady's only DDEATH comes at the stop.
    EXPECT_EQ(sub.messagesOn(topic("DDEATH", QStringLiteral("steady"))).size(), 1u); // at the stop only
    // Between the flaky sensor's DDEATH and its second DBIRTH no DDATA of it.
    const auto flakyDeath = static_cast<std::size_t>(first(topic("DDEATH", QStringLiteral("flaky"))));
    // Walks from flaky's DDEATH to its next DBIRTH; that birth must exist.
    std::size_t rebirth = flakyDeath;
    while (rebirth < node.size() && node[rebirth].topic != topic("DBIRTH", QStringLiteral("flaky")))
        ++rebirth;
    ASSERT_LT(rebirth, node.size());
    for (std::size_t i = flakyDeath; i < rebirth; ++i)
        EXPECT_NE(node[i].topic, topic("DDATA", QStringLiteral("flaky"))) << "message " << i;
    // The tolerance limits of the steady sensor go with its micrometre metrics.
    const kvox::test::DPayload steadyBirth =
        kvox::test::decode(sub.messagesOn(topic("DBIRTH", QStringLiteral("steady"))).front().payload);
    bool limits = false;
    // In steady's DBIRTH a metric carries a lowerSpecLimit property equal to the first configured
    // limit, 790000.
    for (const kvox::test::DMetric& x : steadyBirth.metrics)
        limits = limits || (x.doubleProperties.count(QStringLiteral("lowerSpecLimit")) &&
                            x.doubleProperties.at(QStringLiteral("lowerSpecLimit")) == 790000.0);
    EXPECT_TRUE(limits);
    // DDATA: every recorded sample of each device, in order, none twice, with its own time.
    for (const QString& device : {QStringLiteral("steady"), QStringLiteral("flaky")}) {
        // For each device, the DDATA values of "Measurement/seq" must equal the recorded CSV
        // numbers exactly. Every time stamp must be above 1.7e12, that is milliseconds since the
        // epoch.
        SCOPED_TRACE(device.toStdString());
        const std::vector<DeviceSample> got = ddataValues(node, device, QStringLiteral("Measurement/seq"));
        const std::vector<uint64_t> recorded = recordedSeqs(rec, device);
        std::vector<uint64_t> seqs;
        for (const DeviceSample& s : got) {
            seqs.push_back(s.value);
            EXPECT_GT(s.timestamp, 1700000000000u);
        }
        EXPECT_EQ(seqs, recorded);
    }
}

namespace {

/// Host UTC milliseconds of a time stamp as the rows and events write it ("...T12:00:00.123Z").
int64_t msOf(const QString& iso)
{
    // Parses the ISO form with milliseconds into milliseconds since the epoch.
    return QDateTime::fromString(iso, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

/// The rows of one CSV recording as sequence number and time.
std::vector<std::pair<uint64_t, int64_t>> rowsOf(const QString& path)
{
    // The first field is the time and the second the number. The header is dropped, and a missing
    // file gives an empty list.
    std::vector<std::pair<uint64_t, int64_t>> rows;
    QList<QByteArray> all = lines(readAll(path));
    if (!all.isEmpty())
        all.removeFirst(); // header
    for (const QByteArray& r : all) {
        const QList<QByteArray> fields = r.split(',');
        rows.emplace_back(fields.value(1).toULongLong(), msOf(QString::fromLatin1(fields.value(0))));
    }
    return rows;
}

/// The start ("from") of every gap of `reason` in an event log, in order.
std::vector<int64_t> gapStarts(const QByteArray& log, const char* reason)
{
    // The first word after "\tgap\t<reason> from " is the gap's start time.
    std::vector<int64_t> out;
    const QByteArray marker = QByteArray("\tgap\t") + reason + " from ";
    for (const QByteArray& line : lines(log))
        if (const qsizetype at = line.indexOf(marker); at >= 0)
            out.push_back(msOf(QString::fromLatin1(line.mid(at + marker.size()).split(' ').value(0))));
    return out;
}

/// Every sample received on `topic` as sequence number and time, in arrival order.
std::vector<std::pair<uint64_t, int64_t>> receivedSamples(Subscriber& sub, const QString& topic)
{
    // Unlike receivedSeqs, repeats are kept here, so the kill test can count samples sent twice.
    std::vector<std::pair<uint64_t, int64_t>> out;
    for (const auto& m : sub.messagesOn(topic))
        for (const QJsonValue& v :
             QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("samples")).toArray())
            out.emplace_back(static_cast<uint64_t>(v.toObject().value(QStringLiteral("seq")).toInteger()),
                             msOf(v.toObject().value(QStringLiteral("time")).toString()));
    return out;
}

} // namespace

// SIGKILL at 50 samples per second, again and again, with a sensor that publishes and
// records and one that only records: no number is used for two samples, each restart's gap
// starts at the last sample kept before the kill, and what goes to the broker a second time
// is at most about the last second's samples (the acknowledged position is kept once a second).
TEST(AgentProcess, KilledAgainAndAgainNoNumberTwiceGapFromTheLastKeptSampleLittleSentAgain)
{
    // Two simulators with serials 810 and 811; only "pub" publishes, so only topic 810 carries
    // data. Three runs are each killed with SIGKILL after about 3 s, and a fourth run ends
    // normally.
    constexpr int kKills = 3;
    constexpr int kRateHz = 50;
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    const QString topic = QStringLiteral("plant/810/measurement");
    ASSERT_TRUE(sub.start(broker.port(), topic));
    SimProcess sims;
    ASSERT_TRUE(sims.start({QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--tcp"),
                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("810")}));
    Agent agent;
    const QString rec = agent.path(QStringLiteral("rec"));
    agent.configure(QStringLiteral("[mqtt]\nurl = mqtt://127.0.0.1:%1/plant\n"
                                   "[sensor pub]\ntcp = 127.0.0.1:%2\nrate = %4\nrecord = %5/{name}.csv\nformat = csv\n"
                                   "[sensor rec]\ntcp = 127.0.0.1:%3\nrate = %4\nrecord = %5/{name}.csv\nformat = csv\n"
                                   "publish = no\n")
                        .arg(broker.port())
                        .arg(sims.tcpPorts()[0])
                        .arg(sims.tcpPorts()[1])
                        .arg(kRateHz)
                        .arg(rec));
    const QStringList sensors = {QStringLiteral("pub"), QStringLiteral("rec")};
    // Each run writes files of its own: NAME.csv, then NAME-1.csv, NAME-2.csv ...
    const auto fileOf = [&](const QString& sensor, int run) {
        // Run 0 writes NAME.csv and run n writes NAME-n.csv; the test expects a new run never to
        // append to or overwrite an earlier run's file.
        return QStringLiteral("%1/%2%3.csv").arg(rec, sensor, run == 0 ? QString() : QStringLiteral("-%1").arg(run));
    };
    // The time of the last row and of the row before it, per sensor and per killed run.
    std::map<QString, std::vector<int64_t>> lastKept, beforeLast; // per sensor, per killed run
    for (int run = 0; run <= kKills; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(agent.start());
        // About 3 s of samples, and the broker got samples of this run.
        ASSERT_TRUE(waitUntil(
            [&] {
                // 150 rows at 50 Hz is 3 s. The broker must also have this run's samples: the
                // highest number received must be at least this run's first row + 100.
                const auto pub = rowsOf(fileOf(sensors[0], run));
                const auto got = receivedSamples(sub, topic);
                return pub.size() >= 150 && rowsOf(fileOf(sensors[1], run)).size() >= 150 && !got.empty() &&
                       got.back().first >= pub.front().first + 100;
            },
            30000))
            << agent.output().toStdString();
        // The last run is not killed.
        if (run == kKills)
            break;
        agent.signal(SIGKILL);
        ASSERT_TRUE(agent.process().waitForFinished(5000));
        for (const QString& sensor : sensors) {
            const auto rows = rowsOf(fileOf(sensor, run));
            // rows.size() − 2 needs at least two rows, which the wait for 150 ensures.
            lastKept[sensor].push_back(rows.back().second);
            beforeLast[sensor].push_back(rows[rows.size() - 2].second);
        }
    }
    // Whatever was recorded by now reaches the broker.
    const uint64_t recordedNow = rowsOf(fileOf(sensors[0], kKills)).back().first;
    // Waits until the broker has reached the highest number the last run recorded.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto got = receivedSamples(sub, topic);
            return !got.empty() && got.back().first >= recordedNow;
        },
        20000))
        << receivedSamples(sub, topic).size() << " samples received; recorded up to " << recordedNow << "\n"
        << QJsonDocument(agent.status()).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_EQ(agent.terminate(5000), 0) << agent.output().toStdString();

    std::map<uint64_t, int64_t> published; // what the recording says each number is
    for (const QString& sensor : sensors) {
        SCOPED_TRACE(sensor.toStdString());
        std::map<uint64_t, int64_t> timeOf;
        // A number found in the rows of an earlier run fails emplace and is counted as reused.
        std::size_t reused = 0;
        for (int run = 0; run <= kKills; ++run)
            for (const auto& [seq, ms] : rowsOf(fileOf(sensor, run)))
                reused += timeOf.emplace(seq, ms).second ? 0 : 1;
        EXPECT_EQ(reused, 0u) << "numbers used for two samples";
        if (sensor == sensors[0])
            published = timeOf;
        // The restart's gap starts at the last sample kept before the kill (or the one before
        // it, when the kill came between writing the row and noting it).
        const std::vector<int64_t> starts =
            gapStarts(readAll(agent.path(QStringLiteral("state/events-%1.log").arg(sensor))), "restart");
        // Exactly one restart gap per kill.
        ASSERT_EQ(starts.size(), static_cast<std::size_t>(kKills));
        for (int k = 0; k < kKills; ++k)
            EXPECT_TRUE(starts[k] == lastKept[sensor][k] || starts[k] == beforeLast[sensor][k])
                << "kill " << k << ": gap from " << starts[k] << ", last row " << lastKept[sensor][k];
    }
    // The broker got every recorded sample, under its own number, and after each kill at most
    // about a second's samples again.
    std::map<uint64_t, int> times;
    std::size_t again = 0;
    const auto got = receivedSamples(sub, topic);
    // Each number received must be one that pub recorded, with the same time, so a number never
    // stands for another sample.
    for (const auto& [seq, ms] : got) {
        const auto it = published.find(seq);
        ASSERT_NE(it, published.end()) << "seq " << seq << " never recorded";
        EXPECT_EQ(ms, it->second) << "seq " << seq << " stands for another sample";
        // The second and any later arrival of a number is counted.
        again += times[seq]++ > 0 ? 1 : 0;
    }
    // Every recorded number up to the highest received must have arrived.
    for (const auto& [seq, ms] : published) {
        if (seq <= got.back().first) {
            EXPECT_TRUE(times.count(seq)) << "seq " << seq << " never arrived";
        }
    }
    std::cout << "[ figures  ] " << kKills << " kills at " << kRateHz << " samples/s: " << again
              << " samples sent to the broker again\n";
    // The bound is 3 × 2 × 50 = 300: two seconds of samples per kill.
    EXPECT_LE(again, static_cast<std::size_t>(kKills * 2 * kRateHz));
}

// The spool's disk full (a small file system made for the test) while the broker is away:
// every sample that will never be published is counted and said with the system's reason,
// and once there is room again the spool goes on without a hole, so that every sample the
// broker gets is the one recorded under its number.
TEST(AgentProcess, AFullSpoolDiskCountsAndNamesWhatIsLost)
{
    // A 256 KiB file system is mounted over the spool folder. Without it the test is skipped and
    // the reason printed.
    Agent agent;
    const QString spoolDisk = agent.path(QStringLiteral("state/spool"));
    ASSERT_TRUE(QDir().mkpath(spoolDisk));
    kvox::test::SmallDisk disk;
    if (QString why; !disk.mount(spoolDisk, "256k", &why))
        GTEST_SKIP() << why.toStdString();
    // The system's text for ENOSPC, the reason the agent is expected to quote.
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));

    const quint16 port = kvox::test::freePort(); // no broker yet
    const quint16 httpPort = kvox::test::freePort();
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--serial"), QStringLiteral("820")}));
    const QString rec = agent.path(QStringLiteral("rec"));
    agent.configure(
        QStringLiteral("[mqtt]\nurl = mqtt://127.0.0.1:%1/plant\n"
                       "[sensor s]\ntcp = 127.0.0.1:%2\nrate = 100\nrecord = %3/{name}.csv\nformat = csv\n")
            .arg(port)
            .arg(sim.tcpPort())
            .arg(rec),
        QStringLiteral("http = %1\n").arg(httpPort));
    ASSERT_TRUE(agent.start());
    // More than 50 samples are spooled before the disk is filled.
    ASSERT_TRUE(waitUntil(
        [&] { return agent.sensor(QStringLiteral("s")).value(QStringLiteral("spool_depth")).toInt() > 50; }, 15000))
        << agent.output().toStdString();

    // fill() fills the small disk and returns the path of the filler file.
    const QString filler = disk.fill();
    ASSERT_TRUE(waitUntil(
        [&] { return agent.sensor(QStringLiteral("s")).value(QStringLiteral("publish_dropped")).toInt() >= 50; },
        15000))
        << QJsonDocument(agent.status()).toJson().toStdString();
    const QJsonObject full = agent.sensor(QStringLiteral("s"));
    // last_error must read "not spooled: " followed by the system's reason.
    EXPECT_EQ(full.value(QStringLiteral("last_error")).toString(), QStringLiteral("not spooled: ") + noSpace);
    EXPECT_GE(full.value(QStringLiteral("spool_write_errors")).toInt(), 50);
    const QString events = agent.path(QStringLiteral("state/events-s.log"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return readAll(events).contains(
                (QStringLiteral(" samples dropped, the spool could not be written: ") + noSpace).toUtf8());
        },
        5000))
        << readAll(events).toStdString();
    EXPECT_TRUE(readAll(events).contains(("\tspool-error\tthe spool cannot be written: " + noSpace).toUtf8()));
    QByteArray metrics;
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, httpPort);
        ASSERT_TRUE(s.waitForConnected(5000));
        s.write("GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n");
        while (s.waitForReadyRead(5000))
            metrics += s.readAll();
    }
    // Each counter line reads 'name{sensor="s"} value'; the value is the second space-separated
    // field.
    for (const char* name : {"kvoxdx_agent_spool_write_errors_total", "kvoxdx_agent_publish_dropped_total"}) {
        const qsizetype at = metrics.indexOf(QByteArray(name) + "{sensor=\"s\"");
        ASSERT_GE(at, 0) << name << "\n" << metrics.toStdString();
        EXPECT_GE(metrics.mid(at).split('\n').value(0).split(' ').value(1).toDouble(), 50.0) << name;
    }

    // Room again, and the broker comes.
    ASSERT_TRUE(QFile::remove(filler));
    // After the filler is removed, the event log must say the spool is written again.
    ASSERT_TRUE(waitUntil([&] { return readAll(events).contains("\tspool-error\tthe spool is written again"); }, 10000))
        << readAll(events).toStdString();
    // The highest number recorded once there was room again.
    const uint64_t afterRoom = rowsOf(rec + QStringLiteral("/s.csv")).back().first;
    Broker broker;
    ASSERT_TRUE(broker.start(port)) << broker.output().toStdString();
    Subscriber sub;
    const QString topic = QStringLiteral("plant/820/measurement");
    ASSERT_TRUE(sub.start(port, topic));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto got = receivedSamples(sub, topic);
            // Waits until the broker has 50 samples beyond that number.
            return !got.empty() && got.back().first >= afterRoom + 50;
        },
        60000))
        << agent.output().toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
    // publish_dropped is read from status.json as the agent last wrote it before ending.
    const auto dropped =
        static_cast<uint64_t>(agent.sensor(QStringLiteral("s")).value(QStringLiteral("publish_dropped")).toInteger());

    std::map<uint64_t, int64_t> recorded;
    for (const auto& [seq, ms] : rowsOf(rec + QStringLiteral("/s.csv")))
        recorded[seq] = ms;
    const auto got = receivedSamples(sub, topic);
    std::set<uint64_t> received;
    // Each number received must match the recorded time under that number.
    for (const auto& [seq, ms] : got) {
        ASSERT_TRUE(recorded.count(seq)) << seq;
        EXPECT_EQ(ms, recorded[seq]) << "seq " << seq << " stands for another sample";
        received.insert(seq);
    }
    // The samples lost are exactly those counted.
    uint64_t missing = 0;
    // The numbers recorded up to the highest received but never received must equal the dropped
    // count: every loss was counted, and no counted sample was delivered.
    for (const auto& [seq, ms] : recorded)
        missing += seq <= got.back().first && !received.count(seq) ? 1 : 0;
    EXPECT_EQ(missing, dropped);
}

// Poll rates below the loop's 100 ms slices: 0.5, 2 and 5 samples per second.
TEST(AgentProcess, RatesBelowTenPerSecondAreHonoured)
{
    // Each sensor's rate is its number of intervals over the time from its first to its last row.
    // At 0.5 Hz, 4 rows 6 s apart give 3 / 6 = 0.5.
    const double rates[] = {0.5, 2.0, 5.0};
    SimProcess sims;
    ASSERT_TRUE(sims.start(
        {QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    Agent agent;
    const QString rec = agent.path(QStringLiteral("rec"));
    QString sections;
    for (int i = 0; i < 3; ++i)
        sections += QStringLiteral("[sensor r%1]\ntcp = 127.0.0.1:%2\nrate = %3\nrecord = %4/{name}.csv\nformat = csv\n")
                        .arg(i)
                        .arg(sims.tcpPorts()[i])
                        .arg(rates[i])
                        .arg(rec);
    agent.configure(sections);
    ASSERT_TRUE(agent.start());
    // Four samples of the slowest: three of its periods (6 s).
    ASSERT_TRUE(waitUntil([&] { return rowsOf(rec + QStringLiteral("/r0.csv")).size() >= 4; }, 30000))
        << agent.output().toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
    // The files are read after the stop, so the faster sensors have many more rows than four.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rates[i]);
        const auto rows = rowsOf(rec + QStringLiteral("/r%1.csv").arg(i));
        ASSERT_GE(rows.size(), 4u);
        const double seconds = static_cast<double>(rows.back().second - rows.front().second) / 1000.0;
        const double rate = static_cast<double>(rows.size() - 1) / seconds;
        std::cout << "[ figures  ] rate " << rates[i] << ": " << rate << " samples/s over " << seconds << " s\n";
        // Never faster than asked; slower only by what a loaded machine delays.
        EXPECT_LE(rate, rates[i] * 1.1);
        // A rate is accepted from 60 % of the asked rate up to 10 % above it.
        EXPECT_GE(rate, rates[i] * 0.6);
    }
}

// The whole recording folder is removed while the sensor records. The agent must create the folder
// and a new a.csv again, log "recording-recreated" with the folder's path, and count no row as
// lost.
TEST(AgentProcess, ARemovedRecordingFolderIsCreatedAgainAndLogged)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    Agent agent;
    const QString rec = agent.path(QStringLiteral("rec"));
    agent.configure(QStringLiteral("[sensor a]\ntcp = 127.0.0.1:%1\nrate = 20\nrecord = %2/{name}.csv\nformat = csv\n")
                        .arg(sim.tcpPort())
                        .arg(rec));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil([&] { return rowsOf(rec + QStringLiteral("/a.csv")).size() >= 5; }, 15000))
        << agent.output().toStdString();
    ASSERT_TRUE(QDir(rec).removeRecursively());
    // The old file was deleted, so this wait counts only the rows of the new file.
    ASSERT_TRUE(waitUntil([&] { return rowsOf(rec + QStringLiteral("/a.csv")).size() >= 5; }, 15000))
        << agent.output().toStdString();
    EXPECT_EQ(agent.terminate(5000), 0);
    EXPECT_TRUE(readAll(agent.path(QStringLiteral("state/events-a.log")))
                    .contains(QStringLiteral("\trecording-recreated\tthe folder %1 was removed: created again").arg(rec).toUtf8()))
        << readAll(agent.path(QStringLiteral("state/events-a.log"))).toStdString();
    EXPECT_EQ(agent.sensor(QStringLiteral("a")).value(QStringLiteral("rows_lost")).toInt(), 0);
}
