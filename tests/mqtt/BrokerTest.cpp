// The publisher against a real Mosquitto broker started by the test: exact topics and
// payloads, retained status and meta, the broker away with buffered and dropped samples
// and the order of what follows the reconnect, a frozen then killed broker, a throttled
// link, two publishers of one sensor, a new serial number, TLS with certificates made
// here, a wrong password; and the client's own failures (no answer, no host, TLS set-up).
#include "BrokerFixture.h"

#include "mqtt/MqttPublisher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <QTimer>

#include <cstdlib>
#include <numeric>
#include <set>

using namespace kvox;
using namespace kvox::mqtt;
using kvox::test::Broker;
using kvox::test::Message;
using kvox::test::Subscriber;

namespace {

constexpr int64_t kTime = 1797449400123; // 2026-12-16T19:30:00.123Z

SensorMeta testMeta()
{
    // Offset 0 and serial "4711". The serial, behind the topic prefix, gives the topics defined
    // below.
    return test::simulatedSensorMeta(0);
}

MqttSettings settingsFor(quint16 port)
{
    // The topic prefix is "test/plant", and a 10 s keep-alive lets a lost broker be noticed
    // without long waits.
    MqttSettings s;
    s.Enabled = true;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = port;
    s.TopicPrefix = QStringLiteral("test/plant");
    s.KeepAlive = 10;
    return s;
}

measure::MeasurementValues frame(uint16_t eLeft)
{
    // Only `ELeft` differs between samples, which makes each one recognisable. The fixed fields
    // reappear in the expected JSON: m_value 7, m_val_um 55, period 1000.
    measure::MeasurementValues v;
    v.ELeft = eLeft;
    v.MValue = 7;
    v.MValUm = 55;
    v.Period = 1000;
    return v;
}

/// The sequence numbers of every sample in the measurement messages, in arrival order.
std::vector<uint64_t> sequences(const std::vector<Message>& messages)
{
    std::vector<uint64_t> out;
    for (const Message& m : messages) {
        const QByteArray p = m.payload;
        // Seven is the length of {"seq":, so the number runs from there up to the next comma:
        // {"seq":12,"time"… gives 12. A batch delivered twice yields its numbers twice.
        for (qsizetype at = p.indexOf("{\"seq\":"); at >= 0; at = p.indexOf("{\"seq\":", at + 1)) {
            const qsizetype start = at + 7;
            const qsizetype end = p.indexOf(',', start);
            out.push_back(p.mid(start, end - start).toULongLong());
        }
    }
    return out;
}

bool waitConnected(MqttPublisher& p, int timeoutMs = 15000)
{
    // Counts as connected only when the lamp shows Online, not when the client's state alone says
    // so.
    return QTest::qWaitFor([&] { return p.lamp() == MqttPublisher::Lamp::Online; }, timeoutMs);
}

const QString kStatus = QStringLiteral("test/plant/4711/status");
const QString kMeta = QStringLiteral("test/plant/4711/meta");
const QString kMeasurement = QStringLiteral("test/plant/4711/measurement");
const QString kEvent = QStringLiteral("test/plant/4711/event");

} // namespace

