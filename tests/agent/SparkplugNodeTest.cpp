// The agent's Sparkplug B edge node in the test's process, against a real Mosquitto broker,
// its messages decoded by the tests' own wire-format decoder: aliases unique over the node
// and stable across rebirths and restarts (2 and 32 devices); births held until the primary
// host is online; a backlog from before a restart flagged historical; seq continuous over
// every message of all devices across its wrap; bdSeq one more for every session, across
// reconnects and restarts, in NBIRTH and in both kinds of NDEATH; the batches a lost
// connection did not write go out first in the next session, in order.

#include "BrokerFixture.h"
#include "QtPrinters.h"
#include "SparkplugDecoder.h"

#include "agent/AgentConfig.h"
#include "agent/SparkplugNode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kvox;
using kvox::test::Broker;
using kvox::test::Commander;
using kvox::test::decode;
using kvox::test::DMetric;
using kvox::test::Message;
using kvox::test::Subscriber;
using kvox::test::WatchedBroker;

namespace {

const QString kPrefix = QStringLiteral("spBv1.0/Plant/");
const QString kStateTopic = QStringLiteral("spBv1.0/STATE/scada-1");

QString topicOf(const char* type, const QString& device = {})
{
    return kPrefix + QLatin1String(type) + QStringLiteral("/edge") +
           (device.isEmpty() ? QString() : QLatin1Char('/') + device);
}

QString deviceName(int i)
{
    return QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
}

agent::AgentConfig nodeConfig(quint16 port, const QString& stateDir, int devices, const QString& primaryHost = {})
{
    agent::AgentConfig c;
    c.name = QStringLiteral("edge");
    c.stateDir = stateDir;
    c.mqttEnabled = true;
    c.mqtt.Enabled = true;
    c.mqtt.Host = QStringLiteral("127.0.0.1");
    c.mqtt.Port = port;
    c.mqtt.KeepAlive = 10;
    c.mqtt.Format = mqtt::PayloadFormat::SparkplugB;
    c.mqtt.SparkplugGroup = QStringLiteral("Plant");
    c.mqtt.SparkplugNode = QStringLiteral("edge");
    c.mqtt.PrimaryHost = primaryHost;
    for (int i = 0; i < devices; ++i) {
        agent::SensorConfig s;
        s.name = deviceName(i);
        c.sensors.push_back(s);
    }
    return c;
}

mqtt::SensorMeta metaOf(int i)
{
    mqtt::SensorMeta m = test::simulatedSensorMeta(0);
    m.serial = QString::number(1000 + i);
    m.name = deviceName(i);
    return m;
}

mqtt::Sample sampleOf(uint64_t seq)
{
    mqtt::Sample s;
    s.seq = seq;
    s.timeMs = 1797449400123 + static_cast<int64_t>(seq);
    s.values.ELeft = static_cast<uint16_t>(seq);
    s.valueUm = static_cast<int32_t>(seq);
    return s;
}

/// The node's births, data and deaths, in arrival order (no commands, no host STATE).
std::vector<Message> nodeMessages(Subscriber& sub)
{
    std::vector<Message> out;
    for (Message& m : sub.messages())
        if (m.topic.startsWith(kPrefix) && !m.topic.contains(QStringLiteral("CMD")))
            out.push_back(std::move(m));
    return out;
}

std::optional<uint64_t> bdSeqOf(const QByteArray& payload)
{
    for (const DMetric& m : decode(payload).metrics)
        if (m.name == QStringLiteral("bdSeq"))
            return m.longValue;
    return std::nullopt;
}

/// Measurement/seq of every sample in the DDATA of `device` (by the alias of its first
/// DBIRTH), with the historical flags, in arrival order; of the last `lastMessages` only
/// when given.
std::vector<std::pair<uint64_t, bool>> dataSeqs(Subscriber& sub, const QString& device,
                                                std::size_t lastMessages = SIZE_MAX)
{
    std::optional<uint64_t> alias;
    for (const DMetric& m : decode(sub.messagesOn(topicOf("DBIRTH", device)).at(0).payload).metrics)
        if (m.name == QStringLiteral("Measurement/seq"))
            alias = m.alias;
    std::vector<std::pair<uint64_t, bool>> out;
    const std::vector<Message> data = sub.messagesOn(topicOf("DDATA", device));
    for (std::size_t i = data.size() - std::min(data.size(), lastMessages); i < data.size(); ++i)
        for (const DMetric& m : decode(data[i].payload).metrics)
            if (alias && m.alias == alias)
                out.emplace_back(m.longValue.value_or(0), m.historical);
    return out;
}

bool waitDelivered(agent::SparkplugNode& node, const QString& device, uint64_t n)
{
    return QTest::qWaitFor([&] { return node.progress(device).delivered >= n; }, 10000);
}

/// A broker with a subscriber of everything Sparkplug B, and a state folder for the node.
class SparkplugNodeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_watched.start()) << m_watched.broker.output().toStdString(); }
    agent::AgentConfig config(int devices, const QString& primaryHost = {}) const
    {
        return nodeConfig(m_watched.broker.port(), m_state.path(), devices, primaryHost);
    }
    quint16 port() const { return m_watched.broker.port(); }
    Subscriber& subscriber() { return m_watched.sub; }
    QString statePath() const { return m_state.path(); }

