#pragma once
// Settings of the publisher that feeds an MQTT broker with measurements, and where they
// are kept: the section "MQTT PUBLISHING" of the settings file, which the program writes
// beside its own sections and older readers of the file skip.
//
// Written keys, in this order:
//     [MQTT PUBLISHING]
//     Enabled = <0/1>
//     Host = "<host>"                  Port = <1..65535>
//     Client id = "<id>"               "" = "kvoxdx-<serial>-<host>-<random>"
//     Topic prefix = "<prefix>"        topics are PREFIX/SERIAL/{status,meta,measurement,event}
//     Protocol = <311 or 5>            MQTT 3.1.1 or 5
//     QoS samples = <0..2>             Keep-alive = <5..3600> seconds
//     Rate = <0..10000>                samples per second published, 0 = every sample
//     Payload format = "json" | "influx" | "sparkplug"
//     Buffer size = <1..1000000>       samples kept while the broker is away
//     Username = "<name>"
//     Password env = "<VARIABLE>"      the password is read from this environment variable
//     Password file = "<path>"         ... or from this file (owner-only access)
//     TLS = <0/1>    CA file = "<path>"    Client cert = "<path>"    Client key = "<path>"
//     Sparkplug group = "<id>"         Sparkplug B: topics spBv1.0/GROUP/.../NODE[/DEVICE]
//     Sparkplug node = "<id>"          "" = the machine's host name
//     Primary host = "<id>"            "" = none; else DDATA wait while spBv1.0/STATE/ID is offline
//
// The password itself is never written anywhere: only the name of the variable or the
// file that holds it. Reading takes each key only when it is found and in range; a topic
// prefix is taken as written, and the publisher refuses an unusable one with the reason
// (`checkTopicPrefix`).

#include "files/IniFile.h"

#include <QString>
#include <cstdint>

namespace kvox::mqtt {

inline constexpr const char* kSettingsSection = "MQTT PUBLISHING";
inline constexpr uint16_t kDefaultPort = 1883;
inline constexpr uint16_t kDefaultTlsPort = 8883;
inline constexpr int kDefaultBufferSize = 10000;
inline constexpr int kMaxBufferSize = 1000000;
inline constexpr int kMaxRateLimit = 10000;
inline constexpr int kMaxTopicPrefixBytes = 1024;

enum class PayloadFormat : uint8_t { Json, Influx, SparkplugB };

struct MqttSettings {
    bool Enabled = false;
    QString Host = QStringLiteral("localhost");
    uint16_t Port = kDefaultPort;
    QString ClientId; ///< empty: "kvoxdx-", the serial number, the host name and a random part
    QString TopicPrefix = QStringLiteral("kvoxdx");
    int ProtocolVersion = 311; ///< 311 (MQTT 3.1.1) or 5
    /// 1: a batch counts as delivered on the broker's acknowledgement; 0 may lose samples unnoticed.
    int SampleQos = 1;
    int KeepAlive = 30; ///< seconds
    int RateLimit = 0;  ///< samples per second published (the rest are skipped); 0 = every sample
    PayloadFormat Format = PayloadFormat::Json;
    int BufferSize = kDefaultBufferSize;
    QString SparkplugGroup = QStringLiteral("kvoxdx");
    QString SparkplugNode; ///< empty: the machine's host name
    QString PrimaryHost;   ///< empty: no primary host is watched
    QString Username;
    QString PasswordEnv;  ///< name of an environment variable holding the password
    QString PasswordFile; ///< file holding the password (first line), owner-only access
    bool Tls = false;
    QString CaFile;
    QString ClientCert;
    QString ClientKey;

    bool operator==(const MqttSettings&) const = default;
};

void putMqttSettings(files::IniFile& ini, const MqttSettings& settings);
/// Applies the keys found in `ini`; missing or out-of-range ones leave the field as it was.
void readMqttSettings(const files::IniFile& ini, MqttSettings& settings);

/// Replaces only the MQTT section of the settings file at `path`, keeping every other
/// section as it is (a missing file is created). False with `error` when it fails.
bool saveMqttSection(const QString& path, const MqttSettings& settings, QString* error = nullptr);

/// The password: from `PasswordEnv` when set, else from `PasswordFile` when set (its first
/// line; the file must be a regular file owned by the user with no access for group or
/// others), else empty. False with a reason in `error` (never the password) when the
/// variable is unset or the file is unusable.
bool resolvePassword(const MqttSettings& settings, QString& password, QString& error);

/// Parses "mqtt://HOST[:PORT]/PREFIX" or "mqtts://..." (TLS, default port 8883) into
/// `settings` (host, port, TLS, prefix; "[v6]" for IPv6 hosts). A URL with a user part
/// ("user:password@") is refused: a password on the command line would show in `ps`.
/// Without `withPrefix` (Sparkplug B, whose topics are fixed) the URL has no path:
/// "mqtt://HOST[:PORT]".
bool parseBrokerUrl(const QString& url, MqttSettings& settings, QString& error, bool withPrefix = true);

/// "mqtt://HOST:PORT/PREFIX" of the settings, "mqtt://HOST:PORT/spBv1.0/GROUP/NODE" with
/// Sparkplug B (for status texts).
QString brokerUrl(const MqttSettings& settings);

/// Empty when `prefix` can head topics; else the reason. Refused: empty, a NUL (it would
/// cut the topic short), the wildcards '+' and '#', a leading '$' (the broker's own
/// topics) and more than 1024 bytes in UTF-8.
QString checkTopicPrefix(const QString& prefix);

/// The Sparkplug B edge node id: `SparkplugNode`, or the machine's host name (letters,
/// digits, '-', '_' and '.', at most 32; "node" when none is left).
QString sparkplugNodeId(const MqttSettings& settings);
/// The machine's host name as above, "host" when none is left.
QString machineName();

/// Empty when the Sparkplug B ids of `settings` (group, node, primary host) are usable;
/// else the reason.
QString checkSparkplugIds(const MqttSettings& settings);

/// `url` with the password of a "user:password@" part replaced by "***" (for messages).
QString withoutPassword(const QString& url);

/// True for "localhost" and loopback addresses (127.0.0.0/8, ::1).
bool isLoopbackHost(const QString& host);

/// The warning for a password sent without TLS to a host other than loopback, else empty.
QString plainPasswordWarning(const MqttSettings& settings, bool hasPassword);

} // namespace kvox::mqtt
