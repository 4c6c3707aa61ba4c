// Payloads, topics, the sample buffer, the back-off and the settings of the publisher,
// without a broker. Expected texts are written out by hand from the documented layouts.
#include "mqtt/MqttPayload.h"
#include "mqtt/MqttPublisher.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/SampleBuffer.h"

#include "files/IniFile.h"
#include "measure/ParameterRecord.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

using namespace kvox;
using namespace kvox::mqtt;

namespace {

measure::MeasurementValues frame(uint16_t base)
{
    measure::MeasurementValues v;
    v.ELeft = base;
    v.ERight = static_cast<uint16_t>(base + 1);
    v.MValue = static_cast<uint16_t>(base + 2);
    v.TeachValue = 3;
    v.MValUm = -1234;
    v.SecondUm = 793750;
    v.Edges = 2;
    v.SideA = 4;
    v.SideB = 5;
    v.Aux1 = 6;
    v.Aux2 = 7;
    v.InputState = 1;
    v.Unused28 = 8;
    v.TriggerPixelCount = 9;
    v.Period = 100000;
    v.DirtState = 3;
    v.SensorTolerance = 10;
    return v;
}

// 2026-12-16T19:30:00.123Z
constexpr int64_t kTime = 1797449400123;

/// Runs the body with the numeric locale of a German desktop, where printf writes commas.
class GermanLocale {
public:
    GermanLocale()
    {
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_old = old ? old : "C";
        m_ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok = false;
};

/// What printf writes for 1.5 under the locale in force ("1,5" under German).
std::string printedOneAndAHalf()
{
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    return probe;
}

} // namespace

// The German locale must be in force, writing commas, for a locale test to mean anything.
#define REQUIRE_GERMAN_LOCALE(de)                                                                                      \
    if (!(de).ok())                                                                                                    \
        GTEST_SKIP() << "locale de_DE.UTF-8 missing: sudo locale-gen de_DE.UTF-8";                                     \
    ASSERT_EQ(printedOneAndAHalf(), "1,5") << "the German locale is not in force"

TEST(MqttPayload, MeasurementJsonHasEveryFieldAndPointDecimalsUnderGermanLocale)
{
    GermanLocale de;
    REQUIRE_GERMAN_LOCALE(de);

    const Sample samples[] = {{17, kTime, frame(100), 793750}, {18, kTime + 1001, frame(200), -1234}};
    const QByteArray expected =
        R"({"serial":"1234","first_seq":17,"count":2,"samples":[)"
        R"({"seq":17,"time":"2026-12-16T19:30:00.123Z","e_left":100,"e_right":101,"m_value":102,"teach_value":3,)"
        R"("m_val_um":-1234,"um_value_2":793750,"edges":2,"side_a":4,"side_b":5,"aux_1":6,"aux_2":7,)"
        R"("input_state":1,"reserved":8,"trigger_pix":9,"period":100000,"dirt_state":3,"sensor_tolerance":10,)"
        R"("value_um":793750,"value_mm":793.750},)"
        R"({"seq":18,"time":"2026-12-16T19:30:01.124Z","e_left":200,"e_right":201,"m_value":202,"teach_value":3,)"
        R"("m_val_um":-1234,"um_value_2":793750,"edges":2,"side_a":4,"side_b":5,"aux_1":6,"aux_2":7,)"
        R"("input_state":1,"reserved":8,"trigger_pix":9,"period":100000,"dirt_state":3,"sensor_tolerance":10,)"
        R"("value_um":-1234,"value_mm":-1.234}]})";
    EXPECT_EQ(measurementJson(QStringLiteral("1234"), samples), expected);
}

TEST(MqttPayload, InfluxLinesOnePerSampleWithNanosecondTime)
{
    GermanLocale de;
    REQUIRE_GERMAN_LOCALE(de);
    const Sample samples[] = {{5, kTime, frame(100), 5}, {6, kTime + 1, frame(100), 1000}};
    const QByteArray fields = "e_left=100i,e_right=101i,m_value=102i,teach_value=3i,m_val_um=-1234i,"
                              "um_value_2=793750i,edges=2i,side_a=4i,side_b=5i,aux_1=6i,aux_2=7i,input_state=1i,"
                              "reserved=8i,trigger_pix=9i,period=100000i,dirt_state=3i,sensor_tolerance=10i";
    const QByteArray expected = "kvoxdx,serial=12\\ 34 seq=5i," + fields +
                                ",value_um=5i,value_mm=0.005 1797449400123000000\n"
                                "kvoxdx,serial=12\\ 34 seq=6i," +
                                fields + ",value_um=1000i,value_mm=1.000 1797449400124000000\n";
    EXPECT_EQ(measurementInflux(QStringLiteral("12 34"), samples), expected);
}

TEST(MqttPayload, MetaAndEventTexts)
{
    GermanLocale de;
    REQUIRE_GERMAN_LOCALE(de);
    SensorMeta m;
    m.serial = QStringLiteral("1234");
    m.modelCode = 800845;
    m.modelName = QStringLiteral("K-VOX-DX-50");
    m.firmwareText = QStringLiteral("K-VOX-DX.V412   \"SIM\"");
    m.firmwareVersion = 405;
    m.pixelCount = 6144;
    m.slopeX16384 = 130048;
    m.offsetUm = -7;
    EXPECT_EQ(metaJson(m, kTime),
              QByteArray(R"({"serial":"1234","time":"2026-12-16T19:30:00.123Z","model_code":800845,)"
                         R"("model_name":"K-VOX-DX-50","firmware_text":"K-VOX-DX.V412   \"SIM\"",)"
                         R"("firmware_version":4.05,"pixel_count":6144,"slope_x16384":130048,)"
                         R"("slope_um_per_pixel":7.9375000,"offset_um":-7})"));
    EXPECT_EQ(eventJson(Event{QStringLiteral("parameters-sent"), kTime, QStringLiteral("EEPROM"), std::nullopt}),
              QByteArray(R"({"event":"parameters-sent","time":"2026-12-16T19:30:00.123Z","detail":"EEPROM"})"));
    EXPECT_EQ(eventJson(Event{QStringLiteral("publisher-connected"), kTime, QString(), 15, 3}),
              QByteArray(R"({"event":"publisher-connected","time":"2026-12-16T19:30:00.123Z","dropped":15,)"
                         R"("dropped_events":3})"));
    EXPECT_EQ(topicFor(QStringLiteral("plant/line2"), QStringLiteral("1234"), Leaf::Measurement),
              QStringLiteral("plant/line2/1234/measurement"));
    EXPECT_EQ(jsonString(QStringLiteral("a\nb\x01")), std::string("\"a\\u000ab\\u0001\""));
}