private:
    WatchedBroker m_watched;
    QTemporaryDir m_state;
};

} // namespace

TEST_F(SparkplugNodeTest, AliasesAreUniqueOverTheNodeAndStableAcrossRebirthsAndRestarts)
{
    for (const int devices : {2, 32}) {
        SCOPED_TRACE(devices);
        WatchedBroker watched;
        ASSERT_TRUE(watched.start()) << watched.broker.output().toStdString();
        Broker& broker = watched.broker;
        Subscriber& sub = watched.sub;
        QTemporaryDir state;
        const agent::AgentConfig config = nodeConfig(broker.port(), state.path(), devices);
        auto allBorn = [&](std::size_t n) {
            for (int i = 0; i < devices; ++i)
                if (!sub.waitForCount(topicOf("DBIRTH", deviceName(i)), n, 15000))
                    return false;
            return true;
        };
        QStringList messages;
        {
            agent::SparkplugNode node;
            ASSERT_TRUE(node.start(config, messages)) << messages.join(QLatin1Char('\n')).toStdString();
            for (int i = 0; i < devices; ++i)
                node.deviceUp(deviceName(i), metaOf(i));
            ASSERT_TRUE(allBorn(1));
            for (int i = 0; i < devices; ++i) {
                node.noteSample(deviceName(i), sampleOf(1));
                node.offer(deviceName(i), {sampleOf(1)});
            }
            for (int i = 0; i < devices; ++i)
                ASSERT_TRUE(sub.waitForCount(topicOf("DDATA", deviceName(i)), 1));
            Commander host;
            ASSERT_TRUE(host.start(broker.port()));
            ASSERT_TRUE(
                host.send(topicOf("NCMD"), test::commandPayload("Node Control/Rebirth", true, std::nullopt)));
            ASSERT_TRUE(allBorn(2));
            node.stop();
        }
        {
            // A restart with the same configuration; the sensors come up in another order.
            agent::SparkplugNode node;
            ASSERT_TRUE(node.start(config, messages));
            for (int i = devices - 1; i >= 0; --i)
                node.deviceUp(deviceName(i), metaOf(i));
            ASSERT_TRUE(allBorn(3));
            node.stop();
        }

        using Aliases = std::map<QString, uint64_t>; // metric name -> alias
        auto birthAliases = [&](const QString& device, std::size_t n) {
            Aliases out;
            for (const DMetric& m : decode(sub.messagesOn(topicOf("DBIRTH", device)).at(n).payload).metrics)
                out[m.name.value_or(QString())] = m.alias.value_or(0);
            return out;
        };
        std::set<uint64_t> used;
        for (const DMetric& m : decode(sub.messagesOn(topicOf("NBIRTH")).at(0).payload).metrics)
            if (m.alias)
                used.insert(*m.alias);
        for (int i = 0; i < devices; ++i) {
            const QString device = deviceName(i);
            SCOPED_TRACE(device.toStdString());
            const Aliases first = birthAliases(device, 0);
            ASSERT_EQ(first.size(), 28u);
            EXPECT_EQ(birthAliases(device, 1), first); // rebirth
            EXPECT_EQ(birthAliases(device, 2), first); // restart
            std::set<uint64_t> own;
            for (const auto& [name, alias] : first) {
                EXPECT_TRUE(used.insert(alias).second) << name.toStdString() << ": alias " << alias << " used twice";
                own.insert(alias);
            }
            // Its data use its own aliases only.
            for (const DMetric& m : decode(sub.messagesOn(topicOf("DDATA", device)).at(0).payload).metrics)
                EXPECT_TRUE(own.count(m.alias.value_or(0))) << "alias " << m.alias.value_or(0);
        }
    }
}

