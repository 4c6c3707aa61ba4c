// Sparkplug B against a real Mosquitto broker: the birth, data and death messages decoded
// here by a decoder of the protobuf wire format of our own (not the code under test) and
// checked field by field; seq wrapping past 255 continuous over DDATA, DDEATH and DBIRTH;
// the rebirth command and refused writes; the primary host going offline and online
// (historical DDATA in order, none lost), the births held until it is online, a STATE
// stamped far ahead disregarded; and `kvoxdx-cli stream --sparkplug` with the simulator:
// the sensor lost and back (DDEATH, DBIRTH) and the last will after SIGKILL, bdSeq going on
// from one run to the next; the command line's --sparkplug options.
#include "BrokerFixture.h"
#include "SimProcess.h"
#include "SparkplugDecoder.h"

#include "CliOptions.h"
#include "files/ProgramPaths.h"
#include "mqtt/MqttPublisher.h"
#include "mqtt/SparkplugPayload.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>

using namespace kvox;
using namespace kvox::mqtt;
using kvox::test::Broker;
using kvox::test::commandPayload;
using kvox::test::Commander;
using kvox::test::decode;
using kvox::test::DMetric;
using kvox::test::DPayload;
using kvox::test::Message;
using kvox::test::SimProcess;
using kvox::test::Subscriber;

namespace {

// ---- Fixture ---------------------------------------------------------------------------

constexpr int64_t kTime = 1797449400123; // 2026-12-16T19:30:00.123Z

// Topics take the form spBv1.0/GROUP/TYPE/NODE, with the device as a fifth level; group and node
// match sparkplugSettings, and the device S4711 goes with the serial number "4711" that the DBIRTH
// check below expects.
const QString kNbirth = QStringLiteral("spBv1.0/Plant/NBIRTH/line-1");
const QString kNdeath = QStringLiteral("spBv1.0/Plant/NDEATH/line-1");
const QString kNcmd = QStringLiteral("spBv1.0/Plant/NCMD/line-1");
const QString kDbirth = QStringLiteral("spBv1.0/Plant/DBIRTH/line-1/S4711");
const QString kDdeath = QStringLiteral("spBv1.0/Plant/DDEATH/line-1/S4711");
const QString kDdata = QStringLiteral("spBv1.0/Plant/DDATA/line-1/S4711");
const QString kDcmd = QStringLiteral("spBv1.0/Plant/DCMD/line-1/S4711");

// The -3 passed here reappears as the Calibration/Offset that the DBIRTH check expects.
SensorMeta testMeta()
{
    return test::simulatedSensorMeta(-3);
}

// PrimaryHost is left empty here; tests that need a primary host set it on their own copy of these
// settings.
MqttSettings sparkplugSettings(quint16 port)
{
    MqttSettings s;
    s.Enabled = true;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = port;
    s.KeepAlive = 10;
    s.Format = PayloadFormat::SparkplugB;
    s.SparkplugGroup = QStringLiteral("Plant");
    s.SparkplugNode = QStringLiteral("line-1");
    return s;
}

// ERight is eLeft + 100, so frame(101) must show e_right 201; eLeft marks each sample so
// ddataLefts can trace order and loss.
measure::MeasurementValues frame(uint16_t eLeft)
{
    measure::MeasurementValues v;
    v.ELeft = eLeft;
    v.ERight = static_cast<uint16_t>(eLeft + 100);
    v.MValue = 100;
    v.MValUm = -793750;
    v.SecondUm = 12;
    v.Edges = 2;
    v.Period = 1000;
    v.DirtState = 3;
    return v;
}

// Returns the first metric with that name as a pointer into `p`, valid only while `p` lives;
// nullptr when no metric has the name.
const DMetric* byName(const DPayload& p, const QString& name)
{
    for (const DMetric& m : p.metrics)
        if (m.name == name)
            return &m;
    return nullptr;
}

/// The node's messages (births, data, deaths of node and device) in arrival order.
std::vector<Message> nodeMessages(const std::vector<Message>& all)
{
    // Keeps the node's own messages under group Plant and drops the NCMD and DCMD topics the test
    // host sends. STATE topics lie outside spBv1.0/Plant/ and are dropped too.
    std::vector<Message> out;
    for (const Message& m : all)
        if (m.topic.startsWith(QStringLiteral("spBv1.0/Plant/")) && !m.topic.contains(QStringLiteral("CMD")))
            out.push_back(m);
    return out;
}

/// The e_left values (alias 11) of every DDATA in `messages`, with their historical flags.
std::vector<std::pair<uint64_t, bool>> ddataLefts(const std::vector<Message>& messages)
{
    // A metric without an int value shows as 99999, which no frame in these tests uses as e_left
    // (the highest is 1207).
    std::vector<std::pair<uint64_t, bool>> out;
    for (const Message& m : messages)
        if (m.topic == kDdata)
            for (const DMetric& x : decode(m.payload).metrics)
                if (x.alias == 11u)
                    out.emplace_back(x.intValue.value_or(99999), x.historical);
    return out;
}

bool waitOnline(MqttPublisher& p)
{
    // Polls the publisher's lamp for up to 15 s.
    return QTest::qWaitFor([&] { return p.lamp() == MqttPublisher::Lamp::Online; }, 15000);
}

} // namespace