TEST(MqttBroker, TopicsPayloadsAndRetainedStatusAndMetaForBothProtocols)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    // Covers MQTT 3.1.1 (311) and 5 on one broker. The retained "offline" from the first round is
    // replaced by "online" in the second, so the late subscriber still sees exactly one status.
    for (const int protocol : {311, 5}) {
        SCOPED_TRACE(protocol);
        Subscriber live;
        ASSERT_TRUE(live.start(broker.port(), QStringLiteral("test/plant/#")));

        MqttPublisher publisher;
        MqttSettings s = settingsFor(broker.port());
        s.ProtocolVersion = protocol;
        QString error;
        ASSERT_TRUE(publisher.configure(s, error)) << error.toStdString();
        // No sensor is set yet, so nothing connects.
        EXPECT_EQ(publisher.lamp(), MqttPublisher::Lamp::Waiting); // no sensor yet: nothing connects
        publisher.setSensor(testMeta());
        ASSERT_TRUE(waitConnected(publisher)) << publisher.statusText().toStdString();

        // Two samples 1001 ms apart with values 55 and −55 µm. Both are expected in the first
        // measurement message, with value_mm 0.055 and −0.055.
        publisher.takeSampleAt(frame(100), 55, kTime);
        publisher.takeSampleAt(frame(101), -55, kTime + 1001);
        ASSERT_TRUE(live.waitForCount(kMeasurement, 1));
        const QByteArray expectedBatch =
            R"({"serial":"4711","first_seq":0,"count":2,"samples":[)"
            R"({"seq":0,"time":"2026-12-16T19:30:00.123Z","e_left":100,"e_right":0,"m_value":7,"teach_value":0,)"
            R"("m_val_um":55,"um_value_2":0,"edges":0,"side_a":0,"side_b":0,"aux_1":0,"aux_2":0,"input_state":0,)"
            R"("reserved":0,"trigger_pix":0,"period":1000,"dirt_state":0,"sensor_tolerance":0,"value_um":55,)"
            R"("value_mm":0.055},)"
            R"({"seq":1,"time":"2026-12-16T19:30:01.124Z","e_left":101,"e_right":0,"m_value":7,"teach_value":0,)"
            R"("m_val_um":55,"um_value_2":0,"edges":0,"side_a":0,"side_b":0,"aux_1":0,"aux_2":0,"input_state":0,)"
            R"("reserved":0,"trigger_pix":0,"period":1000,"dirt_state":0,"sensor_tolerance":0,"value_um":-55,)"
            R"("value_mm":-0.055}]})";
        EXPECT_EQ(live.messagesOn(kMeasurement).at(0).payload, expectedBatch);
        EXPECT_FALSE(live.messagesOn(kMeasurement).at(0).retained);

        const auto events = live.messagesOn(kEvent);
        ASSERT_FALSE(events.empty());
        // Only the start and end of the event are checked, because the time between them varies.
        EXPECT_TRUE(events[0].payload.startsWith(R"({"event":"publisher-connected","time":")"));
        EXPECT_TRUE(events[0].payload.endsWith(R"(","dropped":0,"dropped_events":0})"))
            << events[0].payload.toStdString();

        // A subscriber that comes later gets status and meta from the broker's store.
        Subscriber late;
        ASSERT_TRUE(late.start(broker.port(), QStringLiteral("test/plant/4711/+")));
        // Waits for two messages, status and meta, both sent from the broker's store and so
        // flagged retained.
        ASSERT_TRUE(late.waitFor([](const std::vector<Message>& m) { return m.size() >= 2; }));
        const auto status = late.messagesOn(kStatus);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].payload, QByteArray("online"));
        EXPECT_TRUE(status[0].retained);
        const auto meta = late.messagesOn(kMeta);
        ASSERT_EQ(meta.size(), 1u);
        EXPECT_TRUE(meta[0].retained);
        EXPECT_TRUE(meta[0].payload.startsWith(R"({"serial":"4711","time":")"));
        // firmware_version 412 appears as 4.12, and slope_um_per_pixel is 130056 / 16384 ≈
        // 7.9379883.
        EXPECT_TRUE(meta[0].payload.endsWith(
            R"(","model_code":800845,"model_name":"K-VOX-DX-50","firmware_text":"K-VOX-DX.V412   SIMULATOR",)"
            R"("firmware_version":4.12,"pixel_count":6144,"slope_x16384":130056,"slope_um_per_pixel":7.9379883,)"
            R"("offset_um":0})"))
            << meta[0].payload.toStdString();

        // An event and a clean end: "offline" stays retained.
        publisher.publishEvent(QStringLiteral("recording-started"), QStringLiteral("RECORD.DAT"));
        ASSERT_TRUE(live.waitForCount(kEvent, 2));
        EXPECT_TRUE(live.messagesOn(kEvent)[1].payload.endsWith(R"(","detail":"RECORD.DAT"})"));
        // The last message after a shutdown is a retained "offline" on the status topic. A new
        // subscriber is then handed it from the broker's store.
        publisher.shutdown();
        ASSERT_TRUE(live.waitFor([](const std::vector<Message>& m) {
            return !m.empty() && m.back().topic == kStatus && m.back().payload == "offline";
        }));
        Subscriber after;
        ASSERT_TRUE(after.start(broker.port(), kStatus));
        ASSERT_TRUE(after.waitForCount(kStatus, 1));
        EXPECT_EQ(after.messagesOn(kStatus)[0].payload, QByteArray("offline"));
        EXPECT_TRUE(after.messagesOn(kStatus)[0].retained);
    }
}

