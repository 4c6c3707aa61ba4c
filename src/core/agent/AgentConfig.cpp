#include "agent/AgentConfig.h"

#include "files/IniFile.h"
#include "mqtt/SparkplugPayload.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace kvox::agent {

bool SensorConfig::sameSettings(const SensorConfig& o) const
{
    return name == o.name && device == o.device && tcpHost == o.tcpHost && tcpPort == o.tcpPort &&
           serialNumber == o.serialNumber && baudIndex == o.baudIndex && mode == o.mode && rateHz == o.rateHz &&
           record == o.record && rotate == o.rotate && format == o.format && publish == o.publish && limits == o.limits;
}

std::optional<int64_t> parseByteSize(const QString& text)
{
    QString t = text.trimmed();
    int64_t factor = 1;
    if (!t.isEmpty()) {
        switch (t.back().toUpper().unicode()) {
        case 'K':
            factor = int64_t{1} << 10;
            break;
        case 'M':
            factor = int64_t{1} << 20;
            break;
        case 'G':
            factor = int64_t{1} << 30;
            break;
        case 'T':
            factor = int64_t{1} << 40;
            break;
        default:
            break;
        }
        if (factor != 1)
            t.chop(1);
    }
    if (t.isEmpty())
        return std::nullopt;
    for (const QChar c : t)
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok);
    if (!ok || v == 0 || v > static_cast<qulonglong>(std::numeric_limits<int64_t>::max() / factor))
        return std::nullopt;
    return static_cast<int64_t>(v) * factor;
}

namespace {

const char* const kTimeFields = "YmdHMSjyFT%";

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

QString checkRecordPattern(const QString& pattern)
{
    if (pattern.contains(QChar(0)))
        return QStringLiteral("record pattern holds a NUL character");
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('%')) {
            if (i + 1 >= pattern.size() || pattern[i + 1].unicode() > 127 ||
                !std::strchr(kTimeFields, pattern[i + 1].toLatin1()))
                return QStringLiteral("record pattern: unknown time field \"%1\" (known: %Y %m %d %H %M %S %j %y %F "
                                      "%T %%)")
                    .arg(pattern.mid(i, 2));
            ++i;
        } else if (c == QLatin1Char('{')) {
            const qsizetype end = pattern.indexOf(QLatin1Char('}'), i);
            const QString field = end < 0 ? pattern.mid(i) : pattern.mid(i, end - i + 1);
            if (field != QStringLiteral("{name}") && field != QStringLiteral("{serial}"))
                return QStringLiteral("record pattern: unknown field \"%1\" (known: {name} {serial})").arg(field);
            i = end;
        }
    }
    if (pattern.endsWith(QLatin1Char('/')))
        return QStringLiteral("record pattern names a folder, not a file");
    return {};
}

