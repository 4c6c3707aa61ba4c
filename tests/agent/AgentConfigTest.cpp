// The agent's configuration file: a good file read completely, and a table of bad files,
// each fault named with its line.

#include "agent/AgentConfig.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

using namespace kvox::agent;

namespace {

// Every test parses with "host1" as the machine's host name. DefaultsWithoutAgentSection shows
// that name becoming the agent's name when no [agent] section gives one. Faults are appended to
// the caller's `errors`, so a caller that parses twice into one vector sees the faults of both
// runs.
std::optional<AgentConfig> parse(const char* text, std::vector<ConfigError>& errors)
{
    return parseAgentConfig(QByteArray(text), QStringLiteral("host1"), errors);
}

} // namespace

TEST(AgentConfig, ReadsEverySection)
{
    std::vector<ConfigError> errors;
    const auto c = parse("# plant line 3\n"
                         "[agent]\n"
                         "name = line3\n"
                         "state-dir = /srv/kvox\n"
                         "http = 127.0.0.1:9100\n"
                         "[mqtt]\n"
                         "url = mqtt://broker.plant:1884/plant\n"
                         "user = agent\n"
                         "password-env = KVOX_PW\n"
                         "spool-max = 64M\n"
                         "[sensor a]\n"
                         "device = /dev/serial/by-id/usb-x\n"
                         "baud = 3\n"
                         "mode = poll\n"
                         "rate = 12.5\n"
                         "record = \"/data/%Y/{name}-{serial}-%F.dat\"\n"
                         "rotate = shift:22:00,06:00,14:00\n"
                         "[sensor b]\n"
                         "tcp = 10.0.0.7\n"
                         "mode = triggered\n"
                         "format = csv\n"
                         "publish = no\n"
                         "limits = -5.5,20\n"
                         "[sensor c]\n"
                         "serial-number = 4711\n"
                         "rotate = size:10M\n",
                         errors);
    // When the parse fails, the first fault's text goes into the failure message, so the bad line
    // shows without a debugger.
    ASSERT_TRUE(c.has_value()) << (errors.empty() ? "" : errors.front().text.toStdString());
    EXPECT_EQ(c->name, QStringLiteral("line3"));
    EXPECT_EQ(c->stateDir, QStringLiteral("/srv/kvox"));
    EXPECT_EQ(c->httpHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c->httpPort, 9100);
    EXPECT_TRUE(c->mqttEnabled);
    EXPECT_EQ(c->mqtt.Host, QStringLiteral("broker.plant"));
    EXPECT_EQ(c->mqtt.Port, 1884);
    EXPECT_EQ(c->mqtt.TopicPrefix, QStringLiteral("plant"));
    EXPECT_EQ(c->mqtt.PasswordEnv, QStringLiteral("KVOX_PW"));
    // Size suffixes are binary: "64M" is 64 × 1024 × 1024 = 67,108,864 bytes.
    EXPECT_EQ(c->spoolMax, 64 * 1024 * 1024);
    ASSERT_EQ(c->sensors.size(), 3u);
    const SensorConfig& a = c->sensors[0];
    EXPECT_EQ(a.name, QStringLiteral("a"));
    EXPECT_EQ(a.line, 11);
    EXPECT_EQ(a.device, QStringLiteral("/dev/serial/by-id/usb-x"));
    // "baud = 3" is kept as an index, not as a rate in bits per second.
    EXPECT_EQ(a.baudIndex, 3);
    EXPECT_DOUBLE_EQ(a.rateHz, 12.5);
    EXPECT_EQ(a.record, QStringLiteral("/data/%Y/{name}-{serial}-%F.dat"));
    EXPECT_EQ(a.rotate.kind, RotateRule::Kind::Shift);
    // The shift times are written 22:00, 06:00, 14:00 and come back as minutes after midnight in
    // ascending order: 360, 840, 1320.
    EXPECT_EQ(a.rotate.shiftMinutes, (QList<int>{6 * 60, 14 * 60, 22 * 60}));
    const SensorConfig& b = c->sensors[1];
    EXPECT_EQ(b.tcpHost, QStringLiteral("10.0.0.7"));
    // A tcp value without ":port" takes port 5000. DefaultsWithoutAgentSection shows that an
    // explicit port is kept.
    EXPECT_EQ(b.tcpPort, 5000);
    EXPECT_EQ(b.mode, SensorMode::Triggered);
    EXPECT_EQ(b.format, RecordFormat::Csv);
    EXPECT_FALSE(b.publish);
    ASSERT_TRUE(b.limits.has_value());
    EXPECT_DOUBLE_EQ(b.limits->first, -5.5);
    const SensorConfig& s = c->sensors[2];
    EXPECT_EQ(s.serialNumber, std::optional<uint16_t>(4711));
    EXPECT_EQ(s.rotate.kind, RotateRule::Kind::Size);
    // "size:10M" is 10 × 1024 × 1024 = 10,485,760 bytes, the same binary reading as spool-max.
    EXPECT_EQ(s.rotate.bytes, 10 * 1024 * 1024);
}