TEST(MqttBroker, ABacklogTakenWhileTheConnectionIsAnnouncedGoesOutOnceAfterTheAnnouncement)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("test/plant/#")));
    MqttPublisher publisher;
    QString error;
    ASSERT_TRUE(publisher.configure(settingsFor(broker.port()), error)) << error.toStdString();
    // The client says "connected" by its state before its `connected` signal arrives. A
    // service that hands over a backlog of more than a batch right then (the agent's spool
    // after an outage) must not see it sent before "online", nor a second time after it.
    constexpr uint16_t kBacklog = 600;
    // Guards against feeding twice should the client reach Connected again.
    bool fed = false;
    QObject::connect(&publisher.client(), &MqttClient::stateChanged, &publisher, [&](MqttClient::State state) {
        if (state != MqttClient::State::Connected || fed)
            return;
        fed = true;
        // A zero-delay timer hands over the backlog on the next event loop pass, inside the window
        // the comment above describes.
        QTimer::singleShot(0, &publisher, [&] {
            for (uint16_t i = 0; i < kBacklog; ++i)
                publisher.takeSampleAt(frame(i), 55, kTime + i);
        });
    });
    publisher.setSensor(testMeta());
    const QString measurement = QStringLiteral("test/plant/4711/measurement");
    // Ignores the passed snapshot and reads the measurement topic itself, waiting until sample 599
    // has arrived.
    ASSERT_TRUE(sub.waitFor([&](const std::vector<Message>&) {
        const std::vector<uint64_t> got = sequences(sub.messagesOn(measurement));
        return !got.empty() && got.back() == kBacklog - 1u;
    })) << publisher.statusText().toStdString();
    ASSERT_TRUE(fed);
    // Expected: 0 to 599, each exactly once and in order, so a repeated or early batch fails the
    // comparison.
    std::vector<uint64_t> expected(kBacklog);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(sequences(sub.messagesOn(measurement)), expected);
    // "online" came first.
    const std::vector<Message> all = sub.messages();
    const auto online = std::find_if(all.begin(), all.end(), [](const Message& m) {
        return m.topic == QStringLiteral("test/plant/4711/status") && m.payload == "online";
    });
    const auto firstSample =
        std::find_if(all.begin(), all.end(), [&](const Message& m) { return m.topic == measurement; });
    // Compares positions in arrival order: the first "online" must come before the first
    // measurement message.
    EXPECT_LT(online - all.begin(), firstSample - all.begin());
    publisher.shutdown();
}

TEST(MqttBroker, BrokerAwayBufferedSamplesArriveInOrderAfterStatusMetaAndEvents)
{
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip;
    Broker broker;
    broker.persistence = true; // the subscriber's session and its queued messages survive the restart
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    // A fixed client id with a persistent session, so the broker keeps this subscriber's QoS 1
    // messages across the restart.
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("test/plant/4711/#"), QStringLiteral("kvox-test-sub"), false));

    MqttPublisher publisher;
    MqttSettings s = settingsFor(broker.port());
    // A buffer of 20 samples, so the outage overflows it.
    s.BufferSize = 20;
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(waitConnected(publisher));
    for (uint16_t i = 0; i < 5; ++i)
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.samplesDelivered() == 5; }, 10000));

    broker.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.lamp() == MqttPublisher::Lamp::Offline; }, 10000));
    // Thirty samples (5 to 34) go into a buffer of 20. The ten oldest (5 to 14) are dropped, and
    // 15 to 34 are kept.
    for (uint16_t i = 5; i < 35; ++i)
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    publisher.publishEvent(QStringLiteral("recording-started"), QStringLiteral("during the outage"));
    EXPECT_EQ(publisher.buffer().size(), 20u);
    EXPECT_EQ(publisher.samplesDropped(), 10u);
    // The publisher keeps trying while the broker is away: two refused attempts, 1 s apart
    // and then 2 s, each one reported, and the lamp and the tool tip stay on the outage.
    QSignalSpy failures(&publisher.client(), &MqttClient::connectionFailed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.size() >= 2; }, 10000));
    for (const auto& f : failures)
        EXPECT_TRUE(f.first().toString().contains(QStringLiteral("refused"))) << f.first().toString().toStdString();
    EXPECT_EQ(publisher.lamp(), MqttPublisher::Lamp::Offline);
    // After attempts 1 s and 2 s apart, the next one is shown 4 s away.
    EXPECT_TRUE(publisher.statusText().contains(QStringLiteral("next attempt in 4 s, 20 samples waiting")))
        << publisher.statusText().toStdString();
    // Restarted on the same port, which the publisher's settings still name.
    ASSERT_TRUE(broker.start(broker.port())) << broker.output().toStdString();
    Subscriber fresh; // within the 4 s before the next attempt
    ASSERT_TRUE(fresh.start(broker.port(), QStringLiteral("test/plant/4711/#")));
    // A count of one means the publisher has not reconnected yet, so `fresh` is present before the
    // reconnect.
    ASSERT_EQ(publisher.client().connectionCount(), 1);

    ASSERT_TRUE(sub.waitFor(
        [](const std::vector<Message>& m) {
            const auto seq = sequences(m);
            return !seq.empty() && seq.back() == 34;
        },
        30000))
        << publisher.statusText().toStdString();
    // QoS 1 delivers at least once: the broker may hand its subscriber the batch from
    // before the outage again after its restart. Apart from that, only the twenty newest
    // samples of the outage arrive, in order, after the five before it.
    std::vector<uint64_t> arrived;
    // A number not above the last one kept is a redelivery and is skipped; only numbers 0 to 4 may
    // be repeated.
    for (const uint64_t seq : sequences(sub.messagesOn(kMeasurement)))
        if (arrived.empty() || seq > arrived.back())
            arrived.push_back(seq);
        else
            EXPECT_LE(seq, 4u) << "only the batch before the outage may be repeated";
    std::vector<uint64_t> expected = {0, 1, 2, 3, 4};
    for (uint64_t i = 15; i < 35; ++i)
        expected.push_back(i);
    EXPECT_EQ(arrived, expected);

    // After the reconnect: "online", the meta data, "publisher-connected" with the count of
    // the dropped samples, the event that waited, then the samples (as seen by a subscriber
    // that came before the reconnect; retained messages it got for subscribing aside).
    ASSERT_TRUE(fresh.waitForCount(kMeasurement, 1));
    std::vector<Message> after;
    // Messages handed over for subscribing are retained and left out. What remains is what the
    // publisher sent after the reconnect, in order.
    for (const Message& m : fresh.messages())
        if (!m.retained)
            after.push_back(m);
    ASSERT_GE(after.size(), 5u);
    EXPECT_EQ(after[0].payload, QByteArray("online"));
    EXPECT_EQ(after[1].topic, kMeta);
    EXPECT_EQ(after[2].topic, kEvent);
    EXPECT_TRUE(after[2].payload.startsWith(R"({"event":"publisher-connected",)"));
    EXPECT_TRUE(after[2].payload.endsWith(R"(","dropped":10,"dropped_events":0})")) << after[2].payload.toStdString();
    EXPECT_EQ(after[3].topic, kEvent);
    EXPECT_TRUE(after[3].payload.endsWith(R"(","detail":"during the outage"})")) << after[3].payload.toStdString();
    EXPECT_EQ(after[4].topic, kMeasurement);
    // All twenty kept samples travel in a single batch.
    EXPECT_EQ(sequences({after[4]}),
              std::vector<uint64_t>({15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.samplesWaiting() == 0; }, 10000));
    // 35 taken = 25 delivered (5 before the outage plus 20 after it) + 10 dropped.
    EXPECT_EQ(publisher.samplesTaken(), 35u);
    EXPECT_EQ(publisher.samplesDelivered(), 25u);
    EXPECT_EQ(publisher.samplesDropped(), 10u);
}