TEST(Sparkplug, BirthDataAndDeathDecodedFieldByField)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("spBv1.0/#")));

    MqttPublisher publisher;
    QString error;
    ASSERT_TRUE(publisher.configure(sparkplugSettings(broker.port()), error)) << error.toStdString();
    SensorMeta meta = testMeta();
    meta.lowerSpecUm = 790000;
    meta.upperSpecUm = 800500;
    publisher.setSensor(meta);
    ASSERT_TRUE(waitOnline(publisher)) << publisher.statusText().toStdString();
    ASSERT_TRUE(sub.waitForCount(kDbirth, 1));
    // The second argument comes back as value_um and, divided by 1000, as value_mm: -793750 gives
    // -793.75 and 65 gives 0.065.
    publisher.takeSampleAt(frame(100), -793750, kTime);
    publisher.takeSampleAt(frame(101), 65, kTime + 7);
    // Both samples are expected in a single DDATA; the count of four messages below confirms that
    // no second one was sent.
    ASSERT_TRUE(sub.waitForCount(kDdata, 1));
    // Shutting down publishes the NDEATH whose bdSeq is checked below.
    publisher.shutdown();
    ASSERT_TRUE(sub.waitForCount(kNdeath, 1));

    const auto all = nodeMessages(sub.messages());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].topic, kNbirth);
    EXPECT_EQ(all[1].topic, kDbirth);
    EXPECT_EQ(all[2].topic, kDdata);
    EXPECT_EQ(all[3].topic, kNdeath);
    for (const Message& m : all)
        EXPECT_FALSE(m.retained) << m.topic.toStdString();

    // NBIRTH: seq 0, bdSeq of this session (the first: 0), the rebirth control.
    const DPayload nbirth = decode(all[0].payload);
    ASSERT_TRUE(nbirth.ok);
    EXPECT_TRUE(nbirth.unknownFields.empty());
    EXPECT_EQ(nbirth.seq, 0u);
    ASSERT_TRUE(nbirth.timestamp);
    ASSERT_EQ(nbirth.metrics.size(), 2u);
    EXPECT_EQ(nbirth.metrics[0].name, QStringLiteral("bdSeq"));
    EXPECT_EQ(nbirth.metrics[0].datatype, 8u); // UInt64
    EXPECT_EQ(nbirth.metrics[0].longValue, 0u);
    EXPECT_EQ(nbirth.metrics[1].name, QStringLiteral("Node Control/Rebirth"));
    EXPECT_EQ(nbirth.metrics[1].alias, 1u);
    EXPECT_EQ(nbirth.metrics[1].datatype, 11u); // Boolean
    EXPECT_EQ(nbirth.metrics[1].boolValue, false);

    // DBIRTH: seq 1; every metric named, with alias and type; values null before the first
    // sample; units and the tolerance limits as properties; the sensor's data.
    const DPayload dbirth = decode(all[1].payload);
    ASSERT_TRUE(dbirth.ok);
    EXPECT_EQ(dbirth.seq, 1u);
    // Alias 1 is seeded because NBIRTH already gives it to the rebirth control, so a device metric
    // reusing it fails the insert.
    std::set<uint64_t> aliases{1};
    for (const DMetric& m : dbirth.metrics) {
        ASSERT_TRUE(m.name && m.alias && m.datatype && m.timestamp);
        EXPECT_TRUE(aliases.insert(*m.alias).second) << "alias used twice: " << *m.alias;
        EXPECT_TRUE(m.unknownFields.empty());
    }
    // A null unit means the metric must carry no string property at all.
    struct Expected {
        const char* name;
        uint64_t datatype;
        const char* unit;
    };
    const Expected expected[] = {
        {"Measurement/seq", 8, nullptr},
        {"Measurement/e_left", 6, "pixel"},
        {"Measurement/e_right", 6, "pixel"},
        {"Measurement/m_value", 6, "pixel"},
        {"Measurement/teach_value", 6, "pixel"},
        {"Measurement/m_val_um", 3, "\xC2\xB5m"},
        {"Measurement/um_value_2", 3, "\xC2\xB5m"},
        {"Measurement/edges", 6, nullptr},
        {"Measurement/trigger_pix", 6, "pixel"},
        {"Measurement/period", 3, "\xC2\xB5s"},
        {"Measurement/value_um", 3, "\xC2\xB5m"},
        {"Measurement/value_mm", 10, "mm"},
        {"Properties/Serial number", 12, nullptr},
        {"Properties/Pixel count", 2, "pixel"},
        {"Calibration/Slope", 10, "\xC2\xB5m/pixel"},
        {"Calibration/Offset", 3, "\xC2\xB5m"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const DMetric* m = byName(dbirth, QString::fromUtf8(e.name));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->datatype, e.datatype);
        if (e.unit)
            EXPECT_EQ(m->stringProperties.at(QStringLiteral("engUnit")), QString::fromUtf8(e.unit));
        else
            EXPECT_TRUE(m->stringProperties.empty());
    }
    // 28 metrics in all: the 16 in the table, plus others such as the model and firmware metrics
    // checked by name below.
    EXPECT_EQ(dbirth.metrics.size(), 28u);
    EXPECT_TRUE(byName(dbirth, QStringLiteral("Measurement/e_left"))->isNull);
    // A null metric carries no value field, so intValue stays empty.
    EXPECT_FALSE(byName(dbirth, QStringLiteral("Measurement/e_left"))->intValue);
    EXPECT_EQ(byName(dbirth, QStringLiteral("Properties/Serial number"))->stringValue, QStringLiteral("4711"));
    EXPECT_EQ(byName(dbirth, QStringLiteral("Properties/Model name"))->stringValue, QStringLiteral("K-VOX-DX-50"));
    EXPECT_EQ(byName(dbirth, QStringLiteral("Properties/Model code"))->intValue, 800845u);
    EXPECT_EQ(byName(dbirth, QStringLiteral("Properties/Pixel count"))->intValue, 6144u);
    EXPECT_DOUBLE_EQ(*byName(dbirth, QStringLiteral("Properties/Firmware version"))->doubleValue, 4.12);
    EXPECT_DOUBLE_EQ(*byName(dbirth, QStringLiteral("Calibration/Slope"))->doubleValue, 130056.0 / 16384.0);
    // An Int32 of -3 travels as the varint of its unsigned 32-bit form, which the decoder reads
    // back as 0xFFFFFFFD.
    EXPECT_EQ(byName(dbirth, QStringLiteral("Calibration/Offset"))->intValue, 0xFFFFFFFDu); // -3 as Int32
    const DMetric* um = byName(dbirth, QStringLiteral("Measurement/value_um"));
    EXPECT_DOUBLE_EQ(um->doubleProperties.at(QStringLiteral("lowerSpecLimit")), 790000.0);
    EXPECT_DOUBLE_EQ(um->doubleProperties.at(QStringLiteral("upperSpecLimit")), 800500.0);
    const DMetric* mm = byName(dbirth, QStringLiteral("Measurement/value_mm"));
    // The millimetre limits are the micrometre limits divided by 1000: 790000 gives 790.0 and
    // 800500 gives 800.5.
    EXPECT_DOUBLE_EQ(mm->doubleProperties.at(QStringLiteral("lowerSpecLimit")), 790.0);
    EXPECT_DOUBLE_EQ(mm->doubleProperties.at(QStringLiteral("upperSpecLimit")), 800.5);
    EXPECT_TRUE(byName(dbirth, QStringLiteral("Measurement/e_left"))->doubleProperties.empty());

    // DDATA: seq 2; per sample the 20 per-sample metrics by alias only (no name, no data
    // type), stamped with the sample's time, values as given, not historical.
    std::map<QString, uint64_t> aliasOf;
    // DDATA carries aliases only, so names are mapped to aliases from the DBIRTH.
    for (const DMetric& m : dbirth.metrics)
        aliasOf[*m.name] = *m.alias;
    const DPayload ddata = decode(all[2].payload);
    ASSERT_TRUE(ddata.ok);
    EXPECT_EQ(ddata.seq, 2u);
    // 40 = two samples of 20 metrics each, with the first sample's 20 first.
    ASSERT_EQ(ddata.metrics.size(), 40u);
    for (std::size_t i = 0; i < ddata.metrics.size(); ++i) {
        const DMetric& m = ddata.metrics[i];
        EXPECT_FALSE(m.name) << i;
        EXPECT_FALSE(m.datatype) << i; // DBIRTH gave it
        EXPECT_FALSE(m.historical) << i;
        // Every metric carries its own sample's time: kTime for indices 0 to 19 and kTime + 7 for
        // 20 to 39.
        EXPECT_EQ(m.timestamp, static_cast<uint64_t>(i < 20 ? kTime : kTime + 7)) << i;
    }
    // Searches only the 20 metrics of one sample. When a name is missing it records a failure and
    // returns a static empty metric, so the reference stays valid and the comparison simply fails.
    auto value = [&](std::size_t sample, const char* name) -> const DMetric& {
        for (std::size_t i = sample * 20; i < sample * 20 + 20; ++i)
            if (ddata.metrics[i].alias == aliasOf[QString::fromUtf8(name)])
                return ddata.metrics[i];
        static const DMetric none;
        ADD_FAILURE() << name << " missing";
        return none;
    };
    EXPECT_EQ(value(0, "Measurement/seq").longValue, 0u);
    EXPECT_EQ(value(1, "Measurement/seq").longValue, 1u);
    EXPECT_EQ(value(0, "Measurement/e_left").intValue, 100u);
    EXPECT_EQ(value(1, "Measurement/e_left").intValue, 101u);
    EXPECT_EQ(value(1, "Measurement/e_right").intValue, 201u);
    // Negative values travel as 32-bit two's complement, hence the cast of -793750 to uint32_t.
    EXPECT_EQ(value(0, "Measurement/m_val_um").intValue, static_cast<uint32_t>(-793750));
    EXPECT_EQ(value(0, "Measurement/um_value_2").intValue, 12u);
    EXPECT_EQ(value(0, "Measurement/dirt_state").intValue, 3u);
    EXPECT_EQ(value(0, "Measurement/period").intValue, 1000u);
    EXPECT_EQ(value(0, "Measurement/value_um").intValue, static_cast<uint32_t>(-793750));
    EXPECT_DOUBLE_EQ(*value(0, "Measurement/value_mm").doubleValue, -793.75);
    EXPECT_DOUBLE_EQ(*value(1, "Measurement/value_mm").doubleValue, 0.065);

    // NDEATH: the same bdSeq, no seq.
    const DPayload ndeath = decode(all[3].payload);
    ASSERT_TRUE(ndeath.ok);
    EXPECT_FALSE(ndeath.seq);
    ASSERT_EQ(ndeath.metrics.size(), 1u);
    EXPECT_EQ(ndeath.metrics[0].name, QStringLiteral("bdSeq"));
    EXPECT_EQ(ndeath.metrics[0].datatype, 8u);
    EXPECT_EQ(ndeath.metrics[0].longValue, 0u);

    // A new session has a new bdSeq, in NBIRTH and in NDEATH alike.
    publisher.setSensor(meta);
    ASSERT_TRUE(waitOnline(publisher));
    ASSERT_TRUE(sub.waitForCount(kNbirth, 2));
    publisher.shutdown();
    ASSERT_TRUE(sub.waitForCount(kNdeath, 2));
    // The first session's bdSeq was 0, so the second must be 1, in its NBIRTH and its NDEATH
    // alike.
    EXPECT_EQ(decode(sub.messagesOn(kNbirth)[1].payload).metrics.at(0).longValue, 1u);
    EXPECT_EQ(decode(sub.messagesOn(kNdeath)[1].payload).metrics.at(0).longValue, 1u);
}

