// `kvoxdx-cli stream` as a process against the simulator and a real broker: the last will
// after SIGKILL, a clean end on Ctrl+C, measuring that goes on with a wrong password, the
// counts and exit status after a frozen then killed broker, a throttled link and a broker
// that is never there, the rate after a sensor outage, the sensor's retry back-off with
// Ctrl+C in a wait, and the command line's refusals.
#include "BrokerFixture.h"
#include "ProcessControl.h"
#include "Sanitizers.h"
#include "SimProcess.h"

#include "CliOptions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace kvox;
using kvox::test::Broker;
using kvox::test::Message;
using kvox::test::SimProcess;
using kvox::test::Subscriber;

namespace {

const QString kStatus = QStringLiteral("cli/1234/status");
const QString kMeasurement = QStringLiteral("cli/1234/measurement");

// Puts the global --tcp option before the "stream" subcommand and appends the caller's extra
// options after --mqtt. The URL path "/cli" becomes the topic prefix, which is why the topics
// above begin with "cli/"; RefusedCommandLines shows "/a/b" giving TopicPrefix "a/b".
QStringList streamArgs(const SimProcess& sim, const Broker& broker, const QStringList& more)
{
    return QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort()),
                       QStringLiteral("stream"), QStringLiteral("--mqtt"),
                       QStringLiteral("mqtt://127.0.0.1:%1/cli").arg(broker.port())} +
           more;
}

// ok stays false when stdout does not match, so the tests assert on ok before reading the numbers.
struct Counts {
    bool ok = false;
    uint64_t measured = 0, delivered = 0, dropped = 0;
};

/// The last line of `stream`: "measured=N delivered=D dropped=X".
Counts parseCounts(const QString& out)
{
    // Anchored at both ends with the newline inside, so stdout must be exactly this one line. Any
    // other text on stdout leaves ok false. For example, "measured=5 delivered=5 dropped=0\n"
    // gives 5, 5 and 0.
    static const QRegularExpression re(QStringLiteral("^measured=(\\d+) delivered=(\\d+) dropped=(\\d+)\n$"));
    const auto m = re.match(out);
    Counts c;
    if (!m.hasMatch())
        return c;
    c.ok = true;
    c.measured = m.captured(1).toULongLong();
    c.delivered = m.captured(2).toULongLong();
    c.dropped = m.captured(3).toULongLong();
    return c;
}

/// The time stamps (ms since 1970) of every sample in the measurement messages.
std::vector<int64_t> sampleTimes(const std::vector<Message>& messages)
{
    // Messages on other topics are skipped. A payload that is not a JSON object, or has no
    // "samples" array, adds nothing. Times keep the order in which the messages and samples
    // arrived.
    std::vector<int64_t> out;
    for (const Message& m : messages)
        if (m.topic == kMeasurement)
            for (const QJsonValue v :
                 QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("samples")).toArray())
                out.push_back(
                    QDateTime::fromString(v.toObject().value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
                        .toMSecsSinceEpoch());
    return out;
}

bool lastStatusIs(const std::vector<Message>& m, const char* text)
{
    // Walks from the newest message back, so only the latest status counts. After "online" then
    // "offline", asking for "offline" gives true. With no status message at all, the result is
    // false. The comparison is on exact bytes.
    for (auto it = m.rbegin(); it != m.rend(); ++it)
        if (it->topic == kStatus)
            return it->payload == text;
    return false;
}

class CliStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs once per test on cli, before any test body starts it.
        kvox::test::makeInterruptible(cli);
        // Port 0 lets the system pick a free port; the tests read it back through sim.tcpPort().
        // If the simulator fails to start, the test stops here with its output.
        ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")})) << sim.output().toStdString();
    }
    void TearDown() override
    {
        // If an ASSERT ends a test while the CLI still runs, it is killed here so no process
        // outlives the test.
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(5000);
        }
    }
    // Members are destroyed in reverse order, so cli goes first, then broker, then sim.
    SimProcess sim;
    Broker broker;
    QProcess cli;
};

} // namespace

TEST_F(CliStream, KilledPublisherLeavesTheLastWillOffline)
{
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("cli/#")));
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              streamArgs(sim, broker, {QStringLiteral("--rate"), QStringLiteral("100")}));
    ASSERT_TRUE(cli.waitForStarted(5000));
    // Seeing "online" first means the connection carrying the will exists before the kill.
    ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return lastStatusIs(m, "online"); }));
    ASSERT_TRUE(sub.waitForCount(kMeasurement, 1));
    cli.kill(); // SIGKILL: no "offline" of its own
    ASSERT_TRUE(cli.waitForFinished(5000));
    // Only the broker can publish this "offline", since the killed process sent nothing.
    ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return lastStatusIs(m, "offline"); }))
        << broker.output().toStdString();
}