TEST(MqttBroker, FrozenThenKilledBrokerLosesNothingUnreportedAndStaysBounded)
{
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip;
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttPublisher publisher;
    MqttSettings s = settingsFor(broker.port());
    s.BufferSize = 2000;
    // A 60 s keep-alive, so the client does not give up on the frozen broker by itself during the
    // roughly 2 s of sampling.
    s.KeepAlive = 60;
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(waitConnected(publisher));
    uint16_t n = 0;
    for (; n < 100; ++n)
        publisher.takeSampleAt(frame(n), 0, kTime + n);
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.samplesDelivered() == 100; }, 10000));

    // Frozen: the socket still takes bytes for a while, but nothing is acknowledged, so
    // nothing more counts as delivered and what waits stays within the buffer and the
    // batches in flight.
    broker.pause();
    // Waiting samples may exceed the buffer by at most the batches that can be in flight.
    const std::size_t bound = 2000 + kMaxInflightBatches * kBatchMaxSamples;
    // Fifty slices of 200 samples each add 10000 samples over about two seconds, so n ends at
    // 10100.
    for (int slice = 0; slice < 50; ++slice) {
        for (int i = 0; i < 200; ++i, ++n)
            publisher.takeSampleAt(frame(n), 0, kTime + n);
        QTest::qWait(40);
        ASSERT_LE(publisher.samplesWaiting(), bound);
    }
    EXPECT_EQ(publisher.samplesDelivered(), 100u);
    EXPECT_GT(publisher.samplesDropped(), 0u);
    // Every sample taken is delivered, dropped or waiting, never lost in between.
    EXPECT_EQ(publisher.samplesDelivered() + publisher.samplesDropped() + publisher.samplesWaiting(),
              publisher.samplesTaken());

    QSignalSpy lost(&publisher.client(), &MqttClient::connectionLost);
    broker.kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 10000));
    EXPECT_EQ(publisher.lamp(), MqttPublisher::Lamp::Offline);
    // The batches that were in flight are back in the buffer, which keeps its bound.
    EXPECT_LE(publisher.samplesWaiting(), 2000u);
    // Waits for the first refused attempt, so the broker returns while the publisher is waiting to
    // retry.
    QSignalSpy failures(&publisher.client(), &MqttClient::connectionFailed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.isEmpty(); }, 10000));
    ASSERT_TRUE(broker.start(broker.port())) << broker.output().toStdString();
    Subscriber sub; // on the new broker before the publisher's next attempt (2 s)
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("test/plant/4711/measurement")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.samplesWaiting() == 0; }, 20000))
        << publisher.statusText().toStdString();

    const uint64_t taken = publisher.samplesTaken();
    // Must equal n, which counts every sample handed to the publisher.
    EXPECT_EQ(taken, uint64_t{n});
    EXPECT_EQ(publisher.samplesDelivered() + publisher.samplesDropped(), taken);
    // Every sample not dropped and not delivered before the freeze arrives once, in order,
    // ending with the last one taken.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto seq = sequences(sub.messages());
            return !seq.empty() && seq.back() == taken - 1;
        },
        10000));
    const auto seq = sequences(sub.messages());
    // Every sample after the first 100 that was not dropped arrives exactly once. Sorted with no
    // neighbouring duplicates means strictly increasing.
    EXPECT_EQ(seq.size(), taken - 100 - publisher.samplesDropped());
    EXPECT_TRUE(std::is_sorted(seq.begin(), seq.end()) && std::adjacent_find(seq.begin(), seq.end()) == seq.end());
    EXPECT_GE(seq.front(), 100u);
}