TEST(Sparkplug, SeqWrapsPast255ContinuouslyOverDataDeathAndBirth)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("spBv1.0/#")));
    MqttPublisher publisher;
    QString error;
    ASSERT_TRUE(publisher.configure(sparkplugSettings(broker.port()), error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(waitOnline(publisher));
    ASSERT_TRUE(sub.waitForCount(kDbirth, 1)); // samples from now on go out live

    // Each round: a sample (DDATA), the sensor lost (DDEATH) and back (DBIRTH).
    constexpr int kRounds = 100;
    for (int i = 0; i < kRounds; ++i) {
        publisher.takeSampleAt(frame(static_cast<uint16_t>(i)), 0, kTime + i);
        // Waiting for each sample's delivery before losing the sensor keeps every round's DDATA
        // ahead of its DDEATH.
        ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.samplesDelivered() == static_cast<uint64_t>(i + 1); })) << i;
        publisher.sensorLost();
        publisher.sensorBack();
    }
    // 2 + 3 × 100 = 302 messages; no NDEATH is counted because the publisher is never shut down.
    const std::size_t total = 2 + 3 * kRounds; // NBIRTH, DBIRTH, then three per round
    ASSERT_TRUE(sub.waitFor([&](const std::vector<Message>& m) { return nodeMessages(m).size() >= total; }));
    const auto all = nodeMessages(sub.messages());
    ASSERT_EQ(all.size(), total);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const DPayload p = decode(all[i].payload);
        ASSERT_TRUE(p.ok) << i;
        // seq counts across all message kinds and wraps to 0 at index 256.
        EXPECT_EQ(p.seq, i % 256) << i << " " << all[i].topic.toStdString();
        // After the first two messages, (i - 2) % 3 picks the kind: i = 2 gives 0 (DDATA), i = 3
        // gives 1 (DDEATH), i = 4 gives 2 (DBIRTH).
        const QString expectedTopic = i == 0             ? kNbirth
                                      : i == 1           ? kDbirth
                                      : (i - 2) % 3 == 0 ? kDdata
                                      : (i - 2) % 3 == 1 ? kDdeath
                                                         : kDbirth;
        EXPECT_EQ(all[i].topic, expectedTopic) << i;
    }
    // Every sample arrived once, in order, live; DBIRTH after the return shows the last one.
    const auto lefts = ddataLefts(all);
    ASSERT_EQ(lefts.size(), static_cast<std::size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(lefts[i], std::make_pair(static_cast<uint64_t>(i), false));
    // The last message is the final round's DBIRTH, so it must show e_left 99, the value of that
    // round's sample.
    EXPECT_EQ(byName(decode(all.back().payload), QStringLiteral("Measurement/e_left"))->intValue,
              static_cast<uint64_t>(kRounds - 1));
}