TEST(MqttPayload, ShownMicrometresFollowMeasureMode)
{
    const auto v = frame(1);
    auto record = measure::ParameterRecord::startValues();
    record[measure::kMeasureMode] = 1;
    EXPECT_EQ(shownMicrometres(v, record), -1234);
    record[measure::kMeasureMode] = 0;
    EXPECT_EQ(shownMicrometres(v, record), 793750);
}

TEST(MqttPayload, TransactionsThatAreEvents)
{
    struct Case {
        uint8_t order;
        uint16_t param;
        int result;
        const char* name; // nullptr: no event
        const char* detail;
    };
    const Case cases[] = {
        {0x01, 0, 1, "parameters-sent", "RAM"}, {0x03, 0, 1, "parameters-sent", "EEPROM"},
        {0x03, 0, -1, nullptr, nullptr},        {0x0C, 2, 1, "calibration-written", "slope and offset"},
        {0x0C, 1, 1, nullptr, nullptr},         {0x17, 0x1100, 1, "calibration-written", "calibration page"},
        {0x08, 0, 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto e = eventForTransaction(c.order, c.param, c.result, kTime);
        SCOPED_TRACE(c.order);
        ASSERT_EQ(e.has_value(), c.name != nullptr);
        if (e) {
            EXPECT_EQ(e->name, QString::fromLatin1(c.name));
            EXPECT_EQ(e->detail, QString::fromLatin1(c.detail));
        }
    }
}

TEST(MqttBuffer, OverflowDropsTheOldestAndCountsThem)
{
    SampleBuffer b(3);
    for (uint64_t i = 0; i < 5; ++i)
        b.push(Sample{i, kTime, {}, 0});
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b.dropped(), 2u);
    auto first = b.take(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].seq, 2u);
    EXPECT_EQ(first[1].seq, 3u);
    b.push(Sample{5, kTime, {}, 0});
    // Putting a batch back where only one of its samples fits keeps the newer one.
    b.putBack(std::move(first));
    EXPECT_EQ(b.dropped(), 3u);
    const auto all = b.take(10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].seq, 3u);
    EXPECT_EQ(all[1].seq, 4u);
    EXPECT_EQ(all[2].seq, 5u);
    EXPECT_EQ(b.takeDropped(), 3u);
    EXPECT_EQ(b.dropped(), 0u);
    EXPECT_EQ(b.droppedTotal(), 3u); // the total survives the report
    b.setCapacity(1);
    EXPECT_EQ(b.droppedTotal(), 3u); // empty: nothing to drop
}