TEST(MqttBroker, ThrottledLinkCountsOnlyAcknowledgedSamplesAndStaysBounded)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    // 20000 bytes/s through the proxy gives 1000 bytes per 50 ms slice. Only the publisher goes
    // through it; the subscriber talks to the broker directly.
    kvox::test::ThrottledProxy proxy(broker.port(), 20000);
    ASSERT_TRUE(proxy.listen());
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("test/plant/4711/measurement")));

    MqttPublisher publisher;
    MqttSettings s = settingsFor(proxy.port());
    s.BufferSize = 1000;
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(waitConnected(publisher));
    // 500 samples/s for 4 s: about 40 kB of JSON per batch against 20 kB/s.
    const std::size_t bound = 1000 + kMaxInflightBatches * kBatchMaxSamples;
    uint16_t n = 0;
    for (int slice = 0; slice < 80; ++slice) {
        for (int i = 0; i < 25; ++i, ++n)
            publisher.takeSampleAt(frame(n), 0, kTime + n);
        QTest::qWait(50);
        ASSERT_LE(publisher.samplesWaiting(), bound);
    }
    publisher.shutdown(2000);
    // Once shutdown has returned nothing waits, so every sample is either delivered or dropped.
    const uint64_t delivered = publisher.samplesDelivered();
    EXPECT_EQ(publisher.samplesTaken(), 2000u);
    EXPECT_EQ(publisher.samplesWaiting(), 0u);
    EXPECT_EQ(delivered + publisher.samplesDropped(), 2000u);
    EXPECT_GT(publisher.samplesDropped(), 0u);
    EXPECT_LT(delivered, 2000u);
    // What counts as delivered did reach the broker.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto seq = sequences(sub.messages());
            // The set removes QoS 1 redeliveries, so at least as many distinct samples as were
            // counted delivered must have arrived.
            return std::set<uint64_t>(seq.begin(), seq.end()).size() >= delivered;
        },
        10000))
        << delivered;
}

TEST(MqttBroker, TwoPublishersOfOneSensorKeepTheirConnections)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttPublisher first;
    MqttPublisher second;
    QString error;
    // Both publishers use the same settings and the same sensor, so each must choose a client id
    // the other does not share.
    for (MqttPublisher* p : {&first, &second}) {
        ASSERT_TRUE(p->configure(settingsFor(broker.port()), error));
        p->setSensor(testMeta());
        ASSERT_TRUE(waitConnected(*p)) << p->statusText().toStdString();
    }
    // With one client id the second connection would have thrown the first one out.
    first.takeSampleAt(frame(1), 0, kTime);
    second.takeSampleAt(frame(2), 0, kTime);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return first.samplesDelivered() == 1 && second.samplesDelivered() == 1; }, 10000));
    // One connection each means neither was thrown out and reconnected.
    EXPECT_EQ(first.client().connectionCount(), 1);
    EXPECT_EQ(second.client().connectionCount(), 1);
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip << " (all but the broker's log line was checked)";
    // The broker log must show a client id that begins with the sensor's serial.
    EXPECT_TRUE(broker.output().contains(QStringLiteral(" as kvoxdx-4711-"))) << broker.output().toStdString();
}