// With format = sparkplug and no sparkplug-node, the node id is the agent's name, "line3". A
// sparkplug-node key overrides it, and leaving out sparkplug-host leaves PrimaryHost empty. The
// second parse reuses `errors` without clearing it, so only its result is checked, not the list.
TEST(AgentConfig, SparkplugMakesTheAgentAnEdgeNodeNamedAfterIt)
{
    std::vector<ConfigError> errors;
    auto c = parse("[agent]\nname = line3\n[mqtt]\nurl = mqtt://b/plant\nformat = sparkplug\n"
                   "sparkplug-group = Plant\nsparkplug-host = scada\n[sensor a]\ntcp = h\n",
                   errors);
    ASSERT_TRUE(c.has_value()) << (errors.empty() ? "" : errors.front().text.toStdString());
    EXPECT_EQ(c->mqtt.Format, kvox::mqtt::PayloadFormat::SparkplugB);
    EXPECT_EQ(c->mqtt.SparkplugGroup, QStringLiteral("Plant"));
    EXPECT_EQ(c->mqtt.SparkplugNode, QStringLiteral("line3"));
    EXPECT_EQ(c->mqtt.PrimaryHost, QStringLiteral("scada"));
    // In Sparkplug mode the url's path still sets the prefix; the trailing remark ties it to the
    // status topic.
    EXPECT_EQ(c->mqtt.TopicPrefix, QStringLiteral("plant")); // the status topic's
    c = parse("[mqtt]\nurl = mqtt://b/plant\nformat = sparkplug\nsparkplug-node = edge-7\n", errors);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->mqtt.SparkplugNode, QStringLiteral("edge-7"));
    EXPECT_TRUE(c->mqtt.PrimaryHost.isEmpty());
}

// With only a sensor section, every agent-wide value takes its default: the host name,
// /var/lib/kvoxdx as state folder, http port 0, MQTT off, and a spool limit of 1 << 30 =
// 1,073,741,824 bytes.
TEST(AgentConfig, DefaultsWithoutAgentSection)
{
    std::vector<ConfigError> errors;
    const auto c = parse("[sensor x]\ntcp = 127.0.0.1:5001\n", errors);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->name, QStringLiteral("host1"));
    EXPECT_EQ(c->stateDir, QStringLiteral("/var/lib/kvoxdx"));
    EXPECT_EQ(c->httpPort, 0);
    EXPECT_FALSE(c->mqttEnabled);
    EXPECT_EQ(c->spoolMax, int64_t{1} << 30);
    EXPECT_EQ(c->sensors[0].tcpPort, 5001);
}

// One bad file: its text, the 1-based line the fault must be reported at, and a part of the
// expected message, so the wording may grow without breaking the test.
struct BadCase {
    const char* text;
    int line;
    const char* message; ///< a part of the message
};

