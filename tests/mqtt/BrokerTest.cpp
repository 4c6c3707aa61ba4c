// The publisher against a real Mosquitto broker started by the test: exact topics and
// payloads, retained status and meta, the broker away for 5 s with buffered and dropped
// samples, TLS with certificates made here, and a wrong password.
#include "BrokerFixture.h"

#include "mqtt/MqttPublisher.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace kvox;
using namespace kvox::mqtt;
using kvox::test::Broker;
using kvox::test::Message;
using kvox::test::Subscriber;

namespace {

constexpr int64_t kTime = 1797449400123; // 2026-12-16T19:30:00.123Z

SensorMeta testMeta()
{
    SensorMeta m;
    m.serial = QStringLiteral("4711");
    m.modelCode = 800845;
    m.modelName = QStringLiteral("K-VOX-DX-50");
    m.firmwareText = QStringLiteral("K-VOX-DX.V412   SIMULATOR");
    m.firmwareVersion = 412;
    m.pixelCount = 6144;
    m.slopeX16384 = 130056;
    m.offsetUm = 0;
    return m;
}

MqttSettings settingsFor(quint16 port)
{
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
    for (const int protocol : {311, 5}) {
        SCOPED_TRACE(protocol);
        Subscriber live;
        ASSERT_TRUE(live.start(broker.port(), QStringLiteral("test/plant/#")));

        MqttPublisher publisher;
        MqttSettings s = settingsFor(broker.port());
        s.ProtocolVersion = protocol;
        QString error;
        ASSERT_TRUE(publisher.configure(s, error)) << error.toStdString();
        EXPECT_EQ(publisher.lamp(), MqttPublisher::Lamp::Waiting); // no sensor yet: nothing connects
        publisher.setSensor(testMeta());
        ASSERT_TRUE(waitConnected(publisher)) << publisher.statusText().toStdString();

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
        EXPECT_TRUE(events[0].payload.startsWith(R"({"event":"publisher-connected","time":")"));
        EXPECT_TRUE(events[0].payload.endsWith(R"(","dropped":0})")) << events[0].payload.toStdString();

        // A subscriber that comes later gets status and meta from the broker's store.
        Subscriber late;
        ASSERT_TRUE(late.start(broker.port(), QStringLiteral("test/plant/4711/+")));
        ASSERT_TRUE(late.waitFor([](const std::vector<Message>& m) { return m.size() >= 2; }));
        const auto status = late.messagesOn(kStatus);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].payload, QByteArray("online"));
        EXPECT_TRUE(status[0].retained);
        const auto meta = late.messagesOn(kMeta);
        ASSERT_EQ(meta.size(), 1u);
        EXPECT_TRUE(meta[0].retained);
        EXPECT_TRUE(meta[0].payload.startsWith(R"({"serial":"4711","time":")"));
        EXPECT_TRUE(meta[0].payload.endsWith(
            R"(","model_code":800845,"model_name":"K-VOX-DX-50","firmware_text":"K-VOX-DX.V412   SIMULATOR",)"
            R"("firmware_version":4.12,"pixel_count":6144,"slope_x16384":130056,"slope_um_per_pixel":7.9379883,)"
            R"("offset_um":0})"))
            << meta[0].payload.toStdString();

        // An event and a clean end: "offline" stays retained.
        publisher.publishEvent(QStringLiteral("recording-started"), QStringLiteral("RECORD.DAT"));
        ASSERT_TRUE(live.waitForCount(kEvent, 2));
        EXPECT_TRUE(live.messagesOn(kEvent)[1].payload.endsWith(R"(","detail":"RECORD.DAT"})"));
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

TEST(MqttBroker, BrokerAwayFiveSecondsBufferedSamplesArriveInOrderAndDroppedAreCounted)
{
    Broker broker;
    broker.persistence = true; // the subscriber's session and its queued messages survive the restart
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("test/plant/4711/#"), QStringLiteral("kvox-test-sub"), false));

    MqttPublisher publisher;
    MqttSettings s = settingsFor(broker.port());
    s.SampleQos = 1;
    s.BufferSize = 20;
    QString error;
    ASSERT_TRUE(publisher.configure(s, error));
    publisher.setSensor(testMeta());
    ASSERT_TRUE(waitConnected(publisher));
    for (uint16_t i = 0; i < 5; ++i)
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    ASSERT_TRUE(sub.waitForCount(kMeasurement, 1));