QString expandRecordPattern(const QString& pattern, const QString& name, const QString& serial, const QDateTime& t)
{
    QString out;
    const QDate d = t.date();
    const QTime tm = t.time();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            switch (pattern[++i].unicode()) {
            case 'Y':
                out += QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
                break;
            case 'm':
                out += twoDigits(d.month());
                break;
            case 'd':
                out += twoDigits(d.day());
                break;
            case 'H':
                out += twoDigits(tm.hour());
                break;
            case 'M':
                out += twoDigits(tm.minute());
                break;
            case 'S':
                out += twoDigits(tm.second());
                break;
            case 'j':
                out += QStringLiteral("%1").arg(d.dayOfYear(), 3, 10, QLatin1Char('0'));
                break;
            case 'y':
                out += twoDigits(d.year() % 100);
                break;
            case 'F':
                out += QStringLiteral("%1-%2-%3")
                           .arg(d.year(), 4, 10, QLatin1Char('0'))
                           .arg(twoDigits(d.month()), twoDigits(d.day()));
                break;
            case 'T':
                out += QStringLiteral("%1:%2:%3")
                           .arg(twoDigits(tm.hour()), twoDigits(tm.minute()), twoDigits(tm.second()));
                break;
            default:
                out += pattern[i];
                break;
            }
        } else if (pattern.mid(i, 6) == QStringLiteral("{name}")) {
            out += name;
            i += 5;
        } else if (pattern.mid(i, 8) == QStringLiteral("{serial}")) {
            out += serial;
            i += 7;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

/// C0 controls and DEL: none of them belongs in a name, path or address; a NUL or line
/// break would cut a topic, a file name or a status line.
bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

struct Line {
    int number = 0;
    QString key;
    QString value;
};

struct Section {
    QString name; ///< as written, e.g. "sensor a"
    int line = 0;
    std::vector<Line> entries;
};

class Parser {
public:
    Parser(std::vector<ConfigError>& errors)
        : m_errors(errors)
    {
    }

    void fault(int line, const QString& text) { m_errors.push_back({line, text}); }

    /// Splits the bytes into sections; syntax faults are reported here.
    std::vector<Section> split(const QByteArray& bytes)
    {
        std::vector<Section> sections;
        QSet<QString> seenSections;
        QSet<QString> keysOfSection;
        bool skipping = false; ///< inside a bad or repeated section: its keys are not checked again
        const QList<QByteArray> lines = bytes.split('\n');
        int number = 0;
        for (QByteArray raw : lines) {
            ++number;
            if (number == 1 && raw.startsWith("\xEF\xBB\xBF"))
                raw.remove(0, 3);
            if (raw.endsWith('\r'))
                raw.chop(1);
            const QString text = QString::fromUtf8(raw);
            if (text.toUtf8() != raw || raw.contains('\0')) {
                fault(number, QStringLiteral("not valid UTF-8 text"));
                continue;
            }
            const QString line = text.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
                continue;
            if (line.startsWith(QLatin1Char('['))) {
                if (!line.endsWith(QLatin1Char(']'))) {
                    fault(number, QStringLiteral("section header must end with \"]\""));
                    skipping = true;
                    continue;
                }
                const QString name = line.mid(1, line.size() - 2).simplified();
                if (seenSections.contains(name)) {
                    fault(number, QStringLiteral("section [%1] given twice").arg(name));
                    skipping = true;
                    continue;
                }
                seenSections.insert(name);
                skipping = false;
                keysOfSection.clear();
                sections.push_back({name, number, {}});
                continue;
            }
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0) {
                fault(number, QStringLiteral("expected \"key = value\", a [section] or a comment"));
                continue;
            }
            if (sections.empty() && !skipping) {
                fault(number, QStringLiteral("key line before the first section"));
                continue;
            }
            if (skipping)
                continue;
            const QString key = line.left(eq).trimmed();
            QString value = line.mid(eq + 1).trimmed();
            if (key.isEmpty()) {
                fault(number, QStringLiteral("key missing before \"=\""));
                continue;
            }
            if (value.startsWith(QLatin1Char('"'))) {
                const auto unquoted = files::IniFile::unquoteString(value);
                if (!unquoted) {
                    fault(number, QStringLiteral("value of \"%1\": unterminated or malformed quotes").arg(key));
                    continue;
                }
                value = *unquoted;
            }
            if (std::any_of(value.cbegin(), value.cend(), isControl)) {
                fault(number,
                      QStringLiteral("value of \"%1\" holds a control character (NUL, line break ...)").arg(key));
                continue;
            }
            if (keysOfSection.contains(key)) {
                fault(number, QStringLiteral("key \"%1\" given twice in [%2]").arg(key, sections.back().name));
                continue;
            }
            keysOfSection.insert(key);
            sections.back().entries.push_back({number, key, value});
        }
        return sections;
    }

private:
    std::vector<ConfigError>& m_errors;
};

bool parseYesNo(const QString& v, bool& out)
{
    if (v == QStringLiteral("yes") || v == QStringLiteral("true") || v == QStringLiteral("1")) {
        out = true;
        return true;
    }
    if (v == QStringLiteral("no") || v == QStringLiteral("false") || v == QStringLiteral("0")) {
        out = false;
        return true;
    }
    return false;
}

std::optional<long long> parseInteger(const QString& v, long long min, long long max)
{
    bool ok = false;
    const long long n = v.toLongLong(&ok, 10);
    if (!ok || n < min || n > max || v.startsWith(QLatin1Char('+')) || v.contains(QLatin1Char(' ')))
        return std::nullopt;
    return n;
}

/// A real in C notation (a point, never a comma), finite. False leaves `out` as it was.
bool parseRealInto(const QString& v, double& out)
{
    const QByteArray b = v.toLatin1();
    double d = 0.0;
    const char* end = b.constData() + b.size();
    const auto [ptr, ec] = std::from_chars(b.constData(), end, d);
    if (b.isEmpty() || ec != std::errc() || ptr != end || !std::isfinite(d))
        return false;
    out = d;
    return true;
}