TEST(AgentConfig, EveryFaultNamesItsLine)
{
    // Names a topic level may carry but a Sparkplug B id may not (over 256 bytes).
    const std::string longName(300, 'n');
    const std::string longNodeName = "[agent]\nname = " + longName + "\n[mqtt]\nurl = mqtt://b/p\nformat = sparkplug\n";
    const std::string longDeviceName =
        "[mqtt]\nurl = mqtt://b/p\nformat = sparkplug\n[sensor " + longName + "]\ntcp = h\n";
    // 65 is one past the 64-character limit. The 5000-character name shows that a far longer one
    // gets the same message.
    const std::string sensorName65 = "[sensor " + std::string(65, 's') + "]\ntcp = h\n";
    const std::string sensorName5000 = "[sensor " + std::string(5000, 's') + "]\ntcp = h\n";
    // 256 sensors are the most one agent runs; the 257th section is refused at its header.
    std::string tooManySensors;
    // Each section takes two lines (header and tcp), so this builds 257 sensors in 514 lines.
    for (int i = 0; i < 257; ++i)
        tooManySensors += "[sensor s" + std::to_string(i) + "]\ntcp = h\n";
    const int tooManySensorsLine = 256 * 2 + 1;
    // A sensor with no endpoint or with two endpoints is reported at its header, not at a key.
    // "1,5" is refused because only a dot separates decimals. Rates run from 0.01 to 10000 Hz, so
    // 0.009, 10000.5, 1e-300, 1e400 and -5 all fail. Escapes such as \x00, \n and \r inside quotes
    // are decoded and then refused as control characters, and so is a raw CR inside a value. Two
    // sensors with the same fixed pattern clash at the second record line.
    const BadCase cases[] = {
        {"[agent]\nname = a\nnoequals\n", 3, "expected \"key = value\""},
        {"name = a\n[agent]\n", 1, "before the first section"},
        {"[agnet]\n", 1, "unknown section [agnet]"},
        {"[agent]\nnmae = x\n", 2, "unknown key \"nmae\""},
        {"[agent]\nname = a\nname = b\n", 3, "given twice"},
        {"[agent]\n[agent]\n", 2, "section [agent] given twice"},
        {"[agent]\nstate-dir = relative/dir\n", 2, "absolute path"},
        {"[agent]\nhttp = somewhere\n", 2, "http must be"},
        {"[agent\n", 1, "must end with \"]\""},
        {"[mqtt]\nurl = mqtt://b/p\npassword = secret\n", 3, "no password in this file"},
        {"[mqtt]\nuser = x\n", 1, "needs url"},
        {"[mqtt]\nurl = http://b/p\n", 2, "broker URL"},
        {"[mqtt]\nurl = mqtt://b/p\nqos = 3\n", 3, "qos must be"},
        {"[mqtt]\nurl = mqtt://b/p\nspool-max = 12X\n", 3, "spool-max"},
        {"[mqtt]\nurl = mqtt://b/p\nformat = sparkplugb\n", 3, "format must be json, influx or sparkplug"},
        {"[mqtt]\nurl = mqtt://b/p\nsparkplug-group = g\n", 3, "need format = sparkplug"},
        {"[mqtt]\nurl = mqtt://b/p\nformat = sparkplug\nsparkplug-group = a/b\n", 4, "sparkplug-group: "},
        {"[mqtt]\nurl = mqtt://b/p\nformat = sparkplug\nsparkplug-node = n+1\n", 4, "sparkplug-node: "},
        {"[mqtt]\nurl = mqtt://b/p\nformat = sparkplug\nsparkplug-host =\n", 4, "sparkplug-host: "},
        {longNodeName.c_str(), 3, "cannot be the Sparkplug node id"},
        // A sensor name is also a file name and a device id: the shorter limit of a name speaks.
        {longDeviceName.c_str(), 4, "sensor name longer than 64 characters"},
        {"[sensor a]\nbaud = 2\n", 1, "exactly one of device, tcp or serial-number"},
        {"[sensor a]\ntcp = h\ndevice = /dev/ttyS0\n", 1, "exactly one"},
        {"[sensor a]\ntcp = h:99999\n", 2, "tcp must be"},
        {"[sensor a]\ntcp = h\nbaud = 5\n", 3, "baud must be"},
        {"[sensor a]\ntcp = h\nmode = fast\n", 3, "mode must be"},
        {"[sensor a]\ntcp = h\nrate = 0\n", 3, "rate must be"},
        {"[sensor a]\ntcp = h\nrate = 1,5\n", 3, "rate must be"},
        {"[sensor a]\ntcp = h\nmode = triggered\nrate = 5\n", 4, "rate is for mode = poll"},
        {"[sensor a]\ntcp = h\nrecord = /d/%Q.dat\n", 3, "unknown time field \"%Q\""},
        {"[sensor a]\ntcp = h\nrecord = /d/{nam}.dat\n", 3, "unknown field \"{nam}\""},
        {"[sensor a]\ntcp = h\nrecord = d.dat\n", 3, "absolute path pattern"},
        {"[sensor a]\ntcp = h\nrotate = weekly\n", 3, "rotate must be"},
        {"[sensor a]\ntcp = h\nrotate = shift:06:00,25:00\n", 3, "not HH:MM"},
        {"[sensor a]\ntcp = h\nrotate = size:10\n", 3, "at least 1K"},
        {"[sensor a]\ntcp = h\nformat = xml\n", 3, "format must be dat or csv"},
        {"[sensor a]\ntcp = h\npublish = maybe\n", 3, "publish must be"},
        {"[sensor a]\ntcp = h\nlimits = 5,1\n", 3, "limits must be"},
        {"[sensor a]\ntcp = h\nlimits = 5,5\n", 3, "limits must be"},
        {"[sensor a]\ntcp = h\nrecord = /d/x.dat\n[sensor b]\ntcp = g\nrecord = /d/x.dat\n", 4, "same pattern"},
        {"[sensor ]\ntcp = h\n", 1, "sensor name"},
        {"[sensor a]\ntcp = h\nrecord = /d/%F.dat\n[sensor b]\ntcp = g\nrecord = /d/%F.dat\n", 4, "same pattern"},
        {"[sensor a]\ntcp = h\nvalue = \"open\n", 3, "quotes"},
        {"[agent]\nname = \xff\xfe\n", 2, "UTF-8"},
        {"[sensor a]\ntcp = h\nrate = 1e-300\n", 3, "rate must be a number of Hz from 0.01 to 10000"},
        {"[sensor a]\ntcp = h\nrate = 0.009\n", 3, "rate must be"},
        {"[sensor a]\ntcp = h\nrate = 10000.5\n", 3, "rate must be"},
        {"[sensor a]\ntcp = h\nrate = 1e400\n", 3, "rate must be"},
        {"[sensor a]\ntcp = h\nrate = -5\n", 3, "rate must be"},
        {"[sensor .]\ntcp = h\n", 1, "must not be \".\" or \"..\""},
        {"[agent]\nname = a\n[sensor ..]\ntcp = h\n", 3, "must not be \".\" or \"..\""},
        {sensorName65.c_str(), 1, "sensor name longer than 64 characters"},
        {sensorName5000.c_str(), 1, "sensor name longer than 64 characters"},
        {"[sensor a\x01b]\ntcp = h\n", 1, "no control character"},
        {"[sensor a]\ntcp = h\nrecord = \"/d/a\\x00b.dat\"\n", 3, "value of \"record\" holds a control character"},
        {"[agent]\nname = \"a\\x00b\"\n", 2, "value of \"name\" holds a control character"},
        {"[agent]\nname = \"a\\nb\"\n", 2, "control character"},
        {"[agent]\nname = \"a\\rb\"\n", 2, "control character"},
        {"[mqtt]\nurl = mqtt://b/p\nuser = \"x\\ny\"\n", 3, "control character"},
        {"[sensor a]\ntcp = h\rx\n", 2, "control character"},
        {tooManySensors.c_str(), tooManySensorsLine, "more than 256 sensors in one agent"},
    };
    // Each case gets a fresh error list, so faults left over from earlier cases cannot satisfy a
    // later one.
    for (const BadCase& c : cases) {
        std::vector<ConfigError> errors;
        // The file must be refused and at least one fault must be listed. The failure message
        // below reads errors.front(), which needs a non-empty list.
        EXPECT_FALSE(parse(c.text, errors).has_value()) << c.text;
        ASSERT_FALSE(errors.empty()) << c.text;
        // Any listed fault may match, not only the first, because a file may raise more than one
        // fault and the one under test need not come first.
        bool found = false;
        for (const ConfigError& e : errors)
            found = found || (e.line == c.line && e.text.contains(QString::fromUtf8(c.message)));
        // On a miss, the first fault found is printed beside the one expected.
        EXPECT_TRUE(found) << "file:\n"
                           << c.text << "expected line " << c.line << ": " << c.message << "\ngot line "
                           << errors.front().line << ": " << errors.front().text.toStdString();
    }
}

