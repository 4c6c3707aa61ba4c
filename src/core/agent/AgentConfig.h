#pragma once
// The configuration of `kvoxdx-agent`: an INI file read strictly, so that a plant's service
// never runs on a setting it silently misread.
//
// Layout (UTF-8; "#" or ";" starts a comment line; blanks around names and values ignored;
// a value may be written in double quotes with the escapes of IniFile): the sections [agent],
// [mqtt] and [sensor NAME] with the keys of one table in AgentConfig.cpp (section, key, value
// form, meaning, how it is read and checked), which `configKeyList` prints; [sensor NAME] has
// exactly one of device, tcp and serial-number.
// Every fault is reported with the line it is on ("line 12: unknown key \"rat\" in [sensor
// a]"); a fault of a whole section (no line, two lines) names the section's header line.
// Faults: a line that is no header, comment or key line; an unknown section or key; a key
// given twice; a section given twice; a value out of range or of the wrong form; a
// password in the file (only the name of a password file or environment variable may be
// there); two sensors writing one record pattern that has neither {name} nor {serial}; a
// sparkplug-* key without format = sparkplug, or an id Sparkplug B cannot use (the sensor
// names are the device ids); a value holding a control character (NUL, line break ...,
// also when written as a quoted escape); a sensor name that is empty, "." or "..", longer
// than kMaxSensorNameLength or holding "/", "+", "#" or a control character; more than
// kMaxSensors sensors; a rate outside kMinRateHz..kMaxRateHz.
//
// Pure: parsing touches no file (except `readAgentConfig`, which reads the file itself).

#include "mqtt/MqttSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvox::agent {

inline constexpr const char* kDefaultConfigPath = "/etc/kvoxdx/agent.ini";
inline constexpr const char* kDefaultStateDir = "/var/lib/kvoxdx";
inline constexpr int64_t kDefaultSpoolMax = int64_t{1} << 30;
inline constexpr double kMaxRateHz = 10000.0;
/// The slowest poll rate: one measurement every 100 s.
inline constexpr double kMinRateHz = 0.01;
/// Sensors one agent runs at most (each has a thread, a link, a spool and files of its own).
inline constexpr int kMaxSensors = 256;
/// Characters of a sensor name at most (it names files, topics and a Sparkplug device).
inline constexpr int kMaxSensorNameLength = 64;

enum class SensorMode : uint8_t { Poll, Triggered };
enum class RecordFormat : uint8_t { Dat, Csv };

/// When a recording starts a new file.
struct RotateRule {
    enum class Kind : uint8_t { None, Size, Hourly, Daily, Shift };
    Kind kind = Kind::None;
    int64_t bytes = 0;       ///< Size: a file is never written beyond this
    QList<int> shiftMinutes; ///< Shift: minutes after local midnight, ascending, distinct
    bool operator==(const RotateRule&) const = default;
};

struct SensorConfig {
    QString name;
    int line = 0;    ///< line of the section header (for messages)
    QString device;  ///< serial device path
    QString tcpHost; ///< TCP host (tcpPort with it)
    uint16_t tcpPort = 5000;
    std::optional<uint16_t> serialNumber; ///< found by scanning the serial devices
    uint16_t baudIndex = 4;
    SensorMode mode = SensorMode::Poll;
    double rateHz = 10.0; ///< poll mode: measurements per second
    QString record;       ///< file path pattern; empty: no recording
    RotateRule rotate;
    RecordFormat format = RecordFormat::Dat;
    bool publish = true;
    std::optional<std::pair<double, double>> limits; ///< LSL, USL in micrometres

    /// Same settings (the header line does not count): SIGHUP leaves such a sensor running.
    bool sameSettings(const SensorConfig& other) const;
};

struct AgentConfig {
    QString name; ///< default: the host name
    QString stateDir = QString::fromLatin1(kDefaultStateDir);
    /// Folder of stable serial device names scanned for a serial number (USB adapters).
    QString serialDir = QStringLiteral("/dev/serial/by-id");
    QString httpHost; ///< empty: no HTTP endpoint
    uint16_t httpPort = 0;
    bool mqttEnabled = false; ///< an [mqtt] section with a URL
    mqtt::MqttSettings mqtt;
    int64_t spoolMax = kDefaultSpoolMax;
    std::vector<SensorConfig> sensors;
};

struct ConfigError {
    int line = 0;
    QString text;
};

/// Parses the file's bytes. Returns the configuration when there is no fault; every fault
/// found is appended to `errors` (in line order). `hostName` is the default agent name.
std::optional<AgentConfig> parseAgentConfig(const QByteArray& bytes, const QString& hostName,
                                            std::vector<ConfigError>& errors);

/// Reads and parses `path`. On failure `messages` holds "PATH:LINE: text" lines (or
/// "PATH: text" when the file cannot be read).
std::optional<AgentConfig> readAgentConfig(const QString& path, QStringList& messages);

/// Every key a file may hold, from the one table the parser reads them by: per section its
/// header ("[agent]", "[mqtt]", "[sensor NAME]"), then every key as "  KEY = VALUE" and its
/// meaning (with the default) on the next line, indented by six. `kvoxdx-agent --help-config`
/// prints it; the README's key list is the same text.
QString configKeyList();
/// The keys of each section as "KEY=VALUE" items after the section's header, lines wrapped
/// before `width` columns (for `--help`).
QString configKeySummary(int width = 100);

/// "10M" = 10 MiB, "1G", "512K", "4096": a byte count with an optional binary suffix.
std::optional<int64_t> parseByteSize(const QString& text);

/// Expands a record pattern: {name}, {serial} and the time fields %Y %m %d %H %M %S %j %y
/// %F (%Y-%m-%d) %T (%H:%M:%S) %% of `localTime`. Other "%" or "{...}" fields are faults
/// (`checkRecordPattern`).
QString expandRecordPattern(const QString& pattern, const QString& name, const QString& serial,
                            const QDateTime& localTime);
/// Empty when `pattern` may be expanded; else the reason.
QString checkRecordPattern(const QString& pattern);

} // namespace kvox::agent