TEST(Sparkplug, RebirthCommandRepublishesBirthsOtherWritesAreRefused)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("spBv1.0/#")));
    MqttPublisher publisher;
    // Each problem signal's first argument is its text, which is joined below and searched for.
    QSignalSpy problems(&publisher, &MqttPublisher::problem);
    QString error;
    ASSERT_TRUE(publisher.configure(sparkplugSettings(broker.port()), error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(waitOnline(publisher));
    publisher.takeSampleAt(frame(5), 0, kTime);
    ASSERT_TRUE(sub.waitForCount(kDdata, 1));
    Commander host;
    ASSERT_TRUE(host.start(broker.port()));

    // Writes other than the rebirth: refused, reported, no births.
    ASSERT_TRUE(host.send(kNcmd, commandPayload("Node Control/Rebirth", false, std::nullopt)));
    ASSERT_TRUE(host.send(kNcmd, commandPayload("Measurement/teach_value", std::nullopt, 200)));
    ASSERT_TRUE(host.send(kDcmd, commandPayload("Measurement/teach_value", std::nullopt, 200)));
    // Only the node is reborn, and only on its own command.
    ASSERT_TRUE(host.send(kDcmd, commandPayload("Node Control/Rebirth", true, std::nullopt)));
    // Four commands are refused here and each is reported; the final check requires that exactly
    // four reports arrive in total.
    ASSERT_TRUE(QTest::qWaitFor([&] { return problems.size() >= 4; }, 5000));
    QString texts;
    for (const QList<QVariant>& p : problems)
        texts += p.first().toString();
    EXPECT_TRUE(texts.contains(QStringLiteral("write to \"Measurement/teach_value\" on ") + kNcmd + " refused"))
        << texts.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("write to \"Measurement/teach_value\" on ") + kDcmd + " refused"));
    EXPECT_TRUE(texts.contains(QStringLiteral("write to \"Node Control/Rebirth\" on ") + kNcmd + " refused"));
    EXPECT_TRUE(texts.contains(QStringLiteral("write to \"Node Control/Rebirth\" on ") + kDcmd + " refused"));
    // None of these commands caused a rebirth, so there is still only one NBIRTH.
    EXPECT_EQ(sub.messagesOn(kNbirth).size(), 1u);

    ASSERT_TRUE(host.send(kNcmd, commandPayload("Node Control/Rebirth", true, std::nullopt)));
    ASSERT_TRUE(sub.waitForCount(kDbirth, 2));
    const auto all = nodeMessages(sub.messages());
    // 5 = the first NBIRTH, DBIRTH and DDATA, then the rebirth's NBIRTH and DBIRTH.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3].topic, kNbirth);
    EXPECT_EQ(all[4].topic, kDbirth);
    const DPayload nbirth = decode(all[3].payload);
    // A rebirth restarts seq at 0, so the DBIRTH takes 1 and the next DDATA takes 2.
    EXPECT_EQ(nbirth.seq, 0u);
    EXPECT_EQ(nbirth.metrics.at(0).longValue, publisher.sparkplugBdSeq()); // same session, same bdSeq
    EXPECT_EQ(nbirth.metrics.at(0).longValue, decode(all[0].payload).metrics.at(0).longValue);
    const DPayload dbirth = decode(all[4].payload);
    EXPECT_EQ(dbirth.seq, 1u);
    EXPECT_EQ(byName(dbirth, QStringLiteral("Measurement/e_left"))->intValue, 5u); // current value
    publisher.takeSampleAt(frame(6), 0, kTime + 1);
    ASSERT_TRUE(sub.waitForCount(kDdata, 2));
    EXPECT_EQ(decode(sub.messagesOn(kDdata)[1].payload).seq, 2u);
    // The accepted rebirth added no report to the four refusals.
    EXPECT_EQ(problems.size(), 4);
}