// A pattern shared by several sensors is accepted when it holds {name} or {serial}, since each
// sensor expands it to a path of its own. Compare the fixed "/d/x.dat" and the time-only
// "/d/%F.dat" cases in the table, which clash.
TEST(AgentConfig, OnePatternWithTheSensorsNameOrSerialServesEverySensor)
{
    std::vector<ConfigError> errors;
    EXPECT_TRUE(parse("[sensor a]\ntcp = h\nrecord = /d/{name}.dat\n[sensor b]\ntcp = g\nrecord = /d/{name}.dat\n"
                      "[sensor c]\ntcp = i\nrecord = /d/{serial}.dat\n[sensor d]\ntcp = j\nrecord = /d/{serial}.dat\n",
                      errors)
                    .has_value());
    // The file is accepted with an empty list: no fault and no other entry either.
    EXPECT_TRUE(errors.empty());
}

TEST(AgentConfig, AllFaultsAreReportedInLineOrder)
{
    std::vector<ConfigError> errors;
    EXPECT_FALSE(parse("[sensor a]\nbaud = 9\n[bogus]\n[agent]\nname = a/b\n", errors).has_value());
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].line, 1); // no line to the sensor
    EXPECT_EQ(errors[1].line, 2);
    EXPECT_EQ(errors[2].line, 3);
    EXPECT_EQ(errors[3].line, 5);
}