TEST(MqttBroker, NewSerialNumberSaysOfflineOnTheOldTopicThenOnlineOnTheNew)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    // The broker is new, or its retained messages were cleared, so nothing retained arrives before
    // the publisher's own status messages.
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("test/plant/+/status")));
    MqttPublisher publisher;
    QString error;
    ASSERT_TRUE(publisher.configure(settingsFor(broker.port()), error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(sub.waitForCount(kStatus, 1));
    SensorMeta other = testMeta();
    other.serial = QStringLiteral("4712");
    publisher.setSensor(other);
    const QString newStatus = QStringLiteral("test/plant/4712/status");
    ASSERT_TRUE(sub.waitForCount(newStatus, 1));
    std::vector<std::pair<QString, QByteArray>> seen;
    for (const Message& m : sub.messages())
        seen.emplace_back(m.topic, m.payload);
    const std::vector<std::pair<QString, QByteArray>> expected = {
        {kStatus, "online"}, {kStatus, "offline"}, {newStatus, "online"}};
    EXPECT_EQ(seen, expected);
    // Samples go to the new topic.
    Subscriber measurements;
    ASSERT_TRUE(measurements.start(broker.port(), QStringLiteral("test/plant/+/measurement")));
    publisher.takeSampleAt(frame(1), 0, kTime);
    ASSERT_TRUE(measurements.waitForCount(QStringLiteral("test/plant/4712/measurement"), 1));
    // After the change nothing goes to the old serial's measurement topic.
    EXPECT_TRUE(measurements.messagesOn(kMeasurement).empty());
}

TEST(MqttBroker, EventsDroppedWhileWaitingAreReportedOnConnecting)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), kEvent));
    MqttPublisher publisher;
    QString error;
    ASSERT_TRUE(publisher.configure(settingsFor(broker.port()), error));
    // No sensor yet: nothing connects, the events wait, the three oldest are dropped.
    for (std::size_t i = 0; i < kMaxWaitingEvents + 3; ++i)
        publisher.publishEvent(QStringLiteral("parameters-sent"), QString::number(i));
    EXPECT_EQ(publisher.eventsDropped(), 3u);
    publisher.setSensor(testMeta());
    // One "publisher-connected" event plus the kMaxWaitingEvents events that were kept.
    ASSERT_TRUE(sub.waitForCount(kEvent, kMaxWaitingEvents + 1));
    const auto events = sub.messagesOn(kEvent);
    EXPECT_TRUE(events[0].payload.endsWith(R"(","dropped":0,"dropped_events":3})")) << events[0].payload.toStdString();
    EXPECT_TRUE(events[1].payload.endsWith(R"(","detail":"3"})")) << events[1].payload.toStdString();
    // The three oldest, with details 0 to 2, were dropped. The first kept is "3", and the last,
    // index kMaxWaitingEvents + 2, is "1002".
    EXPECT_TRUE(events.back().payload.endsWith(R"(","detail":"1002"})"));
    // The count of dropped events starts again once it has been reported.
    EXPECT_EQ(publisher.eventsDropped(), 0u);
}

TEST(MqttBroker, WrongPasswordIsReportedAndSamplesAreStillTaken)
{
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip;
    Broker broker;
    const QString passwords = broker.filePath(QStringLiteral("passwords"));
    // -b takes the password from the command line and -c creates the file anew.
    ASSERT_TRUE(
        kvox::test::runTool(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"), passwords,
                                                                 QStringLiteral("kvox"), QStringLiteral("right-one")}));
    QFile::setPermissions(passwords, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Because "allow_anonymous" appears here, `start` does not add "allow_anonymous true".
    broker.extraConfig = QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();

    qputenv("KVOX_TEST_MQTT_PW", "wrong-one");
    MqttPublisher publisher;
    QSignalSpy problems(&publisher, &MqttPublisher::problem);
    MqttSettings s = settingsFor(broker.port());
    s.Username = QStringLiteral("kvox");
    // The password is read from the environment variable named here. The problem text must not
    // contain it.
    s.PasswordEnv = QStringLiteral("KVOX_TEST_MQTT_PW");
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !problems.isEmpty(); }, 15000));
    const QString problem = problems.first().first().toString();
    EXPECT_TRUE(problem.contains(QStringLiteral("not authorised"))) << problem.toStdString();
    EXPECT_FALSE(problem.contains(QStringLiteral("wrong-one")));
    EXPECT_EQ(publisher.lamp(), MqttPublisher::Lamp::Offline);
    EXPECT_TRUE(publisher.statusText().contains(QStringLiteral("not authorised")));
    for (uint16_t i = 0; i < 100; ++i)
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    EXPECT_EQ(publisher.samplesTaken(), 100u);
    // Samples are still taken while the connection is refused, and all 100 stay in the buffer.
    EXPECT_EQ(publisher.buffer().size(), 100u);
    qunsetenv("KVOX_TEST_MQTT_PW");

    // The right password from an owner-only file: the waiting samples go out.
    const QString file = broker.filePath(QStringLiteral("pw"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("right-one\n");
    f.close();
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    s.PasswordEnv.clear();
    s.PasswordFile = file;
    // Reconfiguring with a password file instead makes the publisher connect, and the 100 buffered
    // samples go out.
    ASSERT_TRUE(publisher.configure(s, error)) << error.toStdString();
    ASSERT_TRUE(waitConnected(publisher)) << publisher.statusText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.samplesDelivered() == 100; }, 10000));
}

namespace {

/// A server certificate `NAME.crt` / `NAME.key` signed by the CA in dir, for the names in
/// san, valid for days from now (a negative count gives one that has already expired).
bool makeServerCertificate(const QString& dir, const QString& name, const QString& san, int days)
{
    const QString base = dir + QLatin1Char('/') + name;
    QFile ext(base + QStringLiteral(".ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=" + san.toLatin1() + '\n');
    ext.close();
    const QString openssl = QStringLiteral("openssl");
    QString out;
    return kvox::test::runTool(openssl,
                               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                                QStringLiteral("-nodes"), QStringLiteral("-keyout"), base + QStringLiteral(".key"),
                                QStringLiteral("-out"), base + QStringLiteral(".csr"), QStringLiteral("-subj"),
                                QStringLiteral("/CN=") + san.section(QLatin1Char(':'), -1)},
                               &out) &&
           kvox::test::runTool(openssl,
                               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                                base + QStringLiteral(".csr"), QStringLiteral("-CA"), dir + QStringLiteral("/ca.crt"),
                                QStringLiteral("-CAkey"), dir + QStringLiteral("/ca.key"),
                                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                                base + QStringLiteral(".crt"), QStringLiteral("-days"), QString::number(days),
                                QStringLiteral("-extfile"), ext.fileName()},
                               &out);
}