TEST(MqttBuffer, RatePacerHoldsTheRateAndNeverCatchesUp)
{
    constexpr int64_t ms = 1000000;
    RatePacer pacer(100.0); // a sample every 10 ms
    EXPECT_EQ(pacer.book(0), 10 * ms);
    EXPECT_EQ(pacer.book(11 * ms), 20 * ms); // a little late: the cadence holds
    EXPECT_EQ(pacer.book(20 * ms), 30 * ms);
    // 30 s away: the next sample is one period after now, not 3000 samples back to back.
    EXPECT_EQ(pacer.book(30020 * ms), 30030 * ms);

    RatePacer thin(100.0);
    struct Case {
        int64_t atMs;
        bool due;
    };
    const Case cases[] = {{0, true},   {3, false}, {9, false},   {10, true},    {19, false}, {21, true},
                          {29, false}, {30, true}, {5000, true}, {5001, false}, {5010, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atMs);
        EXPECT_EQ(thin.take(c.atMs * ms), c.due);
    }
    RatePacer every(0.0);
    EXPECT_FALSE(every.limited());
    EXPECT_TRUE(every.take(0));
    EXPECT_TRUE(every.take(0));
}

// With a catch-up allowance (the agent's polls): behind by less than it, the missed samples
// are due at once, one period apart, until the cadence is back; further behind, afresh.
TEST(MqttBuffer, RatePacerCatchesUpWithinItsAllowanceOnly)
{
    constexpr int64_t ms = 1000000;
    RatePacer pacer(500.0); // a sample every 2 ms
    pacer.setCatchUp(50 * ms);
    struct Case {
        int64_t atMs; ///< when the sample is booked
        int64_t dueMs; ///< when the next one is due
    };
    const Case cases[] = {
        {0, 2},   {2, 4},      // on time
        {14, 6},  {14, 8},     // 10 ms late: the missed samples are due at once ...
        {14, 10}, {14, 12},    //
        {14, 14}, {14, 16},    // ... until the cadence is back
        {16, 18}, {80, 82},    // 62 ms behind: more than the allowance, afresh
        {82, 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atMs);
        EXPECT_EQ(pacer.book(c.atMs * ms), c.dueMs * ms);
    }
    // An allowance below the period changes nothing: a whole period behind starts afresh.
    RatePacer slow(10.0);
    slow.setCatchUp(50 * ms);
    EXPECT_EQ(slow.book(0), 100 * ms);
    EXPECT_EQ(slow.book(250 * ms), 350 * ms);
}