// readAgentConfig puts "path:line: " in front of each message, and a file that cannot be opened
// gives a single message ending in "no such file".
TEST(AgentConfig, ReadingAFileNamesPathAndLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("agent.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[agent]\r\n\r\nport = 3\r\n");
    f.close();
    QStringList messages;
    EXPECT_FALSE(readAgentConfig(path, messages).has_value());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(path + QStringLiteral(":3: unknown key \"port\""))) << messages[0].toStdString();
    messages.clear();
    // When the list is empty, messages.value(0) yields an empty string, so the check fails instead
    // of reading past the end.
    EXPECT_FALSE(readAgentConfig(dir.filePath(QStringLiteral("none.ini")), messages).has_value());
    EXPECT_TRUE(messages.value(0).endsWith(QStringLiteral("no such file")));
}

// Plain digits are bytes. K, M and G are powers of 1024 and the suffix ignores case: "2g" = 2 <<
// 30 = 2,147,483,648. A suffix without digits, a negative or zero size, and a number beyond
// int64_t (twenty nines) give an empty optional.
TEST(AgentConfig, ByteSizes)
{
    EXPECT_EQ(parseByteSize(QStringLiteral("4096")), 4096);
    EXPECT_EQ(parseByteSize(QStringLiteral("10M")), 10 * 1048576);
    EXPECT_EQ(parseByteSize(QStringLiteral("2g")), int64_t{2} << 30);
    EXPECT_FALSE(parseByteSize(QStringLiteral("M")));
    EXPECT_FALSE(parseByteSize(QStringLiteral("-1K")));
    EXPECT_FALSE(parseByteSize(QStringLiteral("0")));
    EXPECT_FALSE(parseByteSize(QStringLiteral("99999999999999999999")));
}

// All fields in one pattern: %Y, %m, %F as year-month-day, %H%M%S, %j as the day of the year
// padded to three digits (31 + 28 + 7 = 66 gives "066"), %y as two digits, %% as a literal "%".
// {name} and {serial} are replaced by the strings passed in.
TEST(AgentConfig, RecordPatternExpandsNameSerialAndTime)
{
    const QDateTime t(QDate(2026, 3, 7), QTime(6, 5, 4));
    EXPECT_EQ(expandRecordPattern(QStringLiteral("/d/%Y/%m/{name}-{serial}-%F_%H%M%S-%j-%y%%.dat"), QStringLiteral("a"),
                                  QStringLiteral("1234"), t),
              QStringLiteral("/d/2026/03/a-1234-2026-03-07_060504-066-26%.dat"));
}