/// A CA and a server certificate `server.crt` for 127.0.0.1 / localhost, made with openssl.
bool makeCertificates(const QString& dir, const QString& caName)
{
    const QString openssl = QStringLiteral("openssl");
    QString out;
    // A self-signed CA valid for 2 days, then a server certificate signed by it, also valid for 2
    // days.
    return kvox::test::runTool(openssl,
                               QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                           QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                           QStringLiteral("-keyout"), dir + QStringLiteral("/ca.key"),
                                           QStringLiteral("-out"), dir + QStringLiteral("/ca.crt"),
                                           QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                           QStringLiteral("/CN=") + caName},
                               &out) &&
           makeServerCertificate(dir, QStringLiteral("server"), QStringLiteral("IP:127.0.0.1,DNS:localhost"), 2);
}

} // namespace

TEST(MqttBroker, TlsWithTheRightCaConnectsAndEachFailedCheckIsNamed)
{
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip;
    Broker broker;
    ASSERT_TRUE(makeCertificates(broker.dir(), QStringLiteral("kvox test CA")));
    // Listeners that show the broker's CA-signed certificate for another host, or an expired one.
    ASSERT_TRUE(makeServerCertificate(broker.dir(), QStringLiteral("elsewhere"),
                                      QStringLiteral("DNS:broker.elsewhere.example"), 2));
    ASSERT_TRUE(makeServerCertificate(broker.dir(), QStringLiteral("expired"),
                                      QStringLiteral("IP:127.0.0.1,DNS:localhost"), -1));
    QTemporaryDir other;
    ASSERT_TRUE(makeCertificates(other.path(), QStringLiteral("foreign CA")));
    // All three ports are chosen before `start`, and `start` waits until each of them accepts.
    const quint16 tlsPort = kvox::test::freePort();
    const quint16 elsewherePort = kvox::test::freePort();
    const quint16 expiredPort = kvox::test::freePort();
    // The plain listener stays without TLS for the subscriber, while the three TLS listeners all
    // name the same CA file.
    broker.extraPorts = {tlsPort, elsewherePort, expiredPort};
    broker.extraConfig = QStringLiteral("allow_anonymous true\n");
    // %3 is used twice, so one base path gives both the .crt and the .key file.
    for (const auto& [port, name] :
         {std::pair{tlsPort, "server"}, std::pair{elsewherePort, "elsewhere"}, std::pair{expiredPort, "expired"}})
        broker.tailConfig +=
            QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3.crt\nkeyfile %3.key\n")
                .arg(port)
                .arg(broker.filePath(QStringLiteral("ca.crt")), broker.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("test/plant/#")));

    MqttPublisher publisher;
    MqttSettings s = settingsFor(tlsPort);
    s.Tls = true;
    s.CaFile = broker.filePath(QStringLiteral("ca.crt"));
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(waitConnected(publisher)) << publisher.statusText().toStdString();
    publisher.takeSampleAt(frame(1), 0, kTime);
    ASSERT_TRUE(sub.waitForCount(kMeasurement, 1));
    EXPECT_EQ(sequences(sub.messagesOn(kMeasurement)), std::vector<uint64_t>{0});
    publisher.shutdown();

    // Each refused handshake names the check that failed, not only "certificate verify failed".
    const struct {
        const char* what;
        quint16 port;
        QString caFile;
        QString check;
    } cases[] = {
        {"a CA that did not sign the server's certificate", tlsPort, other.filePath(QStringLiteral("ca.crt")),
         QStringLiteral("(TLS: certificate verify failed: self-signed certificate in certificate chain, "
                        "issuer CN=kvox test CA)")},
        {"a certificate for another host", elsewherePort, s.CaFile,
         QStringLiteral("(TLS: host name verification failed)")},
        {"an expired certificate", expiredPort, s.CaFile,
         QStringLiteral("(TLS: certificate verify failed: certificate has expired)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MqttPublisher refused;
        QSignalSpy problems(&refused, &MqttPublisher::problem);
        MqttSettings r = settingsFor(c.port);
        r.Tls = true;
        r.CaFile = c.caFile;
        r.ClientId = QStringLiteral("refused");
        ASSERT_TRUE(refused.configure(r, error));
        refused.setSensor(testMeta());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !problems.isEmpty(); }, 15000));
        // The lamp must not show Online after a refused handshake; any other state is accepted.
        EXPECT_NE(refused.lamp(), MqttPublisher::Lamp::Online);
        const QString problem = problems.first().first().toString();
        // The failed check must appear both in the `problem` signal and in the status text.
        EXPECT_TRUE(problem.contains(c.check)) << problem.toStdString();
        EXPECT_TRUE(refused.statusText().contains(c.check)) << refused.statusText().toStdString();
    }
}