TEST(Sparkplug, PrimaryHostOfflineHoldsDataThatFollowsInOrderAsHistory)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("spBv1.0/#")));
    Commander host;
    ASSERT_TRUE(host.start(broker.port()));
    const QString state = QStringLiteral("spBv1.0/STATE/scada-1");
    // Sent as retained so the publisher receives it as soon as it subscribes; stamped 1000, older
    // than the offline state that follows.
    ASSERT_TRUE(host.send(state, R"({"online":true,"timestamp":1000})", true));

    MqttPublisher publisher;
    MqttSettings s = sparkplugSettings(broker.port());
    s.PrimaryHost = QStringLiteral("scada-1");
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(waitOnline(publisher));
    // Data go out live only once the retained STATE has been read as online.
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.primaryHostOnline(); }, 5000)); // the retained STATE
    for (uint16_t i = 0; i < 5; ++i)
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ddataLefts(sub.messages()).size() == 5; }, 5000));

    ASSERT_TRUE(host.send(state, R"({"online":false,"timestamp":2000})", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher.primaryHostOnline(); }, 5000));
    for (uint16_t i = 5; i < 1205; ++i) // more than two batches
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    QTest::qWait(600); // three batch intervals: nothing may leave
    EXPECT_EQ(ddataLefts(sub.messages()).size(), 5u);
    // All 1200 samples taken while the host is offline are held, with none sent or dropped.
    EXPECT_EQ(publisher.samplesWaiting(), 1200u);
    // A stale state (older time stamp) changes nothing: a STATE that cannot be read, sent
    // after it, is reported, so by then the stale one was taken.
    QSignalSpy problems(&publisher, &MqttPublisher::problem);
    // 1500 is older than the 2000 of the current offline state, so the host must stay offline.
    ASSERT_TRUE(host.send(state, R"({"online":true,"timestamp":1500})", true));
    ASSERT_TRUE(host.send(state, "no state", true));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(problems.begin(), problems.end(), [](const QList<QVariant>& p) {
                return p.value(0).toString().contains(QStringLiteral("not understood"));
            });
        },
        10000));
    EXPECT_FALSE(publisher.primaryHostOnline());

    // 3000 is newer than 2000, so the host counts as online and the 1200 held samples must follow.
    ASSERT_TRUE(host.send(state, R"({"online":true,"timestamp":3000})", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ddataLefts(sub.messages()).size() == 1205; }, 10000));
    for (uint16_t i = 1205; i < 1208; ++i)
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ddataLefts(sub.messages()).size() == 1208; }, 5000));
    const auto lefts = ddataLefts(sub.messages());
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        EXPECT_EQ(lefts[i].first, i) << i;
        EXPECT_EQ(lefts[i].second, i >= 5 && i < 1205) << i; // held ones historical
    }
    // seq ran on without a gap over the held batches.
    const auto all = nodeMessages(sub.messages());
    // seq must run from NBIRTH through the live and held DDATA without a gap, wrapping at 256.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(decode(all[i].payload).seq, i % 256) << i;
    // Holding 1200 samples dropped none of them.
    EXPECT_EQ(publisher.samplesDropped(), 0u);
}