TEST_F(CliStream, CtrlCEndsCleanlyWithStatusOffline)
{
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("cli/#")));
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              streamArgs(sim, broker, {QStringLiteral("--rate"), QStringLiteral("200")}));
    ASSERT_TRUE(cli.waitForStarted(5000));
    ASSERT_TRUE(sub.waitForCount(kMeasurement, 1));
    // Sent only after at least one measurement arrived, so the counts below cannot all be zero.
    KVOX_INTERRUPT(cli);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    const Counts c = parseCounts(out);
    ASSERT_TRUE(c.ok) << out.toStdString();
    EXPECT_GT(c.measured, 0u);
    // With a live broker and a clean end, every measured sample must be delivered and none
    // dropped.
    EXPECT_EQ(c.delivered, c.measured);
    EXPECT_EQ(c.dropped, 0u);
    ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return lastStatusIs(m, "offline"); }));
    // A clean end: the broker saw a DISCONNECT, not a lost connection that sends the will.
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip << " (all but the broker's log line was checked)";
    // Matches the broker's log line for a client id that begins "kvoxdx-1234-", then name
    // characters, then 8 hex digits. The log is only readable from a broker this fixture started,
    // hence the skip above.
    static const QRegularExpression clean(QStringLiteral("kvoxdx-1234-[A-Za-z0-9._-]+-[0-9a-f]{8} disconnected\\."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return broker.output().contains(clean); }, 5000))
        << broker.output().toStdString();
}

TEST_F(CliStream, WrongPasswordIsReportedAndMeasuringGoesOn)
{
    // Skipped on an external broker because the test writes its own password file and broker
    // configuration.
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip;
    const QString passwords = broker.filePath(QStringLiteral("passwords"));
    // mosquitto_passwd -b -c creates the file with user "kvox" and password "right-one", taken
    // from the command line.
    ASSERT_TRUE(
        kvox::test::runTool(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"), passwords,
                                                                 QStringLiteral("kvox"), QStringLiteral("right-one")}));
    // Owner read and write only, before the broker is started with the file.
    QFile::setPermissions(passwords, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Turns off anonymous logins, so only the file's user and password are accepted.
    broker.extraConfig = QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The CLI reads the password from the variable named by --mqtt-password-env, here deliberately
    // not the one in the file.
    env.insert(QStringLiteral("KVOX_MQTT_PW"), QStringLiteral("wrong-one"));
    cli.setProcessEnvironment(env);
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              streamArgs(sim, broker,
                         {QStringLiteral("--count"), QStringLiteral("300"), QStringLiteral("--rate"),
                          QStringLiteral("200"), QStringLiteral("--mqtt-user"), QStringLiteral("kvox"),
                          QStringLiteral("--mqtt-password-env"), QStringLiteral("KVOX_MQTT_PW")}));
    ASSERT_TRUE(cli.waitForStarted(5000));
    // 300 samples at 200 Hz take about 1.5 s; the 30 s limit leaves room for the connection
    // attempts.
    ASSERT_TRUE(cli.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 1) << err.toStdString(); // nothing reached the broker
    // Measuring still finishes all 300 samples, and every one is counted as dropped.
    EXPECT_EQ(out, QStringLiteral("measured=300 delivered=0 dropped=300\n"));
    EXPECT_TRUE(err.contains(QStringLiteral("300 of 300 samples did not reach the broker"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("not authorised"))) << err.toStdString();
    // The wrong password must not be echoed in any error text.
    EXPECT_FALSE(err.contains(QStringLiteral("wrong-one")));
}

TEST_F(CliStream, SensorLostAndBackTheStreamGoesOnWithEvents)
{
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("cli/#")));
    // Saved before the simulator stops, so it can be restarted on the same port the CLI keeps
    // trying.
    const quint16 port = sim.tcpPort();
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              streamArgs(sim, broker, {QStringLiteral("--rate"), QStringLiteral("100")}));
    ASSERT_TRUE(cli.waitForStarted(5000));
    ASSERT_TRUE(sub.waitForCount(kMeasurement, 1));

    sim.stop();
    const QString events = QStringLiteral("cli/1234/event");
    // Builds a predicate per event name. It matches the raw bytes "event":"<name>" in a payload on
    // the event topic, so the JSON must be written without spaces around the colon.
    auto hasEvent = [&](const char* name) {
        return [&events, name](const std::vector<Message>& m) {
            for (const Message& x : m)
                if (x.topic == events && x.payload.contains(QByteArray("\"event\":\"") + name + '"'))
                    return true;
            return false;
        };
    };
    ASSERT_TRUE(sub.waitFor(hasEvent("sensor-connection-lost")));
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port)}))
        << sim.output().toStdString();
    ASSERT_TRUE(sub.waitFor(hasEvent("sensor-connection-regained"), 30000));
    // Counting from the current total requires a measurement published after the sensor came back,
    // not one left from before.
    const std::size_t before = sub.messagesOn(kMeasurement).size();
    ASSERT_TRUE(sub.waitForCount(kMeasurement, before + 1));
    EXPECT_EQ(cli.state(), QProcess::Running);
}