std::optional<RotateRule> parseRotate(const QString& v, QString& why)
{
    RotateRule r;
    if (v.isEmpty() || v == QStringLiteral("none"))
        return r;
    if (v == QStringLiteral("hourly")) {
        r.kind = RotateRule::Kind::Hourly;
        return r;
    }
    if (v == QStringLiteral("daily")) {
        r.kind = RotateRule::Kind::Daily;
        return r;
    }
    if (v.startsWith(QStringLiteral("size:"))) {
        const auto bytes = parseByteSize(v.mid(5));
        if (!bytes || *bytes < 1024) {
            why = QStringLiteral("rotate size must be at least 1K, as \"size:10M\"");
            return std::nullopt;
        }
        r.kind = RotateRule::Kind::Size;
        r.bytes = *bytes;
        return r;
    }
    if (v.startsWith(QStringLiteral("shift:"))) {
        r.kind = RotateRule::Kind::Shift;
        for (const QString& part : v.mid(6).split(QLatin1Char(','))) {
            const QTime t = QTime::fromString(part.trimmed(), QStringLiteral("HH:mm"));
            if (!t.isValid()) {
                why = QStringLiteral("shift time \"%1\" is not HH:MM").arg(part.trimmed());
                return std::nullopt;
            }
            const int minutes = t.hour() * 60 + t.minute();
            if (r.shiftMinutes.contains(minutes)) {
                why = QStringLiteral("shift time %1 given twice").arg(part.trimmed());
                return std::nullopt;
            }
            r.shiftMinutes << minutes;
        }
        std::sort(r.shiftMinutes.begin(), r.shiftMinutes.end());
        return r;
    }
    why = QStringLiteral("rotate must be size:N[K|M|G], hourly, daily or shift:HH:MM,..., not \"%1\"").arg(v);
    return std::nullopt;
}

/// "HOST:PORT" or "[v6]:PORT"; the port is required when `portRequired`.
bool parseHostPort(const QString& v, bool portRequired, QString& host, uint16_t& port)
{
    QString h = v;
    QString p;
    if (v.startsWith(QLatin1Char('['))) {
        const qsizetype close = v.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        h = v.mid(1, close - 1);
        const QString rest = v.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            p = rest.mid(1);
        }
    } else if (v.count(QLatin1Char(':')) == 1) {
        h = v.section(QLatin1Char(':'), 0, 0);
        p = v.section(QLatin1Char(':'), 1);
    } else if (v.contains(QLatin1Char(':'))) {
        return false;
    }
    if (h.isEmpty() || h.contains(QLatin1Char(' ')))
        return false;
    if (p.isEmpty()) {
        if (portRequired)
            return false;
    } else {
        const auto n = parseInteger(p, 1, 65535);
        if (!n)
            return false;
        port = static_cast<uint16_t>(*n);
    }
    host = h;
    return true;
}

/// What the keys of one section found, for the checks of the whole section.
struct SectionState {
    bool url = false;          ///< [mqtt] url given and good
    QList<int> sparkplugLines; ///< lines of keys that need format = sparkplug
    int sources = 0;           ///< [sensor]: device, tcp and serial-number given
};

/// One key line being read: where it goes and where its faults go.
struct KeyLine {
    Parser& ps;
    const Line& l;
    AgentConfig& agent;
    SensorConfig* sensor; ///< in a [sensor NAME] section
    SectionState& state;
    const QString& v;
    void fault(const QString& text) const { ps.fault(l.number, text); }
    /// An absolute path into `field`, or the fault "KEY must be an absolute path".
    void path(QString& field) const
    {
        if (!v.startsWith(QLatin1Char('/')))
            fault(QStringLiteral("%1 must be an absolute path").arg(l.key));
        else
            field = v;
    }
    /// A Sparkplug B id into `field`, or the fault "KEY: why".
    void sparkplugId(QString& field, const char* what) const
    {
        field = v;
        if (const QString why = mqtt::sparkplug::checkId(v, QString::fromLatin1(what)); !why.isEmpty())
            fault(QStringLiteral("%1: %2").arg(l.key, why));
    }
};

enum class KeySection : uint8_t { Agent, Mqtt, Sensor };
enum class KeyRole : uint8_t {
    Plain,
    Source,        ///< [sensor]: one of the ways to the sensor, exactly one is given
    SparkplugOnly, ///< needs format = sparkplug
    Refused,       ///< never allowed (a fault that says why; not listed)
};