TEST(MqttBuffer, BackoffDoublesFromOneSecondUpToOneMinute)
{
    Backoff b;
    const int expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (int e : expected)
        EXPECT_EQ(b.next(), e);
    b.reset();
    EXPECT_EQ(b.next(), 1000);
}

// The lamp's figures: the delivery rate between two readings of the count, and the text with
// a decimal point under a German locale.
TEST(MqttBuffer, DeliveryRateAndFiguresText)
{
    RateMeter meter;
    struct Reading {
        uint64_t count;
        int64_t ms;
        double rate;
    };
    const Reading readings[] = {
        {0, 0, 0.0},       // the first reading
        {500, 50, 0.0},    // too short a stretch: kept for the next one
        {1000, 1000, 1000.0},
        {4000, 2000, 3000.0},
        {4000, 3000, 0.0}, // nothing delivered in that second
        {10, 3500, 0.0},   // the count began anew (new settings)
        {30, 4500, 20.0},
        {45, 6500, 7.5},
    };
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.ms);
        EXPECT_DOUBLE_EQ(meter.update(r.count, r.ms), r.rate);
        EXPECT_DOUBLE_EQ(meter.rate(), r.rate);
    }

    GermanLocale de;
    REQUIRE_GERMAN_LOCALE(de);
    struct Text {
        uint64_t delivered;
        uint64_t dropped;
        uint64_t waiting;
        double rate;
        const char* text;
    };
    const Text texts[] = {
        {12345, 3, 12, 2700.4, "Samples delivered 12345, dropped 3, waiting 12; 2700 samples/s delivered"},
        {0, 0, 500, 7.46, "Samples delivered 0, dropped 0, waiting 500; 7.5 samples/s delivered"},
        {1, 0, 0, std::nan(""), "Samples delivered 1, dropped 0, waiting 0; 0.0 samples/s delivered"},
    };
    for (const Text& t : texts)
        EXPECT_EQ(publishingFiguresText(t.delivered, t.dropped, t.waiting, t.rate), QString::fromLatin1(t.text));
}