TEST_F(SparkplugNodeTest, BirthsWaitUntilThePrimaryHostIsOnlineAndTheWaitingDataFollowAsHistory)
{
    Subscriber& sub = subscriber();
    Commander host;
    ASSERT_TRUE(host.start(port()));
    // A retained STATE the node cannot read: its report shows that the node is connected and
    // subscribed, the point at which a node that does not wait would have sent its births.
    ASSERT_TRUE(host.send(kStateTopic, "not yet", true));
    agent::SparkplugNode node;
    QSignalSpy problems(&node, &agent::SparkplugNode::problem);
    QStringList messages;
    ASSERT_TRUE(node.start(config(1, QStringLiteral("scada-1")), messages));
    const QString device = deviceName(0);
    node.deviceUp(device, metaOf(0));
    for (uint64_t seq = 1; seq <= 5; ++seq) {
        node.noteSample(device, sampleOf(seq));
        node.offer(device, {sampleOf(seq)});
    }
    ASSERT_TRUE(test::waitForText(problems, QStringLiteral("not understood")));
    EXPECT_FALSE(node.accepting(device));

    const QByteArray online = QStringLiteral(R"({"online":true,"timestamp":%1})")
                                  .arg(QDateTime::currentMSecsSinceEpoch())
                                  .toUtf8();
    ASSERT_TRUE(host.send(kStateTopic, online, true));
    ASSERT_TRUE(sub.waitForCount(topicOf("DDATA", device), 1));
    node.noteSample(device, sampleOf(6));
    node.offer(device, {sampleOf(6)});
    ASSERT_TRUE(waitDelivered(node, device, 6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dataSeqs(sub, device).size() == 6; }, 5000));

    // In arrival order (repeats taken as one): the host's two STATEs, then NBIRTH, DBIRTH and the data.
    std::vector<QString> order;
    for (const Message& m : sub.messages())
        if (order.empty() || order.back() != m.topic)
            order.push_back(m.topic);
    const std::vector<QString> expected = {kStateTopic, topicOf("NBIRTH"), topicOf("DBIRTH", device),
                                           topicOf("DDATA", device)};
    EXPECT_EQ(order, expected);
    const auto seqs = dataSeqs(sub, device);
    for (std::size_t i = 0; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], std::make_pair(static_cast<uint64_t>(i + 1), i < 5)) << i; // the waiting ones: history
    node.stop();
}

TEST_F(SparkplugNodeTest, SamplesSpooledBeforeARestartAreHistoryAfterTheBirth)
{
    Subscriber& sub = subscriber();
    agent::SparkplugNode node;
    QStringList messages;
    ASSERT_TRUE(node.start(config(1), messages));
    // A restarted agent: the sensor is up and born before it measured anything in this run,
    // and the spool offers what the last run measured.
    const QString device = deviceName(0);
    node.deviceUp(device, metaOf(0));
    ASSERT_TRUE(sub.waitForCount(topicOf("DBIRTH", device), 1));
    std::vector<mqtt::Sample> backlog;
    for (uint64_t seq = 1; seq <= 50; ++seq)
        backlog.push_back(sampleOf(seq));
    node.offer(device, backlog);
    ASSERT_TRUE(waitDelivered(node, device, 50));
    for (uint64_t seq = 51; seq <= 52; ++seq) { // measured now
        node.noteSample(device, sampleOf(seq));
        node.offer(device, {sampleOf(seq)});
    }
    ASSERT_TRUE(waitDelivered(node, device, 52));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dataSeqs(sub, device).size() == 52; }, 5000));
    const auto seqs = dataSeqs(sub, device);
    for (std::size_t i = 0; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], std::make_pair(static_cast<uint64_t>(i + 1), i < 50)) << i;
    node.stop();
}