/// One key of the configuration: its section, name, value form and meaning for the key
/// list, and how its value is read and checked (faults through the KeyLine).
struct ConfigKey {
    KeySection section;
    const char* key;
    const char* value; ///< the value's form in the key list
    const char* help;  ///< what it means, with its default
    KeyRole role;
    void (*read)(const KeyLine&);
};

void refusePassword(const KeyLine& k)
{
    k.fault(QStringLiteral("no password in this file: name a file with password-file or an environment variable "
                           "with password-env"));
}

const ConfigKey kKeys[] = {
    // [agent] (this order is the one the fault of an unknown key lists)
    {KeySection::Agent, "name", "NAME", "the agent's name (default: the host name)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (k.v.isEmpty() || k.v.contains(QLatin1Char('/')) || k.v.contains(QLatin1Char('+')) ||
             k.v.contains(QLatin1Char('#')))
             k.fault(QStringLiteral("name must be a non-empty topic level (no /, + or #)"));
         else
             k.agent.name = k.v;
     }},
    {KeySection::Agent, "state-dir", "PATH", "status, event logs, spools, last sample times (default /var/lib/kvoxdx)",
     KeyRole::Plain, [](const KeyLine& k) { k.path(k.agent.stateDir); }},
    {KeySection::Agent, "http", "ADDRESS:PORT|PORT|off",
     "/metrics and /status (default off; PORT alone binds to loopback)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (k.v.isEmpty() || k.v == QStringLiteral("off"))
             return;
         QString host = QStringLiteral("127.0.0.1");
         uint16_t port = 0;
         // A bare port binds to loopback.
         if (const auto n = parseInteger(k.v, 1, 65535)) {
             port = static_cast<uint16_t>(*n);
         } else if (!parseHostPort(k.v, true, host, port) || QHostAddress(host).isNull()) {
             k.fault(QStringLiteral("http must be ADDRESS:PORT with a numeric address, or PORT"));
             return;
         }
         k.agent.httpHost = host;
         k.agent.httpPort = port;
     }},
    {KeySection::Agent, "serial-dir", "PATH", "where serial-number looks for its sensor (default /dev/serial/by-id)",
     KeyRole::Plain, [](const KeyLine& k) { k.path(k.agent.serialDir); }},
    // [mqtt]
    {KeySection::Mqtt, "url", "mqtt://HOST[:PORT]/PREFIX", "the broker and the topic prefix (mqtts:// with TLS)",
     KeyRole::Plain,
     [](const KeyLine& k) {
         QString why;
         if (!mqtt::parseBrokerUrl(k.v, k.agent.mqtt, why))
             k.fault(why);
         else
             k.state.url = true;
     }},
    {KeySection::Mqtt, "password", "", "", KeyRole::Refused, refusePassword},
    {KeySection::Mqtt, "pass", "", "", KeyRole::Refused, refusePassword},
    {KeySection::Mqtt, "user", "NAME", "the broker's user name", KeyRole::Plain,
     [](const KeyLine& k) { k.agent.mqtt.Username = k.v; }},
    {KeySection::Mqtt, "password-file", "PATH", "the file holding the password (never the password here)",
     KeyRole::Plain, [](const KeyLine& k) { k.path(k.agent.mqtt.PasswordFile); }},
    {KeySection::Mqtt, "password-env", "VARIABLE", "the environment variable holding the password", KeyRole::Plain,
     [](const KeyLine& k) {
         if (k.v.isEmpty() || k.v.contains(QLatin1Char('=')))
             k.fault(QStringLiteral("password-env must name an environment variable"));
         else
             k.agent.mqtt.PasswordEnv = k.v;
     }},
    {KeySection::Mqtt, "ca-file", "PATH", "the CA certificates the broker's certificate is checked against",
     KeyRole::Plain, [](const KeyLine& k) { k.path(k.agent.mqtt.CaFile); }},
    {KeySection::Mqtt, "cert-file", "PATH", "the client certificate", KeyRole::Plain,
     [](const KeyLine& k) { k.path(k.agent.mqtt.ClientCert); }},
    {KeySection::Mqtt, "key-file", "PATH", "the client certificate's key", KeyRole::Plain,
     [](const KeyLine& k) { k.path(k.agent.mqtt.ClientKey); }},
    {KeySection::Mqtt, "client-id", "ID",
     "the MQTT client id (default: made of the serial number, the host name and a random part)", KeyRole::Plain,
     [](const KeyLine& k) { k.agent.mqtt.ClientId = k.v; }},
    {KeySection::Mqtt, "protocol", "311|5", "the MQTT version (default 311)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (k.v == QStringLiteral("311") || k.v == QStringLiteral("3.1.1"))
             k.agent.mqtt.ProtocolVersion = 311;
         else if (k.v == QStringLiteral("5"))
             k.agent.mqtt.ProtocolVersion = 5;
         else
             k.fault(QStringLiteral("protocol must be 311 or 5"));
     }},
    {KeySection::Mqtt, "qos", "0..2", "the QoS of the samples (default 1)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (const auto n = parseInteger(k.v, 0, 2))
             k.agent.mqtt.SampleQos = static_cast<int>(*n);
         else
             k.fault(QStringLiteral("qos must be 0, 1 or 2"));
     }},
    {KeySection::Mqtt, "keep-alive", "5..3600", "seconds between the client's signs of life (default 30)",
     KeyRole::Plain,
     [](const KeyLine& k) {
         if (const auto n = parseInteger(k.v, 5, 3600))
             k.agent.mqtt.KeepAlive = static_cast<int>(*n);
         else
             k.fault(QStringLiteral("keep-alive must be 5..3600 seconds"));
     }},
    {KeySection::Mqtt, "format", "json|influx|sparkplug", "the payloads (default json)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (k.v == QStringLiteral("json"))
             k.agent.mqtt.Format = mqtt::PayloadFormat::Json;
         else if (k.v == QStringLiteral("influx"))
             k.agent.mqtt.Format = mqtt::PayloadFormat::Influx;
         else if (k.v == QStringLiteral("sparkplug"))
             k.agent.mqtt.Format = mqtt::PayloadFormat::SparkplugB;
         else
             k.fault(QStringLiteral("format must be json, influx or sparkplug"));
     }},
    {KeySection::Mqtt, "sparkplug-group", "ID", "the Sparkplug B group (default kvoxdx)", KeyRole::SparkplugOnly,
     [](const KeyLine& k) { k.sparkplugId(k.agent.mqtt.SparkplugGroup, "group id"); }},
    {KeySection::Mqtt, "sparkplug-node", "ID", "the Sparkplug B edge node (default the agent's name)",
     KeyRole::SparkplugOnly, [](const KeyLine& k) { k.sparkplugId(k.agent.mqtt.SparkplugNode, "node id"); }},
    {KeySection::Mqtt, "sparkplug-host", "ID", "the primary host: while its STATE is not online the data wait",
     KeyRole::SparkplugOnly, [](const KeyLine& k) { k.sparkplugId(k.agent.mqtt.PrimaryHost, "primary host id"); }},
    {KeySection::Mqtt, "spool-max", "SIZE", "the disk the spools of all sensors may fill (default 1G)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (const auto n = parseByteSize(k.v); n && *n >= (int64_t{64} << 10))
             k.agent.spoolMax = *n;
         else
             k.fault(QStringLiteral("spool-max must be a size of at least 64K, as \"1G\""));
     }},
    // [sensor NAME]
    {KeySection::Sensor, "device", "PATH", "the sensor's serial device", KeyRole::Source,
     [](const KeyLine& k) {
         if (!k.v.startsWith(QLatin1Char('/')))
             k.fault(QStringLiteral("device must be an absolute path (/dev/serial/by-id/...)"));
         else
             k.sensor->device = k.v;
     }},
    {KeySection::Sensor, "tcp", "HOST[:PORT]", "the sensor over TCP (default port 5000)", KeyRole::Source,
     [](const KeyLine& k) {
         if (!parseHostPort(k.v, false, k.sensor->tcpHost, k.sensor->tcpPort))
             k.fault(QStringLiteral("tcp must be HOST[:PORT] with a port 1..65535"));
     }},
    {KeySection::Sensor, "serial-number", "0..65535", "the sensor found by its serial number in serial-dir",
     KeyRole::Source,
     [](const KeyLine& k) {
         if (const auto n = parseInteger(k.v, 0, 65535))
             k.sensor->serialNumber = static_cast<uint16_t>(*n);
         else
             k.fault(QStringLiteral("serial-number must be 0..65535"));
     }},
    {KeySection::Sensor, "baud", "0..4", "the serial speed index, 9600..115200 bit/s (default 4)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (const auto n = parseInteger(k.v, 0, 4))
             k.sensor->baudIndex = static_cast<uint16_t>(*n);
         else
             k.fault(QStringLiteral("baud must be an index 0..4 (9600..115200 bit/s)"));
     }},
    {KeySection::Sensor, "mode", "poll|triggered", "asked for every sample, or every trigger frame (default poll)",
     KeyRole::Plain,
     [](const KeyLine& k) {
         if (k.v == QStringLiteral("poll"))
             k.sensor->mode = SensorMode::Poll;
         else if (k.v == QStringLiteral("triggered"))
             k.sensor->mode = SensorMode::Triggered;
         else
             k.fault(QStringLiteral("mode must be poll or triggered"));
     }},
    {KeySection::Sensor, "rate", "HZ", "mode poll: measurements per second, 0.01..10000 (default 10)", KeyRole::Plain,
     [](const KeyLine& k) {
         double r = 0.0;
         if (parseRealInto(k.v, r) && r >= kMinRateHz && r <= kMaxRateHz)
             k.sensor->rateHz = r;
         else
             k.fault(QStringLiteral("rate must be a number of Hz from %1 to %2").arg(kMinRateHz).arg(kMaxRateHz));
     }},
    {KeySection::Sensor, "record", "PATTERN", "the recording's path: strftime fields, {name}, {serial} (default none)",
     KeyRole::Plain,
     [](const KeyLine& k) {
         if (k.v.isEmpty())
             return;
         if (const QString why = checkRecordPattern(k.v); !why.isEmpty())
             k.fault(why);
         else if (!k.v.startsWith(QLatin1Char('/')))
             k.fault(QStringLiteral("record must be an absolute path pattern"));
         else
             k.sensor->record = k.v;
     }},
    {KeySection::Sensor, "rotate", "size:10M|hourly|daily|shift:06:00,14:00,22:00",
     "when a recording starts a new file (default none)", KeyRole::Plain,
     [](const KeyLine& k) {
         QString why;
         if (const auto r = parseRotate(k.v, why))
             k.sensor->rotate = *r;
         else
             k.fault(why);
     }},
    {KeySection::Sensor, "format", "dat|csv", "the recording's format (default dat)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (k.v == QStringLiteral("dat"))
             k.sensor->format = RecordFormat::Dat;
         else if (k.v == QStringLiteral("csv"))
             k.sensor->format = RecordFormat::Csv;
         else
             k.fault(QStringLiteral("format must be dat or csv"));
     }},
    {KeySection::Sensor, "publish", "yes|no", "whether [mqtt] publishes the sensor (default yes)", KeyRole::Plain,
     [](const KeyLine& k) {
         if (!parseYesNo(k.v, k.sensor->publish))
             k.fault(QStringLiteral("publish must be yes or no"));
     }},
    {KeySection::Sensor, "limits", "LSL,USL",
     "tolerance limits in micrometres; a sample outside raises the quality alarm", KeyRole::Plain,
     [](const KeyLine& k) {
         const QStringList parts = k.v.split(QLatin1Char(','));
         double lsl = 0.0;
         double usl = 0.0;
         const bool good = parts.size() == 2 && parseRealInto(parts[0].trimmed(), lsl) &&
                           parseRealInto(parts[1].trimmed(), usl) && lsl < usl;
         if (!good)
             k.fault(QStringLiteral("limits must be LSL,USL in micrometres with LSL below USL"));
         else
             k.sensor->limits = std::make_pair(lsl, usl);
     }},
};