TEST(MqttSettingsTest, SectionRoundTripAndRangeChecks)
{
    MqttSettings s;
    s.Enabled = true;
    s.Host = QStringLiteral("broker.plant");
    s.Port = 8883;
    s.ClientId = QStringLiteral("line-2");
    s.TopicPrefix = QStringLiteral("plant/line2");
    s.ProtocolVersion = 5;
    s.SampleQos = 2;
    s.KeepAlive = 45;
    s.RateLimit = 50;
    s.Format = PayloadFormat::Influx;
    s.BufferSize = 500;
    s.Username = QStringLiteral("kvox");
    s.PasswordEnv = QStringLiteral("KVOX_PW");
    s.PasswordFile = QStringLiteral("/etc/kvox/pw");
    s.Tls = true;
    s.CaFile = QStringLiteral("/etc/kvox/ca.crt");
    s.ClientCert = QStringLiteral("/etc/kvox/client.crt");
    s.ClientKey = QStringLiteral("/etc/kvox/client.key");
    s.SparkplugGroup = QStringLiteral("Plant");
    s.SparkplugNode = QStringLiteral("line-2");
    s.PrimaryHost = QStringLiteral("scada-1");
    // Every field differs from its default, so the round trip shows each one is kept.
    const MqttSettings defaults;
    EXPECT_NE(s.Enabled, defaults.Enabled);
    EXPECT_NE(s.Host, defaults.Host);
    EXPECT_NE(s.Port, defaults.Port);
    EXPECT_NE(s.ClientId, defaults.ClientId);
    EXPECT_NE(s.TopicPrefix, defaults.TopicPrefix);
    EXPECT_NE(s.ProtocolVersion, defaults.ProtocolVersion);
    EXPECT_NE(s.SampleQos, defaults.SampleQos);
    EXPECT_NE(s.KeepAlive, defaults.KeepAlive);
    EXPECT_NE(s.RateLimit, defaults.RateLimit);
    EXPECT_NE(s.Format, defaults.Format);
    EXPECT_NE(s.BufferSize, defaults.BufferSize);
    EXPECT_NE(s.Username, defaults.Username);
    EXPECT_NE(s.PasswordEnv, defaults.PasswordEnv);
    EXPECT_NE(s.PasswordFile, defaults.PasswordFile);
    EXPECT_NE(s.Tls, defaults.Tls);
    EXPECT_NE(s.CaFile, defaults.CaFile);
    EXPECT_NE(s.ClientCert, defaults.ClientCert);
    EXPECT_NE(s.ClientKey, defaults.ClientKey);
    EXPECT_NE(s.SparkplugGroup, defaults.SparkplugGroup);
    EXPECT_NE(s.SparkplugNode, defaults.SparkplugNode);
    EXPECT_NE(s.PrimaryHost, defaults.PrimaryHost);

    files::IniFile ini;
    putMqttSettings(ini, s);
    // The whole section, key by key: names of the password's variable and file, never a password.
    EXPECT_EQ(ini.toBytes(), QByteArray("[MQTT PUBLISHING]\n"
                                        "Enabled = 1\n"
                                        "Host = \"broker.plant\"\n"
                                        "Port = 8883\n"
                                        "Client id = \"line-2\"\n"
                                        "Topic prefix = \"plant/line2\"\n"
                                        "Protocol = 5\n"
                                        "QoS samples = 2\n"
                                        "Keep-alive = 45\n"
                                        "Rate = 50\n"
                                        "Payload format = \"influx\"\n"
                                        "Buffer size = 500\n"
                                        "Username = \"kvox\"\n"
                                        "Password env = \"KVOX_PW\"\n"
                                        "Password file = \"/etc/kvox/pw\"\n"
                                        "TLS = 1\n"
                                        "CA file = \"/etc/kvox/ca.crt\"\n"
                                        "Client cert = \"/etc/kvox/client.crt\"\n"
                                        "Client key = \"/etc/kvox/client.key\"\n"
                                        "Sparkplug group = \"Plant\"\n"
                                        "Sparkplug node = \"line-2\"\n"
                                        "Primary host = \"scada-1\"\n"));
    MqttSettings back;
    readMqttSettings(files::IniFile::fromBytes(ini.toBytes()), back);
    EXPECT_EQ(back, s);
    // The third payload form.
    s.Format = PayloadFormat::SparkplugB;
    files::IniFile sparkplugIni;
    putMqttSettings(sparkplugIni, s);
    EXPECT_TRUE(sparkplugIni.toBytes().contains("Payload format = \"sparkplug\"\n"));
    MqttSettings sparkplugBack;
    readMqttSettings(sparkplugIni, sparkplugBack);
    EXPECT_EQ(sparkplugBack, s);

    files::IniFile bad = files::IniFile::fromBytes("[MQTT PUBLISHING]\nPort = 0\nProtocol = 4\nQoS samples = 3\n"
                                                   "Payload format = \"xml\"\nBuffer size = 0\nHost = \"h\"\n"
                                                   "Rate = 10001\n");
    MqttSettings kept;
    readMqttSettings(bad, kept);
    EXPECT_EQ(kept.Port, kDefaultPort);
    EXPECT_EQ(kept.ProtocolVersion, 311);
    EXPECT_EQ(kept.SampleQos, 1);
    EXPECT_EQ(kept.RateLimit, 0);
    EXPECT_EQ(kept.Format, PayloadFormat::Json);
    EXPECT_EQ(kept.BufferSize, kDefaultBufferSize);
    EXPECT_EQ(kept.Host, QStringLiteral("h"));
}

TEST(MqttSettingsTest, SavingTheSectionKeepsTheOtherSections)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DX-Zudar.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[CONNECTION]\nCOMM TYPE = 1\n[APPLICATION]\nGUI mmButtonState = 1\n");
    f.close();
    MqttSettings s;
    s.Enabled = true;
    ASSERT_TRUE(saveMqttSection(path, s));
    files::IniFile ini;
    ASSERT_TRUE(ini.readFromFile(path));
    EXPECT_EQ(ini.sectionNames(), QStringList({"CONNECTION", "APPLICATION", "MQTT PUBLISHING"}));
    EXPECT_EQ(ini.getInt("CONNECTION", "COMM TYPE"), 1);
    EXPECT_EQ(ini.getInt("MQTT PUBLISHING", "Enabled"), 1);
}

