// `kvoxdx-cli stream` as a process against the simulator and a real broker: the last will
// after SIGKILL, a clean end on Ctrl+C, measuring that goes on with a wrong password, and
// the command line's refusals.
#include "BrokerFixture.h"
#include "SimProcess.h"

#include "CliOptions.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

using namespace kvox;
using kvox::test::Broker;
using kvox::test::Message;
using kvox::test::SimProcess;
using kvox::test::Subscriber;

namespace {

const QString kStatus = QStringLiteral("cli/1234/status");
const QString kMeasurement = QStringLiteral("cli/1234/measurement");

QStringList streamArgs(const SimProcess& sim, const Broker& broker, const QStringList& more)
{
    return QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort()),
                       QStringLiteral("stream"), QStringLiteral("--mqtt"),
                       QStringLiteral("mqtt://127.0.0.1:%1/cli").arg(broker.port())} +
           more;
}

bool lastStatusIs(const std::vector<Message>& m, const char* text)
{
    for (auto it = m.rbegin(); it != m.rend(); ++it)
        if (it->topic == kStatus)
            return it->payload == text;
    return false;
}

class CliStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")})) << sim.output().toStdString();
    }
    void TearDown() override
    {
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(5000);
        }
    }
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
    ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return lastStatusIs(m, "online"); }));
    ASSERT_TRUE(sub.waitForCount(kMeasurement, 1));
    cli.kill(); // SIGKILL: no "offline" of its own
    ASSERT_TRUE(cli.waitForFinished(5000));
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
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QStringLiteral("measured="))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(" dropped=0"))) << out.toStdString();
    ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return lastStatusIs(m, "offline"); }));
    // A clean end: the broker saw a DISCONNECT, not a lost connection that sends the will.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return broker.output().contains(QStringLiteral("kvoxdx-1234 disconnected.")); }, 5000))
        << broker.output().toStdString();
}

TEST_F(CliStream, WrongPasswordIsReportedAndMeasuringGoesOn)
{
    const QString passwords = broker.filePath(QStringLiteral("passwords"));
    ASSERT_TRUE(
        kvox::test::runTool(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"), passwords,
                                                                 QStringLiteral("kvox"), QStringLiteral("right-one")}));
    QFile::setPermissions(passwords, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    broker.extraConfig = QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVOX_MQTT_PW"), QStringLiteral("wrong-one"));
    cli.setProcessEnvironment(env);
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              streamArgs(sim, broker,
                         {QStringLiteral("--count"), QStringLiteral("300"), QStringLiteral("--rate"),
                          QStringLiteral("200"), QStringLiteral("--mqtt-user"), QStringLiteral("kvox"),
                          QStringLiteral("--mqtt-password-env"), QStringLiteral("KVOX_MQTT_PW")}));
    ASSERT_TRUE(cli.waitForStarted(5000));
    ASSERT_TRUE(cli.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("measured=300 published=0 dropped=300\n"));
    EXPECT_TRUE(err.contains(QStringLiteral("not authorised"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("wrong-one")));
}

TEST_F(CliStream, SensorLostAndBackTheStreamGoesOnWithEvents)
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
    const QString events = QStringLiteral("cli/1234/event");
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
    const std::size_t before = sub.messagesOn(kMeasurement).size();
    ASSERT_TRUE(sub.waitForCount(kMeasurement, before + 1));
    EXPECT_EQ(cli.state(), QProcess::Running);
}

TEST(CliStreamOptions, RefusedCommandLines)
{
    struct Case {
        QStringList args;
        const char* errorPart;
    };
    const QStringList base = {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1"), QStringLiteral("stream")};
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const auto r = cli::parseArguments(base + c.args);
        ASSERT_EQ(r.kind, cli::ParseResult::Kind::Error);
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.errorPart))) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains(QStringLiteral("secret")));
    }
    const auto ok = cli::parseArguments(base + QStringList{QStringLiteral("--mqtt"), QStringLiteral("mqtts://h:9/a/b"),
                                                           QStringLiteral("--mqtt-ca"), QStringLiteral("ca.crt"),
                                                           QStringLiteral("--rate"), QStringLiteral("2.5"),
                                                           QStringLiteral("--count"), QStringLiteral("7")});
    ASSERT_EQ(ok.kind, cli::ParseResult::Kind::Run) << ok.error.toStdString();
    EXPECT_EQ(ok.options.command, cli::Command::Stream);
    EXPECT_EQ(ok.options.stream.mqtt.Host, QStringLiteral("h"));
    EXPECT_EQ(ok.options.stream.mqtt.Port, 9);
    EXPECT_TRUE(ok.options.stream.mqtt.Tls);
    EXPECT_EQ(ok.options.stream.mqtt.TopicPrefix, QStringLiteral("a/b"));
    EXPECT_DOUBLE_EQ(ok.options.stream.rateHz, 2.5);
    EXPECT_EQ(ok.options.stream.count, 7);
}