const ConfigKey* findKey(KeySection section, const QString& key)
{
    for (const ConfigKey& k : kKeys)
        if (k.section == section && key == QLatin1String(k.key))
            return &k;
    return nullptr;
}

/// The keys of `section` a user may write, in the table's order, joined by ", ".
QString knownKeys(KeySection section)
{
    QStringList out;
    for (const ConfigKey& k : kKeys)
        if (k.section == section && k.role != KeyRole::Refused)
            out << QLatin1String(k.key);
    return out.join(QStringLiteral(", "));
}

/// Reads the key lines of one section through the table; `unknown` gives the fault of a key
/// the section does not have.
SectionState readKeys(Parser& ps, const Section& s, KeySection section, AgentConfig& c, SensorConfig* sensor,
                      const std::function<QString(const QString&)>& unknown)
{
    SectionState st;
    for (const Line& l : s.entries) {
        const ConfigKey* key = findKey(section, l.key);
        if (!key) {
            ps.fault(l.number, unknown(l.key));
            continue;
        }
        if (key->role == KeyRole::Source)
            ++st.sources;
        if (key->role == KeyRole::SparkplugOnly)
            st.sparkplugLines << l.number;
        key->read(KeyLine{ps, l, c, sensor, st, l.value});
    }
    return st;
}