TEST(Sparkplug, WithAPrimaryHostTheBirthsWaitForItsOnlineAndTheWaitingSamplesFollowAsHistory)
{
    kvox::test::WatchedBroker watched;
    ASSERT_TRUE(watched.start()) << watched.broker.output().toStdString();
    Subscriber& sub = watched.sub;
    Commander host;
    ASSERT_TRUE(host.start(watched.broker.port()));
    const QString state = QStringLiteral("spBv1.0/STATE/scada-1");
    // A retained STATE the publisher cannot read: its report shows that the node is connected
    // and subscribed, the point at which a node that does not wait would have sent its births.
    ASSERT_TRUE(host.send(state, "not yet", true));
    MqttPublisher publisher;
    QSignalSpy problems(&publisher, &MqttPublisher::problem);
    MqttSettings s = sparkplugSettings(watched.broker.port());
    s.PrimaryHost = QStringLiteral("scada-1");
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    // These samples are taken before the host is known to be online, so they wait and later go out
    // as history.
    for (uint16_t i = 0; i < 3; ++i)
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    // This report shows that the node has connected, subscribed and read the retained STATE, yet
    // no birth may follow.
    ASSERT_TRUE(kvox::test::waitForText(problems, QStringLiteral("not understood")));
    EXPECT_FALSE(publisher.primaryHostOnline());

    // Stamped with the current time, so it is neither older than any state seen nor far ahead of
    // the clock.
    ASSERT_TRUE(host.send(
        state, QStringLiteral(R"({"online":true,"timestamp":%1})").arg(QDateTime::currentMSecsSinceEpoch()).toUtf8(),
        true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ddataLefts(sub.messages()).size() == 3; }, 10000));
    publisher.takeSampleAt(frame(3), 0, kTime + 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ddataLefts(sub.messages()).size() == 4; }, 5000));
    // In arrival order (repeats taken as one): the host's two STATEs, then NBIRTH, DBIRTH, data.
    std::vector<QString> order;
    // Repeats in a row are taken as one, so the two STATE messages count once.
    for (const Message& m : sub.messages())
        if (order.empty() || order.back() != m.topic)
            order.push_back(m.topic);
    EXPECT_EQ(order, (std::vector<QString>{state, kNbirth, kDbirth, kDdata}));
    const auto lefts = ddataLefts(sub.messages());
    for (std::size_t i = 0; i < lefts.size(); ++i)
        EXPECT_EQ(lefts[i], std::make_pair(static_cast<uint64_t>(i), i < 3)) << i;
    publisher.shutdown();
}

TEST(Sparkplug, AStateStampedFarAheadIsDisregardedSoThatItCannotSilenceTheNode)
{
    kvox::test::WatchedBroker watched;
    ASSERT_TRUE(watched.start()) << watched.broker.output().toStdString();
    Subscriber& sub = watched.sub;
    Commander host;
    ASSERT_TRUE(host.start(watched.broker.port()));
    const QString state = QStringLiteral("spBv1.0/STATE/scada-1");
    auto stateAt = [](bool online, int64_t timeMs) {
        return QStringLiteral(R"({"online":%1,"timestamp":%2})")
            .arg(online ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(timeMs)
            .toUtf8();
    };
    // Stamped now, so the publisher is expected to take it as online.
    ASSERT_TRUE(host.send(state, stateAt(true, QDateTime::currentMSecsSinceEpoch()), true));
    MqttPublisher publisher;
    QSignalSpy problems(&publisher, &MqttPublisher::problem);
    MqttSettings s = sparkplugSettings(watched.broker.port());
    s.PrimaryHost = QStringLiteral("scada-1");
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.primaryHostOnline(); }, 15000));
    publisher.takeSampleAt(frame(0), 0, kTime);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ddataLefts(sub.messages()).size() == 1; }, 5000));

    // "Offline", stamped a day ahead: disregarded and reported; the data go on.
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // A day ahead lies beyond the tolerance, so it is reported as disregarded and the host stays
    // online.
    ASSERT_TRUE(host.send(state, stateAt(false, now + 24 * 3600 * 1000), true));
    ASSERT_TRUE(kvox::test::waitForText(problems, QStringLiteral("disregarded"), 5000));
    EXPECT_TRUE(publisher.primaryHostOnline());
    publisher.takeSampleAt(frame(1), 0, kTime + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ddataLefts(sub.messages()).size() == 2; }, 5000));

    // "Offline" a minute ahead lies within the tolerance and holds the data; the host's next
    // "online", stamped when it is sent, is not taken for an older one.
    ASSERT_TRUE(host.send(state, stateAt(false, QDateTime::currentMSecsSinceEpoch() + 60000), true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher.primaryHostOnline(); }, 5000));
    publisher.takeSampleAt(frame(2), 0, kTime + 2);
    // This online is stamped earlier than the offline before it, yet it must be accepted, since
    // the offline is expected to be held at the clock's time (the step test below shows the rule).
    ASSERT_TRUE(host.send(state, stateAt(true, QDateTime::currentMSecsSinceEpoch()), true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.primaryHostOnline(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ddataLefts(sub.messages()).size() == 3; }, 5000));
    publisher.shutdown();
}