namespace {

/// The keys of the key list by section header: "[mqtt]" -> {"url", "user", ...}.
std::map<QString, QStringList> listedKeys(const QString& list)
{
    // Reads the key list by its indentation. A line starting with "[" opens a section. A line
    // indented by exactly two spaces names a key as its first word. Lines indented by three or
    // more spaces are passed over. A key that comes before any header is filed under the empty
    // string.
    std::map<QString, QStringList> out;
    QString section;
    for (const QString& line : list.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            section = line;
        else if (line.startsWith(QStringLiteral("  ")) && !line.startsWith(QStringLiteral("   ")))
            out[section] << line.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    return out;
}

} // namespace

// The README must carry, after the sentence `intro`, a ```text block whose content equals
// configKeyList() character for character. Any change to the key list fails here until the README
// changes with it.
TEST(AgentConfig, TheReadmeListsEveryKeyAsTheAgentPrintsIt)
{
    QFile readme(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly)) << readme.fileName().toStdString();
    const QString text = QString::fromUtf8(readme.readAll());
    const QString intro = QStringLiteral("Every key, as `kvoxdx-agent --help-config` prints it");
    const qsizetype at = text.indexOf(intro);
    ASSERT_GE(at, 0) << "the README has no key list";
    const QString fence = QStringLiteral("```text\n");
    const qsizetype begin = text.indexOf(fence, at);
    ASSERT_GE(begin, 0);
    // The search for the closing fence starts past the opening one; otherwise it would find the
    // opening fence's own backticks.
    const qsizetype end = text.indexOf(QStringLiteral("```"), begin + fence.size());
    ASSERT_GE(end, 0);
    // mid takes everything from just after "```text\n" up to the closing fence, so the block's
    // final newline is part of the comparison.
    EXPECT_EQ(text.mid(begin + fence.size(), end - begin - fence.size()).toStdString(),
              configKeyList().toStdString());
}

// Ties three sources together. Each key listed for a section must appear as "key=" in
// configKeySummary() and be accepted by the parser, while the same key with "x" appended must be
// refused as unknown. Exactly three sections are expected: [agent], [mqtt] and [sensor NAME].
TEST(AgentConfig, TheKeyListTheHelpAndTheParserKnowTheSameKeys)
{
    const auto listed = listedKeys(configKeyList());
    ASSERT_EQ(listed.size(), 3u);
    const QString summary = configKeySummary();
    // Each head supplies what its section needs ([mqtt] a url, a sensor an endpoint), so a test
    // key can only raise a fault about its own value, not about the section.
    const struct {
        const char* header;
        const char* head; ///< a section as the file writes it, with what it needs besides
    } sections[] = {{"[agent]", "[agent]\n"},
                    {"[mqtt]", "[mqtt]\nurl = mqtt://b/p\n"},
                    {"[sensor NAME]", "[sensor s]\ntcp = h\n"}};
    for (const auto& s : sections) {
        // at() throws when a header is missing from the key list, which fails the test.
        const QStringList keys = listed.at(QString::fromLatin1(s.header));
        ASSERT_FALSE(keys.isEmpty()) << s.header;
        for (const QString& key : keys) {
            EXPECT_TRUE(summary.contains(key + QLatin1Char('='))) << key.toStdString();
            // A key of the list is one the parser reads (its value may still be a fault), and
            // the same key misspelt is not. "url" and "tcp" stand in the head already.
            if (key == QStringLiteral("url") || key == QStringLiteral("tcp"))
                continue;
            for (const QString& written : {key, key + QLatin1Char('x')}) {
                const QByteArray file = QByteArray(s.head) + written.toUtf8() + " = x\n";
                std::vector<ConfigError> errors;
                // The result is ignored: "x" may be a bad value for the key, and only faults about
                // unknown keys matter here.
                parseAgentConfig(file, QStringLiteral("host1"), errors);
                const bool unknown = std::any_of(errors.begin(), errors.end(), [&](const ConfigError& e) {
                    // The closing quote in the match keeps a fault about "ratex" from being taken
                    // for one about "rate", and the other way round.
                    return e.text.startsWith(QStringLiteral("unknown key \"%1\"").arg(written));
                });
                // The key must be unknown exactly when it was written misspelt.
                EXPECT_EQ(unknown, written != key) << file.toStdString();
            }
        }
    }
}