void parseAgentSection(Parser& ps, const Section& s, AgentConfig& c)
{
    readKeys(ps, s, KeySection::Agent, c, nullptr, [](const QString& key) {
        return QStringLiteral("unknown key \"%1\" in [agent] (known: %2)").arg(key, knownKeys(KeySection::Agent));
    });
}

void parseMqttSection(Parser& ps, const Section& s, AgentConfig& c)
{
    const SectionState st = readKeys(ps, s, KeySection::Mqtt, c, nullptr, [](const QString& key) {
        return QStringLiteral("unknown key \"%1\" in [mqtt]").arg(key);
    });
    if (c.mqtt.Format != mqtt::PayloadFormat::SparkplugB)
        for (const int line : st.sparkplugLines)
            ps.fault(line,
                     QStringLiteral("sparkplug-group, sparkplug-node and sparkplug-host need format = sparkplug"));
    if (!st.url)
        ps.fault(s.line, QStringLiteral("[mqtt] needs url = mqtt://HOST[:PORT]/PREFIX"));
    c.mqttEnabled = st.url;
    c.mqtt.Enabled = st.url;
}

/// Empty when `name` may name a sensor: it is a topic level, a file name ({name}, the spool
/// folder STATE/spool/NAME) and a Sparkplug device id.
QString checkSensorName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('+')) ||
        name.contains(QLatin1Char('#')) || std::any_of(name.cbegin(), name.cend(), isControl))
        return QStringLiteral("sensor name must be a non-empty topic level (no /, + or #, no control character)");
    if (name == QStringLiteral(".") || name == QStringLiteral(".."))
        return QStringLiteral("sensor name must not be \".\" or \"..\" (it names a folder)");
    if (name.size() > kMaxSensorNameLength)
        return QStringLiteral("sensor name longer than %1 characters").arg(kMaxSensorNameLength);
    return {};
}