// The primary host's STATE by its time stamp. The host's last will ("offline") carries the
// time stamp of the "online" it sent at its start, so an equal stamp is not an older state;
// a stamp a little ahead of this machine's clock is held as the clock's time.
TEST(Sparkplug, HostStateFollowsTheTimeStamps)
{
    using Result = sparkplug::HostTracker::Result;
    auto state = [](bool online, int64_t timeMs) {
        return QStringLiteral(R"({"online":%1,"timestamp":%2})")
            .arg(online ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(timeMs)
            .toUtf8();
    };
    struct Step {
        QByteArray json;
        int64_t nowMs;
        Result result;
        bool online;
    };
    // One millisecond past the tolerance, so the stamp counts as from the future.
    const int64_t farAhead = sparkplug::kStateFutureToleranceMs + 1;
    // Steps in order: 1000 goes online; an equal 1000 goes offline (the will); 999 is older; an
    // equal 1000 that is already offline changes nothing; a stamp beyond the tolerance is
    // rejected; 9000 at clock 8000 is held as 8000, so 8500 is newer; and JSON without a timestamp
    // is not understood.
    const Step steps[] = {
        {state(true, 1000), 5000, Result::Changed, true},
        {state(false, 1000), 6000, Result::Changed, false}, // the host's will
        {state(true, 999), 7000, Result::Unchanged, false}, // older
        {state(false, 1000), 7000, Result::Unchanged, false},
        {state(true, 7000 + farAhead), 7000, Result::FromTheFuture, false},
        {state(true, 9000), 8000, Result::Changed, true},   // a second ahead: held as 8000
        {state(false, 8500), 8600, Result::Changed, false}, // so this one is not older
        {"{\"online\":true}", 9000, Result::NotUnderstood, false},
    };
    sparkplug::HostTracker host;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(host.apply(s.json, s.nowMs), s.result) << "step " << i;
        // online is checked after every step, so a rejected step must leave the state from the
        // step before.
        EXPECT_EQ(host.online, s.online) << "step " << i;
    }
}

TEST(Sparkplug, CliBdSeqGoesOnFromOneRunToTheNext)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")})) << sim.output().toStdString();
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("spBv1.0/#")));
    // Both runs share this folder as their home, so anything one run keeps there is seen by the
    // next.
    QTemporaryDir home; // the settings folder of both runs
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(files::ProgramPaths::kHomeVariable), home.path());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QProcess cli;
        cli.setProcessEnvironment(env);
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
                  {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort()), QStringLiteral("stream"),
                   QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                   QStringLiteral("--sparkplug"), QStringLiteral("Plant/line-1"), QStringLiteral("--count"),
                   QStringLiteral("3")});
        // With --count 3 each run is expected to end by itself within 30 s and exit with code 0.
        ASSERT_TRUE(cli.waitForFinished(30000));
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAll().toStdString();
        // Waiting for each run's NDEATH before starting the next keeps the births and deaths of
        // the two runs apart.
        ASSERT_TRUE(sub.waitForCount(kNdeath, static_cast<std::size_t>(run + 1)));
    }
    // A missing bdSeq shows as 999, outside the range 0 to 255 that bdSeq takes.
    auto bdSeq = [](const Message& m) { return decode(m.payload).metrics.at(0).longValue.value_or(999); };
    const auto births = sub.messagesOn(kNbirth);
    const auto deaths = sub.messagesOn(kNdeath);
    ASSERT_EQ(births.size(), 2u);
    // The second run's bdSeq follows the first by one, modulo 256.
    EXPECT_EQ(bdSeq(births[1]), (bdSeq(births[0]) + 1) % 256);
    EXPECT_EQ(bdSeq(deaths[0]), bdSeq(births[0]));
    EXPECT_EQ(bdSeq(deaths[1]), bdSeq(births[1]));
}