TEST_F(SparkplugNodeTest, SeqRunsOnOverBirthsDataAndDeathsOfAllDevicesAndWraps)
{
    Subscriber& sub = subscriber();
    constexpr int kDevices = 3;
    constexpr int kRounds = 60; // 5 messages a round: past 255 after about 50
    agent::SparkplugNode node;
    QStringList messages;
    ASSERT_TRUE(node.start(config(kDevices), messages));
    for (int i = 0; i < kDevices; ++i)
        node.deviceUp(deviceName(i), metaOf(i));
    for (int i = 0; i < kDevices; ++i)
        ASSERT_TRUE(sub.waitForCount(topicOf("DBIRTH", deviceName(i)), 1));
    // Each round: a sample of every device (DDATA), then one device lost (DDEATH) and back (DBIRTH).
    for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < kDevices; ++i) {
            const mqtt::Sample s = sampleOf(static_cast<uint64_t>(r + 1));
            node.noteSample(deviceName(i), s);
            node.offer(deviceName(i), {s});
        }
        for (int i = 0; i < kDevices; ++i)
            ASSERT_TRUE(waitDelivered(node, deviceName(i), static_cast<uint64_t>(r + 1))) << r;
        const QString lost = deviceName(r % kDevices);
        const std::size_t births = sub.messagesOn(topicOf("DBIRTH", lost)).size();
        node.deviceDown(lost);
        node.deviceUp(lost, metaOf(r % kDevices));
        ASSERT_TRUE(sub.waitForCount(topicOf("DBIRTH", lost), births + 1)) << r;
    }
    const std::size_t total = 1 + kDevices + 5 * kRounds;
    ASSERT_TRUE(sub.waitFor([&](const std::vector<Message>&) { return nodeMessages(sub).size() >= total; }));
    node.stop();
    ASSERT_TRUE(sub.waitForCount(topicOf("NDEATH"), 1));
    const auto all = nodeMessages(sub);
    ASSERT_EQ(all.size(), total + 1);
    EXPECT_EQ(all.front().topic, topicOf("NBIRTH"));
    EXPECT_EQ(all.back().topic, topicOf("NDEATH"));
    std::map<QString, int> kinds;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        const auto p = decode(all[i].payload);
        ASSERT_TRUE(p.ok) << i;
        EXPECT_EQ(p.seq, i % 256) << "message " << i << " on " << all[i].topic.toStdString();
        ++kinds[all[i].topic.section(QLatin1Char('/'), 2, 2)];
    }
    EXPECT_FALSE(decode(all.back().payload).seq); // NDEATH has none
    EXPECT_EQ(kinds, (std::map<QString, int>{{QStringLiteral("NBIRTH"), 1},
                                             {QStringLiteral("DBIRTH"), kDevices + kRounds},
                                             {QStringLiteral("DDATA"), kDevices * kRounds},
                                             {QStringLiteral("DDEATH"), kRounds}}));
}