TEST(MqttSettingsTest, BrokerUrls)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
        bool tls;
        const char* prefix;
    };
    const Case cases[] = {
        {"mqtt://broker/plant", true, "broker", 1883, false, "plant"},
        {"mqtts://10.0.0.5:9999/plant/line2/", true, "10.0.0.5", 9999, true, "plant/line2"},
        {"mqtts://broker/p", true, "broker", 8883, true, "p"},
        {"mqtt://[::1]:1884/p", true, "::1", 1884, false, "p"},
        {"mqtt://user:secret@broker/p", false, "", 0, false, ""},
        {"http://broker/p", false, "", 0, false, ""},
        {"mqtt://broker", false, "", 0, false, ""},
        {"mqtt://broker/a/#", false, "", 0, false, ""},
        {"mqtt:///p", false, "", 0, false, ""},
        {"http://user:secret@broker/p", false, "", 0, false, ""},
        {"mqtt://user:secret@broker:0/p", false, "", 0, false, ""},
        {"mqtt://broker/a%00b", false, "", 0, false, ""},
        {"mqtt://broker/a%23", false, "", 0, false, ""},
        {"mqtt://broker/$SYS/x", false, "", 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        MqttSettings s;
        QString error;
        ASSERT_EQ(parseBrokerUrl(QString::fromLatin1(c.url), s, error), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_FALSE(error.contains(QStringLiteral("secret")));
            continue;
        }
        EXPECT_EQ(s.Host, QString::fromLatin1(c.host));
        EXPECT_EQ(s.Port, c.port);
        EXPECT_EQ(s.Tls, c.tls);
        EXPECT_EQ(s.TopicPrefix, QString::fromLatin1(c.prefix));
    }
}

TEST(MqttSettingsTest, TopicPrefixesThatCannotHeadATopicAreRefused)
{
    struct Case {
        QString prefix;
        const char* reasonPart; // nullptr: accepted
    };
    const QString nul = QStringLiteral("plant") + QChar(0) + QStringLiteral("other");
    const Case cases[] = {
        {QStringLiteral("plant/line2"), nullptr},
        {QStringLiteral("a$b"), nullptr},
        {QString(1024, QLatin1Char('p')), nullptr},
        {QString(512, QChar(0x00E4)), nullptr}, // 1024 bytes in UTF-8
        {QString(), "empty"},
        {nul, "NUL"},
        {QStringLiteral("plant/#"), "wildcards"},
        {QStringLiteral("plant/+/x"), "wildcards"},
        {QStringLiteral("$SYS"), "begin with $"},
        {QString(1025, QLatin1Char('p')), "1024 bytes"},
        {QString(512, QChar(0x00E4)) + QLatin1Char('x'), "1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix.left(20).toStdString());
        const QString why = checkTopicPrefix(c.prefix);
        if (!c.reasonPart) {
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
            continue;
        }
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.reasonPart))) << why.toStdString();
        // A prefix from the settings file is refused by the publisher with the reason: nothing is published.
        MqttSettings s;
        s.Enabled = true;
        s.TopicPrefix = c.prefix;
        MqttPublisher publisher;
        QString error;
        EXPECT_FALSE(publisher.configure(s, error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.reasonPart))) << error.toStdString();
        EXPECT_EQ(publisher.lamp(), MqttPublisher::Lamp::Offline);
        EXPECT_TRUE(publisher.statusText().contains(QString::fromLatin1(c.reasonPart)));
        publisher.setSensor(SensorMeta{QStringLiteral("1"), 0, {}, {}, 0, 0, 16384, 0});
        EXPECT_EQ(publisher.client().state(), MqttClient::State::Idle);
    }
}