    broker.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.lamp() == MqttPublisher::Lamp::Offline; }, 10000));
    for (uint16_t i = 5; i < 35; ++i)
        publisher.takeSampleAt(frame(i), 0, kTime + i);
    EXPECT_EQ(publisher.buffer().size(), 20u);
    QTest::qWait(5000); // the broker stays away for 5 s while the publisher keeps trying
    ASSERT_TRUE(broker.start(broker.port())) << broker.output().toStdString();

    ASSERT_TRUE(sub.waitFor(
        [](const std::vector<Message>& m) {
            const auto seq = sequences(m);
            return !seq.empty() && seq.back() == 34;
        },
        30000))
        << publisher.statusText().toStdString();
    // QoS 1 delivers at least once: a batch the subscriber got just before the broker
    // stopped may come again after the restart. Without such repeats the samples must be
    // exactly the five before and the twenty newest after, in order.
    std::vector<uint64_t> arrived;
    for (const uint64_t seq : sequences(sub.messagesOn(kMeasurement)))
        if (arrived.empty() || seq > arrived.back())
            arrived.push_back(seq);
        else
            EXPECT_LE(seq, 4u) << "only the batch before the outage may be repeated";
    std::vector<uint64_t> expected = {0, 1, 2, 3, 4};
    for (uint64_t i = 15; i < 35; ++i)
        expected.push_back(i);
    EXPECT_EQ(arrived, expected);

    ASSERT_TRUE(sub.waitForCount(kEvent, 2));
    const auto events = sub.messagesOn(kEvent);
    EXPECT_TRUE(events.back().payload.endsWith(R"(","dropped":10})")) << events.back().payload.toStdString();
    EXPECT_EQ(publisher.samplesTaken(), 35u);
    EXPECT_EQ(publisher.samplesPublished(), 25u);
}

TEST(MqttBroker, WrongPasswordIsReportedAndSamplesAreStillTaken)
{
    Broker broker;
    const QString passwords = broker.filePath(QStringLiteral("passwords"));
    ASSERT_TRUE(
        kvox::test::runTool(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"), passwords,
                                                                 QStringLiteral("kvox"), QStringLiteral("right-one")}));
    QFile::setPermissions(passwords, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    broker.extraConfig = QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();

    ::setenv("KVOX_TEST_MQTT_PW", "wrong-one", 1);
    MqttPublisher publisher;
    QSignalSpy problems(&publisher, &MqttPublisher::problem);
    MqttSettings s = settingsFor(broker.port());
    s.Username = QStringLiteral("kvox");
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
    EXPECT_EQ(publisher.buffer().size(), 100u);
    ::unsetenv("KVOX_TEST_MQTT_PW");

    // The right password from an owner-only file: the waiting samples go out.
    const QString file = broker.filePath(QStringLiteral("pw"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("right-one\n");
    f.close();
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    s.PasswordEnv.clear();
    s.PasswordFile = file;
    ASSERT_TRUE(publisher.configure(s, error)) << error.toStdString();
    ASSERT_TRUE(waitConnected(publisher)) << publisher.statusText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.samplesPublished() == 100; }, 10000));
}

namespace {

/// A CA and a server certificate for 127.0.0.1 / localhost, made with openssl.
bool makeCertificates(const QString& dir, const QString& caName)
{
    auto path = [&](const char* n) { return dir + QLatin1Char('/') + QString::fromLatin1(n); };
    QFile ext(path("san.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    const QString openssl = QStringLiteral("openssl");
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QString out;
    return kvox::test::runTool(openssl,
                               QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                                   QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                                               path("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                               QStringLiteral("-subj"), QStringLiteral("/CN=") + caName},
                               &out) &&
           kvox::test::runTool(openssl,
                               QStringList{QStringLiteral("req")} + ec +
                                   QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                                               path("server.csr"), QStringLiteral("-subj"),
                                               QStringLiteral("/CN=localhost")},
                               &out) &&
           kvox::test::runTool(openssl,
                               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                                path("server.csr"), QStringLiteral("-CA"), path("ca.crt"), QStringLiteral("-CAkey"),
                                path("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                                path("server.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                QStringLiteral("-extfile"), path("san.ext")},
                               &out);
}

} // namespace

TEST(MqttBroker, TlsWithTheRightCaConnectsAndAForeignCaIsRefused)
{
    Broker broker;
    ASSERT_TRUE(makeCertificates(broker.dir(), QStringLiteral("kvox test CA")));
    QTemporaryDir other;
    ASSERT_TRUE(makeCertificates(other.path(), QStringLiteral("foreign CA")));
    const quint16 tlsPort = kvox::test::freePort();
    broker.extraPorts = {tlsPort};
    broker.extraConfig = QStringLiteral("allow_anonymous true\n");
    broker.tailConfig =
        QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
            .arg(tlsPort)
            .arg(broker.filePath(QStringLiteral("ca.crt")), broker.filePath(QStringLiteral("server.crt")),
                 broker.filePath(QStringLiteral("server.key")));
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

    MqttPublisher foreign;
    QSignalSpy problems(&foreign, &MqttPublisher::problem);
    s.CaFile = other.filePath(QStringLiteral("ca.crt"));
    s.ClientId = QStringLiteral("foreign");
    ASSERT_TRUE(foreign.configure(s, error));
    foreign.setSensor(testMeta());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !problems.isEmpty(); }, 15000));
    EXPECT_NE(foreign.lamp(), MqttPublisher::Lamp::Online);
    EXPECT_FALSE(problems.first().first().toString().isEmpty());
}
