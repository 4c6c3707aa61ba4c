// Payloads, topics, the sample buffer, the back-off and the settings of the publisher,
// without a broker. Expected texts are written out by hand from the documented layouts.
#include "mqtt/MqttPayload.h"
#include "mqtt/MqttPublisher.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/SampleBuffer.h"

#include "files/IniFile.h"
#include "measure/ParameterRecord.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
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

} // namespace

TEST(MqttPayload, MeasurementJsonHasEveryFieldAndPointDecimalsUnderGermanLocale)
{
    GermanLocale de;
    if (!de.ok())
        GTEST_SKIP() << "locale de_DE.UTF-8 missing: sudo locale-gen de_DE.UTF-8";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale must really write commas for this test to mean something";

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
    EXPECT_EQ(eventJson(Event{QStringLiteral("publisher-connected"), kTime, QString(), 15}),
              QByteArray(R"({"event":"publisher-connected","time":"2026-12-16T19:30:00.123Z","dropped":15})"));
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

TEST(MqttSettingsTest, SectionRoundTripAndRangeChecks)
{
    MqttSettings s;
    s.Enabled = true;
    s.Host = QStringLiteral("broker.plant");
    s.Port = 8883;
    s.ClientId = QStringLiteral("line-2");
    s.TopicPrefix = QStringLiteral("plant/line2");
    s.ProtocolVersion = 5;
    s.SampleQos = 1;
    s.KeepAlive = 45;
    s.Format = PayloadFormat::Influx;
    s.BufferSize = 500;
    s.Username = QStringLiteral("kvox");
    s.PasswordFile = QStringLiteral("/etc/kvox/pw");
    s.Tls = true;
    s.CaFile = QStringLiteral("/etc/kvox/ca.crt");
    files::IniFile ini;
    putMqttSettings(ini, s);
    MqttSettings back;
    readMqttSettings(files::IniFile::fromBytes(ini.toBytes()), back);
    EXPECT_EQ(back, s);
    EXPECT_FALSE(ini.toBytes().contains("secret"));

    files::IniFile bad = files::IniFile::fromBytes("[MQTT PUBLISHING]\nPort = 0\nProtocol = 4\nQoS samples = 3\n"
                                                   "Payload format = \"xml\"\nBuffer size = 0\nHost = \"h\"\n");
    MqttSettings kept;
    readMqttSettings(bad, kept);
    EXPECT_EQ(kept.Port, kDefaultPort);
    EXPECT_EQ(kept.ProtocolVersion, 311);
    EXPECT_EQ(kept.SampleQos, 0);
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

    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    EXPECT_FALSE(resolvePassword(s, password, error));
    EXPECT_TRUE(error.contains(QStringLiteral("chmod 600")));
    EXPECT_FALSE(error.contains(QStringLiteral("s3cret")));

    s.PasswordFile.clear();
    s.PasswordEnv = QStringLiteral("KVOX_TEST_MQTT_PASSWORD_UNSET");
    ::unsetenv("KVOX_TEST_MQTT_PASSWORD_UNSET");
    EXPECT_FALSE(resolvePassword(s, password, error));
    EXPECT_TRUE(error.contains(QStringLiteral("KVOX_TEST_MQTT_PASSWORD_UNSET")));
    ::setenv("KVOX_TEST_MQTT_PASSWORD_UNSET", "from-env", 1);
    EXPECT_TRUE(resolvePassword(s, password, error));
    EXPECT_EQ(password, QStringLiteral("from-env"));
    ::unsetenv("KVOX_TEST_MQTT_PASSWORD_UNSET");
}