void parseSensorSection(Parser& ps, const Section& s, const QString& name, AgentConfig& c)
{
    SensorConfig sc;
    sc.name = name;
    sc.line = s.line;
    const SectionState st = readKeys(ps, s, KeySection::Sensor, c, &sc, [&name](const QString& key) {
        return QStringLiteral("unknown key \"%1\" in [sensor %2]").arg(key, name);
    });
    if (st.sources != 1)
        ps.fault(s.line, QStringLiteral("[sensor %1] needs exactly one of device, tcp or serial-number").arg(name));
    if (sc.mode == SensorMode::Triggered)
        for (const Line& l : s.entries)
            if (l.key == QStringLiteral("rate"))
                ps.fault(l.number, QStringLiteral("rate is for mode = poll; a triggered sensor sets its own pace"));
    c.sensors.push_back(sc);
}

} // namespace

std::optional<AgentConfig> parseAgentConfig(const QByteArray& bytes, const QString& hostName,
                                            std::vector<ConfigError>& errors)
{
    const std::size_t before = errors.size();
    Parser ps(errors);
    const std::vector<Section> sections = ps.split(bytes);
    AgentConfig c;
    c.name = hostName;
    QHash<QString, QString> recordOwner;
    int mqttLine = 0;
    int sensorCount = 0;
    for (const Section& s : sections) {
        if (s.name == QStringLiteral("agent")) {
            parseAgentSection(ps, s, c);
        } else if (s.name == QStringLiteral("mqtt")) {
            mqttLine = s.line;
            parseMqttSection(ps, s, c);
        } else if (s.name == QStringLiteral("sensor") || s.name.startsWith(QStringLiteral("sensor "))) {
            const QString name = s.name.mid(7).trimmed();
            if (const QString why = checkSensorName(name); !why.isEmpty()) {
                ps.fault(s.line, why);
                continue;
            }
            if (++sensorCount > kMaxSensors) {
                ps.fault(s.line, QStringLiteral("more than %1 sensors in one agent; run a second agent").arg(kMaxSensors));
                continue;
            }
            parseSensorSection(ps, s, name, c);
            const SensorConfig& sc = c.sensors.back();
            const bool distinct =
                sc.record.contains(QStringLiteral("{name}")) || sc.record.contains(QStringLiteral("{serial}"));
            if (!sc.record.isEmpty() && !distinct) {
                // Two sensors would write one file unless the pattern tells them apart.
                const auto owner = recordOwner.constFind(sc.record);
                if (owner != recordOwner.cend())
                    ps.fault(s.line, QStringLiteral("[sensor %1] records to the same pattern as [sensor %2]; add "
                                                    "{name} or {serial}")
                                         .arg(name, *owner));
                else
                    recordOwner.insert(sc.record, name);
            }
        } else {
            ps.fault(s.line,
                     QStringLiteral("unknown section [%1] (known: [agent], [mqtt], [sensor NAME])").arg(s.name));
        }
    }
    if (c.mqttEnabled && c.mqtt.Format == mqtt::PayloadFormat::SparkplugB) {
        // The agent is the edge node (by default under its own name), each sensor a device.
        if (c.mqtt.SparkplugNode.isEmpty()) {
            c.mqtt.SparkplugNode = c.name;
            if (const QString why = mqtt::sparkplug::checkId(c.name, QStringLiteral("node id")); !why.isEmpty())
                ps.fault(mqttLine, QStringLiteral("the agent's name cannot be the Sparkplug node id (%1): set "
                                                  "sparkplug-node")
                                       .arg(why));
        }
        for (const SensorConfig& sc : c.sensors)
            if (const QString why = mqtt::sparkplug::checkId(sc.name, QStringLiteral("device id"));
                sc.publish && !why.isEmpty())
                ps.fault(sc.line, QStringLiteral("[sensor %1] cannot be a Sparkplug device: %2").arg(sc.name, why));
    }
    std::stable_sort(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end(),
                     [](const ConfigError& a, const ConfigError& b) { return a.line < b.line; });
    if (errors.size() != before)
        return std::nullopt;
    return c;
}