TEST_F(CliStream, FrozenThenKilledBrokerEndsWithHonestCountsAndStatusOne)
{
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("cli/#")));
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              streamArgs(sim, broker,
                         {QStringLiteral("--rate"), QStringLiteral("1000"), QStringLiteral("--mqtt-buffer"),
                          QStringLiteral("300")}));
    ASSERT_TRUE(cli.waitForStarted(5000));
    ASSERT_TRUE(sub.waitForCount(kMeasurement, 1));
    broker.pause();
    QTest::qWait(3000); // frozen: samples pile up, nothing is acknowledged
    broker.kill();
    // Half a second passes after the kill before the interrupt is sent.
    QTest::qWait(500);
    QElapsedTimer clock;
    clock.start();
    KVOX_INTERRUPT(cli);
    ASSERT_TRUE(cli.waitForFinished(15000));
    EXPECT_LT(clock.elapsed(), 10000); // one last attempt of 3 s, then the end
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 1) << err.toStdString();
    const Counts c = parseCounts(out);
    ASSERT_TRUE(c.ok) << out.toStdString();
    // Each measured sample must be counted exactly once, as delivered or as dropped.
    EXPECT_EQ(c.delivered + c.dropped, c.measured);
    EXPECT_GT(c.dropped, 0u);
    // Samples sent before the pause reached the broker, so delivered is above zero as well.
    EXPECT_GT(c.delivered, 0u);
    EXPECT_TRUE(
        err.contains(QStringLiteral("%1 of %2 samples did not reach the broker").arg(c.dropped).arg(c.measured)))
        << err.toStdString();
}

TEST_F(CliStream, ThrottledLinkCountsHonestlyAndMemoryStaysFlat)
{
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    // The CLI talks to the broker only through this proxy, whose port is used in the URL below.
    // The constructor takes the broker's port and the number 20000.
    kvox::test::ThrottledProxy proxy(broker.port(), 20000);
    ASSERT_TRUE(proxy.listen());
    // At 2000 Hz, the 16000 samples take about 8 s, against a buffer of 1000.
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort()), QStringLiteral("stream"),
               QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1/cli").arg(proxy.port()),
               QStringLiteral("--rate"), QStringLiteral("2000"), QStringLiteral("--count"), QStringLiteral("16000"),
               QStringLiteral("--mqtt-buffer"), QStringLiteral("1000")});
    ASSERT_TRUE(cli.waitForStarted(5000));
    // Resident memory while it measures: after the first seconds fill the buffer and the
    // batches in flight, it does not grow with the samples that cannot leave.
    const qint64 pid = cli.processId();
    std::vector<long> rss;
    // Up to 16 readings, 500 ms apart, covering about 8 s. The loop stops early if the CLI exits.
    while (cli.state() == QProcess::Running && rss.size() < 16) {
        QTest::qWait(500);
        rss.push_back(kvox::test::residentKb(pid));
    }
    // Fewer than 16 readings means the process ended before the sampling window was over.
    ASSERT_EQ(rss.size(), 16u) << "the run ended early: " << cli.readAllStandardError().toStdString();
    // Index 4 is the fifth reading, about 2.5 s in. Growth is measured from there to the highest
    // later reading, for example 30000 kB settled and 33000 kB highest gives 3000 kB.
    const long settled = rss[4];
    const long highest = *std::max_element(rss.begin() + 4, rss.end());
    // Readings are always taken, but judged only where kResidentSizeIsMeaningful holds.
    if (kvox::test::kResidentSizeIsMeaningful) {
        EXPECT_LT(highest - settled, 4096) << "kB grown between 2 s and 8 s";
    }
    ASSERT_TRUE(cli.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    // Exit status 1 follows from samples having been dropped, which is checked below.
    EXPECT_EQ(cli.exitCode(), 1);
    const Counts c = parseCounts(out);
    ASSERT_TRUE(c.ok) << out.toStdString();
    // The run stops at --count, so exactly 16000 are measured whatever the link did.
    EXPECT_EQ(c.measured, 16000u);
    EXPECT_EQ(c.delivered + c.dropped, 16000u);
    EXPECT_GT(c.dropped, 0u);
}