TEST(Sparkplug, CliStreamSensorLostAndBackThenKilledLeavesNdeathWithItsBdSeq)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")})) << sim.output().toStdString();
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("spBv1.0/#")));
    const quint16 port = sim.tcpPort();
    QProcess cli;
    // Only stderr is forwarded; stdout stays in the process and is not read.
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.start(kvox::test::binPath(QStringLiteral("kvoxdx-cli")),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("stream"),
               QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
               QStringLiteral("--sparkplug"), QStringLiteral("Plant/line-1"), QStringLiteral("--rate"),
               QStringLiteral("100")});
    ASSERT_TRUE(cli.waitForStarted(5000));
    const QString device = QStringLiteral("spBv1.0/Plant/DDATA/line-1/S1234");
    ASSERT_TRUE(sub.waitForCount(device, 1));

    // Stopping the simulator loses the sensor, so the CLI must send a DDEATH; the restart uses the
    // same port so it can reconnect.
    sim.stop();
    ASSERT_TRUE(sub.waitForCount(QStringLiteral("spBv1.0/Plant/DDEATH/line-1/S1234"), 1));
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port)}))
        << sim.output().toStdString();
    // The second DBIRTH marks the sensor's return; up to 30 s are allowed for it.
    ASSERT_TRUE(sub.waitForCount(QStringLiteral("spBv1.0/Plant/DBIRTH/line-1/S1234"), 2, 30000));
    const std::size_t before = sub.messagesOn(device).size();
    // A DDATA after the return shows that live data resumed.
    ASSERT_TRUE(sub.waitForCount(device, before + 1));

    cli.kill(); // SIGKILL: the broker sends the last will
    ASSERT_TRUE(cli.waitForFinished(5000));
    ASSERT_TRUE(sub.waitForCount(kNdeath, 1)) << broker.output().toStdString();
    const auto all = nodeMessages(sub.messages());
    // One session: NBIRTH, DBIRTH, DDATA..., DDEATH, DBIRTH, DDATA..., with seq running on.
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(all.front().topic, kNbirth);
    EXPECT_EQ(all.back().topic, kNdeath);
    std::vector<QString> kinds;
    // The last message, the NDEATH, is left out because it carries no seq.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        EXPECT_EQ(decode(all[i].payload).seq, i % 256) << i;
        // Section 2 of the topic is the message type, e.g. DDATA; repeats in a row collapse to one
        // entry.
        if (kinds.empty() || kinds.back() != all[i].topic.section(QLatin1Char('/'), 2, 2))
            kinds.push_back(all[i].topic.section(QLatin1Char('/'), 2, 2));
    }
    EXPECT_EQ(kinds,
              (std::vector<QString>{QStringLiteral("NBIRTH"), QStringLiteral("DBIRTH"), QStringLiteral("DDATA"),
                                    QStringLiteral("DDEATH"), QStringLiteral("DBIRTH"), QStringLiteral("DDATA")}));
    const DPayload nbirth = decode(all.front().payload);
    const DPayload ndeath = decode(all.back().payload);
    ASSERT_EQ(ndeath.metrics.size(), 1u);
    EXPECT_EQ(ndeath.metrics[0].name, QStringLiteral("bdSeq"));
    EXPECT_EQ(ndeath.metrics[0].longValue, nbirth.metrics.at(0).longValue);
    // The last will arrives as a non-retained NDEATH.
    EXPECT_FALSE(sub.messagesOn(kNdeath)[0].retained);
}

TEST(Sparkplug, CommandLineOptions)
{
    struct Case {
        QStringList args;
        const char* errorPart;
    };
    const QStringList base = {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1"), QStringLiteral("stream")};
    const QString url = QStringLiteral("mqtt://h");
    const QString sp = QStringLiteral("--sparkplug");
    // Each case must fail to parse, with an error message containing `errorPart`.
    const Case cases[] = {
        {{sp, QStringLiteral("Plant/n")}, "stream needs --mqtt mqtt[s]://HOST[:PORT]"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("Plant")}, "GROUP/NODE"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("a/b/c")}, "GROUP/NODE"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("Plant/")}, "GROUP/NODE"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("/n")}, "group id is empty"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("Pl+ant/n")}, "group id must not contain"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("Plant/n#")}, "node id must not contain"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/prefix"), sp, QStringLiteral("a/b")}, "no topic prefix"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("a/b"), QStringLiteral("--mqtt-qos"), QStringLiteral("1")},
         "QoS 0"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("a/b"), QStringLiteral("--mqtt-format"),
          QStringLiteral("json")},
         "exclude each other"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h/p"), QStringLiteral("--sparkplug-host"),
          QStringLiteral("scada")},
         "needs --sparkplug"},
        {{QStringLiteral("--mqtt"), url, sp, QStringLiteral("a/b"), QStringLiteral("--sparkplug-host"),
          QStringLiteral("sc/ada")},
         "primary host id must not contain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const auto r = cli::parseArguments(base + c.args);
        ASSERT_EQ(r.kind, cli::ParseResult::Kind::Error);
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.errorPart))) << r.error.toStdString();
    }
    // A valid option set: host and port come from the URL, and group and node from the value of
    // --sparkplug.
    const auto ok =
        cli::parseArguments(base + QStringList{QStringLiteral("--mqtt"), QStringLiteral("mqtt://h:1884"), sp,
                                               QStringLiteral("Plant/line-2"), QStringLiteral("--sparkplug-host"),
                                               QStringLiteral("scada")});
    ASSERT_EQ(ok.kind, cli::ParseResult::Kind::Run) << ok.error.toStdString();
    const MqttSettings& m = ok.options.stream.mqtt;
    EXPECT_EQ(m.Format, PayloadFormat::SparkplugB);
    EXPECT_EQ(m.Host, QStringLiteral("h"));
    EXPECT_EQ(m.Port, 1884);
    EXPECT_EQ(m.SparkplugGroup, QStringLiteral("Plant"));
    EXPECT_EQ(m.SparkplugNode, QStringLiteral("line-2"));
    EXPECT_EQ(m.PrimaryHost, QStringLiteral("scada"));
}