// Batches handed to the socket but not yet written when the connection is lost go out
// again in the next session ahead of the rest and in their order: a device's samples
// arrive in the order they were measured.
TEST_F(SparkplugNodeTest, BatchesNotWrittenBeforeALossGoOutFirstAndInOrder)
{
    Subscriber& sub = subscriber();
    // A slow link first: the node's socket fills and its batches wait to be written.
    auto slow = std::make_unique<test::ThrottledProxy>(port(), 20000);
    ASSERT_TRUE(slow->listen());
    const quint16 linkPort = slow->port();
    agent::AgentConfig c = config(1);
    c.mqtt.Port = linkPort;
    agent::SparkplugNode node;
    QStringList messages;
    ASSERT_TRUE(node.start(c, messages)) << messages.join(QLatin1Char('\n')).toStdString();
    const QString device = deviceName(0);
    node.deviceUp(device, metaOf(0));
    ASSERT_TRUE(sub.waitForCount(topicOf("DBIRTH", device), 1));
    constexpr uint64_t kSamples = 20000; // about 9 MB, more than the socket's buffers take
    std::vector<mqtt::Sample> samples;
    for (uint64_t seq = 1; seq <= kSamples; ++seq)
        samples.push_back(sampleOf(seq));
    node.noteSample(device, samples.back());
    node.offer(device, samples);
    // Stalled: nothing more gets written for a while.
    uint64_t stalledAt = UINT64_MAX;
    int unchanged = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const uint64_t delivered = node.progress(device).delivered;
            unchanged = delivered == stalledAt ? unchanged + 1 : 0;
            stalledAt = delivered;
            return unchanged >= 30;
        },
        30000));
    ASSERT_LT(stalledAt, kSamples);

    // The link breaks; a fast one takes its place on the same port.
    slow.reset();
    test::ThrottledProxy fast(port(), 100 << 20);
    ASSERT_TRUE(fast.listen(linkPort));
    ASSERT_TRUE(sub.waitForCount(topicOf("NBIRTH"), 2, 30000));
    ASSERT_TRUE(waitDelivered(node, device, kSamples));
    const auto last = [&] { return dataSeqs(sub, device, 1); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !last().empty() && last().back().first == kSamples; }, 15000));
    const auto seqs = dataSeqs(sub, device);
    for (std::size_t i = 1; i < seqs.size(); ++i)
        ASSERT_LT(seqs[i - 1].first, seqs[i].first) << "sample " << i << " of " << seqs.size();
    node.stop();
}

TEST_F(SparkplugNodeTest, BdSeqIsOneMoreForEverySessionAcrossReconnectsAndRestartsAndEveryNdeathCarriesIt)
{
    Subscriber& sub = subscriber();
    {
        // The last run ended with 254 as the next bdSeq: the sessions below are 254, 255, 0.
        QFile f(QDir(statePath()).filePath(QStringLiteral("sparkplug-bdseq")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("254\n");
    }
    QStringList messages;
    {
        agent::SparkplugNode node;
        ASSERT_TRUE(node.start(config(1), messages));
        node.deviceUp(deviceName(0), metaOf(0));
        ASSERT_TRUE(sub.waitForCount(topicOf("DBIRTH", deviceName(0)), 1));
        // Another client takes the node's client id over: the broker drops the node's
        // connection without DISCONNECT and sends its last will; the node connects again.
        {
            Commander usurper;
            ASSERT_TRUE(usurper.start(port(), QStringLiteral("kvoxdx-agent-edge-sparkplug")));
            ASSERT_TRUE(sub.waitForCount(topicOf("NDEATH"), 1));
        }
        ASSERT_TRUE(sub.waitForCount(topicOf("NBIRTH"), 2, 30000));
        ASSERT_TRUE(sub.waitForCount(topicOf("DBIRTH", deviceName(0)), 2));
        node.stop(); // the clean end
        ASSERT_TRUE(sub.waitForCount(topicOf("NDEATH"), 2));
    }
    {
        agent::SparkplugNode node; // the agent restarted
        ASSERT_TRUE(node.start(config(1), messages));
        ASSERT_TRUE(sub.waitForCount(topicOf("NBIRTH"), 3));
        node.stop();
        ASSERT_TRUE(sub.waitForCount(topicOf("NDEATH"), 3));
    }
    // Births and deaths alternate, each death with its session's bdSeq.
    std::vector<std::pair<QString, uint64_t>> sessions;
    for (const Message& m : nodeMessages(sub))
        if (m.topic == topicOf("NBIRTH") || m.topic == topicOf("NDEATH"))
            sessions.emplace_back(m.topic.section(QLatin1Char('/'), 2, 2), bdSeqOf(m.payload).value_or(999));
    const std::vector<std::pair<QString, uint64_t>> expected = {
        {QStringLiteral("NBIRTH"), 254}, {QStringLiteral("NDEATH"), 254}, // the will
        {QStringLiteral("NBIRTH"), 255}, {QStringLiteral("NDEATH"), 255}, // the clean end
        {QStringLiteral("NBIRTH"), 0},   {QStringLiteral("NDEATH"), 0},   // after the restart
    };
    EXPECT_EQ(sessions, expected);
    EXPECT_FALSE(sub.messagesOn(topicOf("NDEATH")).front().retained);
}