TEST_F(CliStream, BrokerNeverThereEndsAfterOneLastAttemptWithStatusOne)
{
    // Nothing listens on this port, so each connection attempt is refused.
    const quint16 nowhere = kvox::test::freePort();
    QElapsedTimer clock;
    clock.start();
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort()), QStringLiteral("stream"),
               QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1/cli").arg(nowhere),
               QStringLiteral("--count"), QStringLiteral("200"), QStringLiteral("--rate"), QStringLiteral("100")});
    ASSERT_TRUE(cli.waitForStarted(5000));
    ASSERT_TRUE(cli.waitForFinished(30000));
    // About 2 s of measuring at 100 Hz, plus the final attempt, must fit in 15 s.
    EXPECT_LT(clock.elapsed(), 15000);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 1) << err.toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(cli.readAllStandardOutput()),
              QStringLiteral("measured=200 delivered=0 dropped=200\n"));
    // The summary names the reason, the refused connection, after the counts.
    EXPECT_TRUE(err.contains(QStringLiteral("200 of 200 samples did not reach the broker: Connection refused")))
        << err.toStdString();
}

TEST_F(CliStream, RateHoldsAfterASensorOutage)
{
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("cli/#")));
    const quint16 port = sim.tcpPort();
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              streamArgs(sim, broker, {QStringLiteral("--rate"), QStringLiteral("100")}));
    ASSERT_TRUE(cli.waitForStarted(5000));
    ASSERT_TRUE(sub.waitForCount(kMeasurement, 1));
    sim.stop();
    QByteArray err;
    // readAllStandardError drains the pipe, so text is accumulated across polls. "next attempt in
    // 2 s" is the second announced wait, so the outage lasts past at least one retry.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += cli.readAllStandardError();
            return err.contains("next attempt in 2 s");
        },
        15000));
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port)}))
        << sim.output().toStdString();
    // The first sample after the outage: the one after the longest pause.
    auto afterOutage = [&](const std::vector<int64_t>& t) -> std::size_t {
        std::size_t at = 0;
        for (std::size_t i = 1; i < t.size(); ++i)
            if (t[i] - t[i - 1] > 1000 && (at == 0 || t[i] - t[i - 1] > t[at] - t[at - 1]))
                at = i;
        return at;
    };
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<Message>& m) {
            const auto t = sampleTimes(m);
            const std::size_t at = afterOutage(t);
            // Waits until at least 1.5 s of samples follow the outage, so the first second after
            // it is complete. When t is empty, at is 0 and t.back() is never reached.
            return at > 0 && t.back() - t[at] >= 1500;
        },
        30000));
    const auto t = sampleTimes(sub.messages());
    const std::size_t at = afterOutage(t);
    // Counts samples from index at whose time falls within 1000 ms of the first one after the
    // outage.
    const auto inFirstSecond = std::count_if(t.begin() + static_cast<std::ptrdiff_t>(at), t.end(),
                                             [&](int64_t x) { return x < t[at] + 1000; });
    // 100 per second, not the samples of the outage made up back to back.
    EXPECT_LE(inFirstSecond, 102);
    // A lower bound of half the rate still requires the stream to actually resume at speed.
    EXPECT_GE(inFirstSecond, 50);
}