TEST(MqttSettingsTest, PasswordsNeverShowAndPlainPasswordsToOtherHostsAreWarnedOf)
{
    EXPECT_EQ(withoutPassword(QStringLiteral("mqtt://line2:s3cret@broker/p")),
              QStringLiteral("mqtt://line2:***@broker/p"));
    EXPECT_EQ(withoutPassword(QStringLiteral("mqtt://broker:1883/p")), QStringLiteral("mqtt://broker:1883/p"));
    EXPECT_EQ(withoutPassword(QStringLiteral("mqtt://line2@broker/p")), QStringLiteral("mqtt://line2@broker/p"));

    struct Case {
        const char* host;
        bool tls;
        bool password;
        bool warned;
    };
    const Case cases[] = {
        {"broker.plant", false, true, true},   {"192.0.2.10", false, true, true}, {"broker.plant", true, true, false},
        {"broker.plant", false, false, false}, {"localhost", false, true, false}, {"127.0.0.1", false, true, false},
        {"127.1.2.3", false, true, false},     {"::1", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        MqttSettings s;
        s.Host = QString::fromLatin1(c.host);
        s.Tls = c.tls;
        const QString warning = plainPasswordWarning(s, c.password);
        EXPECT_EQ(!warning.isEmpty(), c.warned) << warning.toStdString();
        if (c.warned) {
            EXPECT_TRUE(warning.contains(s.Host) && warning.contains(QStringLiteral("unencrypted")));
        }
    }
    // The publisher gives the warning where problems go (stderr of the CLI, the connection log).
    qputenv("KVOX_TEST_MQTT_PW_WARN", "pw");
    MqttSettings s;
    s.Enabled = true;
    s.Host = QStringLiteral("192.0.2.10");
    s.PasswordEnv = QStringLiteral("KVOX_TEST_MQTT_PW_WARN");
    MqttPublisher publisher;
    QSignalSpy problems(&publisher, &MqttPublisher::problem);
    QString error;
    EXPECT_TRUE(publisher.configure(s, error));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(
        problems.first().first().toString(),
        QStringLiteral("warning: the password goes to 192.0.2.10 unencrypted (plain mqtt://); use TLS (mqtts://)"));
    qunsetenv("KVOX_TEST_MQTT_PW_WARN");
}

TEST(MqttSettingsTest, PasswordOnlyFromVariableOrOwnerOnlyFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pw"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("s3cret\nsecond line\n");
    f.close();

    MqttSettings s;
    s.PasswordFile = path;
    QString password;
    QString error;
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(resolvePassword(s, password, error)) << error.toStdString();
    EXPECT_EQ(password, QStringLiteral("s3cret"));

#ifndef _WIN32
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    EXPECT_FALSE(resolvePassword(s, password, error));
    EXPECT_TRUE(error.contains(QStringLiteral("chmod 600")));
    EXPECT_FALSE(error.contains(QStringLiteral("s3cret")));
#endif

    s.PasswordFile.clear();
    s.PasswordEnv = QStringLiteral("KVOX_TEST_MQTT_PASSWORD_UNSET");
    qunsetenv("KVOX_TEST_MQTT_PASSWORD_UNSET");
    EXPECT_FALSE(resolvePassword(s, password, error));
    EXPECT_TRUE(error.contains(QStringLiteral("KVOX_TEST_MQTT_PASSWORD_UNSET")));
    qputenv("KVOX_TEST_MQTT_PASSWORD_UNSET", "from-env");
    EXPECT_TRUE(resolvePassword(s, password, error));
    EXPECT_EQ(password, QStringLiteral("from-env"));
    qunsetenv("KVOX_TEST_MQTT_PASSWORD_UNSET");
#ifdef _WIN32
    GTEST_SKIP() << "a password file readable by others is refused by its Unix file mode, which Windows does not "
                    "have (the folder's access rules protect it): the variable and the owner's file were checked";
#endif
}