TEST(MqttClientTest, ABrokerThatNeverAnswersIsGivenUpAfterTenSeconds)
{
    // The system completes the TCP handshake, but no MQTT answer ever comes, so only the client's
    // own 10 s limit ends the wait.
    QTcpServer silent; // accepts, reads nothing, answers nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    MqttClient client;
    MqttClient::Options o;
    o.settings = settingsFor(silent.serverPort());
    o.settings.KeepAlive = 60; // the library's own keep-alive check comes later
    o.clientId = QStringLiteral("silent-test");
    o.retry = false;
    QSignalSpy failed(&client, &MqttClient::connectionFailed);
    QElapsedTimer clock;
    clock.start();
    QString error;
    ASSERT_TRUE(client.start(o, error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 20000));
    EXPECT_GE(clock.elapsed(), 10000); // never early
    EXPECT_EQ(failed.first().first().toString(), QStringLiteral("no answer from the broker within 10 s"));
    // After giving up, with retry off, the client is back to Idle.
    EXPECT_EQ(client.state(), MqttClient::State::Idle);
    EXPECT_TRUE(silent.hasPendingConnections()); // the connection itself was made
}

TEST(MqttClientTest, AHostThatCannotBeFoundIsNamed)
{
    MqttClient client;
    MqttClient::Options o;
    o.settings = settingsFor(1883);
    // Names under .invalid never resolve, so the lookup fails without any network dependence.
    o.settings.Host = QStringLiteral("no-such-broker.invalid");
    o.clientId = QStringLiteral("lookup-test");
    o.retry = false;
    QSignalSpy failed(&client, &MqttClient::connectionFailed);
    QString error;
    ASSERT_TRUE(client.start(o, error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 20000));
    EXPECT_TRUE(
        failed.first().first().toString().startsWith(QStringLiteral("broker host no-such-broker.invalid not found: ")))
        << failed.first().first().toString().toStdString();
    EXPECT_EQ(client.state(), MqttClient::State::Idle);
}

TEST(MqttClientTest, TlsSetUpsThatCannotWorkAreRefusedBeforeConnecting)
{
    QTemporaryDir dir;
    const QString readable = dir.filePath(QStringLiteral("ca.crt"));
    QFile f(readable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only that the file can be read matters here; its content is never used, since every case
    // fails before connecting.
    f.write("not used\n");
    f.close();
    const QString missing = dir.filePath(QStringLiteral("missing.crt"));
    struct Case {
        QString ca, cert, key;
        QString error;
    };
    // Expected errors: TLS without a CA file; a CA file that cannot be read; a client certificate
    // that cannot be read; a client certificate given without its key.
    const Case cases[] = {
        {{}, {}, {}, QStringLiteral("TLS needs a CA file")},
        {missing, {}, {}, QStringLiteral("TLS file %1 cannot be read").arg(missing)},
        {readable, missing, readable, QStringLiteral("TLS file %1 cannot be read").arg(missing)},
        {readable, readable, {}, QStringLiteral("TLS client certificate and key go together")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        MqttClient client;
        MqttClient::Options o;
        o.settings = settingsFor(8883);
        o.settings.Tls = true;
        o.settings.CaFile = c.ca;
        o.settings.ClientCert = c.cert;
        o.settings.ClientKey = c.key;
        o.clientId = QStringLiteral("tls-test");
        QString error;
        EXPECT_FALSE(client.start(o, error));
        EXPECT_EQ(error, c.error);
        // A refused set-up leaves the client in Idle.
        EXPECT_EQ(client.state(), MqttClient::State::Idle);
    }
}

TEST(MqttBroker, QosZeroMessageWrittenAtOnceIsReportedDeliveredByTheNextEventLoopPass)
{
    // The library writes a message during `publish` when the socket takes it; with QoS 0 it
    // is delivered then, and the publisher's in-flight count must learn it without waiting
    // for the next socket event or the one-second housekeeping.
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttClient client;
    MqttClient::Options o;
    o.settings = settingsFor(broker.port());
    o.clientId = QStringLiteral("qos0-test");
    o.retry = false;
    QString error;
    ASSERT_TRUE(client.start(o, error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.isConnected(); }, 10000));
    // Waits so that the connection's own packets do not trigger the socket events the test wants
    // to rule out.
    QTest::qWait(100); // the connection's own traffic settles
    QSignalSpy delivered(&client, &MqttClient::delivered);
    int mid = -1;
    ASSERT_TRUE(client.publish(QStringLiteral("test/plant/qos0"), "x", 0, false, &mid));
    // Exactly one event loop pass must be enough for the `delivered` signal to carry the message's
    // id.
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered.first().first().toInt(), mid);
}