TEST_F(CliStream, SensorRetriesBackOffAndCtrlCEndsAWait)
{
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const quint16 nowhere = kvox::test::freePort();
    std::vector<std::pair<qint64, int>> attempts; // (ms since start, announced wait in s)
    QElapsedTimer clock;
    QString err;
    // Chunks may split a line, so all stderr is kept and rescanned on each signal. Only matches
    // beyond those already recorded are appended, which stamps each announcement with the time it
    // was first seen.
    QObject::connect(&cli, &QProcess::readyReadStandardError, [&] {
        err += QString::fromLocal8Bit(cli.readAllStandardError());
        static const QRegularExpression re(QStringLiteral("next attempt in (\\d+) s\n"));
        int n = 0;
        for (auto it = re.globalMatch(err); it.hasNext(); ++n) {
            const auto m = it.next();
            if (n >= static_cast<int>(attempts.size()))
                attempts.emplace_back(clock.elapsed(), m.captured(1).toInt());
        }
    });
    clock.start();
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(nowhere), QStringLiteral("stream"),
               QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1/cli").arg(broker.port())});
    ASSERT_TRUE(cli.waitForStarted(5000));
    // The first four announcements come after waits of 1, 2 and 4 s between them, about 7 s in
    // total, well within 20 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return attempts.size() >= 4; }, 20000)) << err.toStdString();
    // 1 s, 2 s, 4 s, 8 s: each wait as announced, never shorter.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(attempts[i].second, 1 << i);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_GE(attempts[i].first - attempts[i - 1].first, 1000 * attempts[i - 1].second - 100) << i;
    // Ctrl+C in the 8 s wait ends the run at once.
    const qint64 sent = clock.elapsed();
    KVOX_INTERRUPT(cli);
    ASSERT_TRUE(cli.waitForFinished(10000));
    // The fourth announcement promised 8 s, so finishing within 2 s shows the interrupt cut the
    // wait short.
    EXPECT_LT(clock.elapsed() - sent, 2000);
    EXPECT_EQ(cli.exitCode(), 1); // nothing measured
    // No sensor was reached, so all three counts are zero.
    EXPECT_EQ(QString::fromLocal8Bit(cli.readAllStandardOutput()),
              QStringLiteral("measured=0 delivered=0 dropped=0\n"));
}

TEST(CliStreamOptions, RefusedCommandLines)
{
    struct Case {
        QStringList args;
        const char* errorPart;
    };
    // --tcp with a host and no port, then the subcommand; each case appends its own options.
    const QStringList base = {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1"), QStringLiteral("stream")};
    // Each case is a command line that must fail, with a fragment of the expected message. The
    // cases cover: no --mqtt; credentials in the URL; a zero rate; a comma decimal; mqtts without
    // --mqtt-ca; a certificate without a key; QoS 3; a --mqtt-password option that does not exist;
    // a non-mqtt scheme echoed with the password masked; an encoded NUL or '#' in the topic; a
    // leading '$'; and a 1025-byte path.
    const Case cases[] = {
        {{}, "--mqtt"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://u:secret@h/p")}, "password"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/p"), QStringLiteral("--rate"), QStringLiteral("0")},
         "--rate"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/p"), QStringLiteral("--rate"), QStringLiteral("1,5")},
         "--rate"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtts://h/p")}, "--mqtt-ca"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/p"), QStringLiteral("--mqtt-cert"), QStringLiteral("c")},
         "--mqtt-key"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/p"), QStringLiteral("--mqtt-qos"), QStringLiteral("3")},
         "--mqtt-qos"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/p"), QStringLiteral("--mqtt-password"),
          QStringLiteral("x")},
         "unknown option"},
        {{QStringLiteral("--mqtt"), QStringLiteral("http://u:secret@h/p")}, "http://u:***@h/p"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/a%00b")}, "NUL"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/a%23b")}, "#"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/$SYS/p")}, "begin with $"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/") + QString(1025, QLatin1Char('p'))}, "1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // Parsed in process by cli::parseArguments; no CLI binary is started here.
        const auto r = cli::parseArguments(base + c.args);
        ASSERT_EQ(r.kind, cli::ParseResult::Kind::Error);
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.errorPart))) << r.error.toStdString();
        // Whatever the case, the text "secret" must never appear in an error.
        EXPECT_FALSE(r.error.contains(QStringLiteral("secret")));
    }
    // A valid line: mqtts with an explicit port 9, a two-level path as the prefix, a fractional
    // rate written with a dot, and a count.
    const auto ok = cli::parseArguments(base + QStringList{QStringLiteral("--mqtt"), QStringLiteral("mqtts://h:9/a/b"),
                                                           QStringLiteral("--mqtt-ca"), QStringLiteral("ca.crt"),
                                                           QStringLiteral("--rate"), QStringLiteral("2.5"),
                                                           QStringLiteral("--count"), QStringLiteral("7")});
    ASSERT_EQ(ok.kind, cli::ParseResult::Kind::Run) << ok.error.toStdString();
    EXPECT_EQ(ok.options.command, cli::Command::Stream);
    EXPECT_EQ(ok.options.stream.mqtt.Host, QStringLiteral("h"));
    EXPECT_EQ(ok.options.stream.mqtt.Port, 9);
    // The mqtts scheme alone turns Tls on, with the CA given by --mqtt-ca.
    EXPECT_TRUE(ok.options.stream.mqtt.Tls);
    EXPECT_EQ(ok.options.stream.mqtt.TopicPrefix, QStringLiteral("a/b"));
    EXPECT_DOUBLE_EQ(ok.options.stream.rateHz, 2.5);
    EXPECT_EQ(ok.options.stream.count, 7);
}