namespace {

const char* sectionHeader(KeySection section)
{
    switch (section) {
    case KeySection::Agent:
        return "[agent]";
    case KeySection::Mqtt:
        return "[mqtt]";
    case KeySection::Sensor:
        return "[sensor NAME]";
    }
    return "";
}

constexpr KeySection kSections[] = {KeySection::Agent, KeySection::Mqtt, KeySection::Sensor};

} // namespace

QString configKeyList()
{
    QString out;
    for (const KeySection section : kSections) {
        out += QLatin1String(sectionHeader(section)) + QLatin1Char('\n');
        for (const ConfigKey& k : kKeys)
            if (k.section == section && k.role != KeyRole::Refused)
                out += QStringLiteral("  %1 = %2\n      %3\n")
                           .arg(QLatin1String(k.key), QLatin1String(k.value), QString::fromUtf8(k.help));
    }
    return out;
}

QString configKeySummary(int width)
{
    constexpr int kIndent = 17;
    QString out;
    for (const KeySection section : kSections) {
        QString line = QStringLiteral("  %1").arg(QLatin1String(sectionHeader(section)), -(kIndent - 2));
        bool first = true;
        for (const ConfigKey& k : kKeys) {
            if (k.section != section || k.role == KeyRole::Refused)
                continue;
            const QString item = QStringLiteral("%1=%2").arg(QLatin1String(k.key), QLatin1String(k.value));
            if (!first && line.size() + 2 + item.size() > width) {
                out += line + QStringLiteral(",\n");
                line = QString(kIndent, QLatin1Char(' ')) + item;
            } else {
                line += (first ? QString() : QStringLiteral(", ")) + item;
            }
            first = false;
        }
        out += line + QLatin1Char('\n');
    }
    return out;
}

std::optional<AgentConfig> readAgentConfig(const QString& path, QStringList& messages)
{
    QFile f(path);
    const QFileInfo info(path);
    if (!info.isFile()) {
        messages << QStringLiteral("%1: %2").arg(path, info.exists() ? QStringLiteral("not a regular file")
                                                                     : QStringLiteral("no such file"));
        return std::nullopt;
    }
    if (info.size() > files::IniFile::kMaxFileBytes) {
        messages << QStringLiteral("%1: larger than 1 MiB").arg(path);
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        messages << QStringLiteral("%1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    std::vector<ConfigError> errors;
    auto config = parseAgentConfig(f.readAll(), QSysInfo::machineHostName(), errors);
    for (const ConfigError& e : errors)
        messages << QStringLiteral("%1:%2: %3").arg(path).arg(e.line).arg(e.text);
    return config;
}

} // namespace kvox::agent
