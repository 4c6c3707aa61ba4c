#pragma once
// Sparkplug B (Eclipse Sparkplug 3.0) topics and payloads of the publisher, pure functions
// (no I/O). The program is an edge node NODE of the group GROUP; every sensor is a device
// of it, named `deviceId` (the sensor's name when it has one, else "S" and its serial
// number).
//
// Topics: spBv1.0/GROUP/NBIRTH|NDEATH|NDATA|NCMD/NODE and
//         spBv1.0/GROUP/DBIRTH|DDEATH|DDATA|DCMD/NODE/DEVICE;
//         spBv1.0/STATE/HOST: the primary host's retained {"online":true,"timestamp":...}.
//
// Payloads (protobuf, SparkplugB.proto), `timestamp` in ms since 1970-01-01 UTC:
//   NDEATH: metric "bdSeq" (UInt64), no seq.
//   NBIRTH: seq 0, "bdSeq" (the session's), "Node Control/Rebirth" (Boolean false, alias 1).
//   DBIRTH: every device metric with name, alias, data type, current value (is_null when
//           no sample was taken yet) and the unit in the property "engUnit" ("pixel", "µm",
//           "mm", "µs"); the micrometre and millimetre values carry "lowerSpecLimit" and
//           "upperSpecLimit" when the sensor's limits are set.
//   DDATA:  per sample, the sample metrics by alias only (no data type: DBIRTH gave it),
//           stamped with the sample's own time, "is_historical" on samples that could not
//           go out live.
//   DDEATH: seq, no metrics.
// seq counts 0..255 and wraps; the caller keeps it continuous over all messages of the node.

#include "mqtt/MqttPayload.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kvox::mqtt::sparkplug {

inline constexpr const char* kNamespace = "spBv1.0";
inline constexpr const char* kRebirthMetric = "Node Control/Rebirth";
inline constexpr const char* kBdSeqMetric = "bdSeq";
inline constexpr uint64_t kRebirthAlias = 1;
/// Aliases of a node's devices: the device in slot K (0, 1, ...) gives its metrics the aliases
/// of `deviceMetrics()` plus K times this, so that no two metrics of the node share one.
inline constexpr uint64_t kAliasStride = 100;

/// Data type codes of the Sparkplug B payload.
enum class DataType : uint32_t {
    Int16 = 2,
    Int32 = 3,
    UInt16 = 6,
    UInt64 = 8,
    Double = 10,
    Boolean = 11,
    String = 12,
};

enum class MessageType : uint8_t { NBIRTH, NDEATH, NDATA, NCMD, DBIRTH, DDEATH, DDATA, DCMD };
const char* messageTypeName(MessageType type);

/// spBv1.0/GROUP/TYPE/NODE, or spBv1.0/GROUP/TYPE/NODE/DEVICE when `device` is given.
QString topic(const QString& group, MessageType type, const QString& node, const QString& device = {});
/// spBv1.0/STATE/HOST.
QString stateTopic(const QString& hostId);
/// The sensor's device id: its name when given, else "S" + serial number.
QString deviceId(const SensorMeta& meta);
/// Empty when `id` can stand as a group, node, device or host id; else the reason
/// (`what` names it: "group id", ...). Refused: empty, '/', '+', '#', NUL, over 256 bytes.
QString checkId(const QString& id, const QString& what);

/// One metric a device publishes.
struct MetricDef {
    const char* name;
    uint64_t alias;
    DataType type;
    const char* unit; ///< nullptr: none
    bool perSample;   ///< true: in every DDATA; false: in DBIRTH only
};
/// The device's metrics, in DBIRTH order (per-sample ones first).
std::span<const MetricDef> deviceMetrics();

QByteArray ndeath(uint64_t bdSeq, int64_t timeMs);
QByteArray nbirth(uint64_t bdSeq, int64_t timeMs);
/// `current`: the last sample taken, nullptr when none. `aliasBase` is added to every
/// metric's alias of `deviceMetrics()` (the device's slot in its node).
QByteArray dbirth(const SensorMeta& meta, const Sample* current, uint8_t seq, int64_t timeMs, uint64_t aliasBase);
QByteArray ddeath(uint8_t seq, int64_t timeMs);
/// Samples whose `seq` is below `historicalBelowSeq` are flagged historical; aliases as dbirth.
QByteArray ddata(std::span<const Sample> samples, uint8_t seq, int64_t timeMs, uint64_t historicalBelowSeq,
                 uint64_t aliasBase);

/// One metric of a command (NCMD, DCMD) as far as it matters here.
struct CommandMetric {
    QString name; ///< the name, or the name of its alias when it came without one
    std::optional<uint64_t> alias;
    std::optional<bool> booleanValue; ///< set when the metric is a Boolean
};
/// The metrics of a command payload; nullopt when it is no Sparkplug B payload.
std::optional<std::vector<CommandMetric>> decodeCommand(const QByteArray& payload);

struct HostState {
    bool online = false;
    int64_t timestampMs = 0;
};
/// {"online":true|false,"timestamp":N}; nullopt when it is not such an object.
std::optional<HostState> parseHostState(const QByteArray& json);

/// How far a primary host's STATE time stamp may lie ahead of this machine's clock (ms).
inline constexpr int64_t kStateFutureToleranceMs = 5 * 60 * 1000;

/// Follows the primary host's retained STATE: a state older (by its time stamp) than the
/// one held is ignored. One stamped more than `kStateFutureToleranceMs` after `nowMs` is
/// disregarded (`FromTheFuture`); the time stamp held is at most `nowMs` of its receipt, so
/// that a state stamped a little ahead cannot make the host's next ones look older.
struct HostTracker {
    enum class Result { NotUnderstood, Unchanged, Changed, FromTheFuture };
    bool online = false;
    int64_t timestampMs = -1;
    Result apply(const QByteArray& json, int64_t nowMs);
    /// A new connection: offline until the host's STATE says otherwise.
    void reset() { online = false; }
};

/// Whether the command metrics ask for "Node Control/Rebirth" = true (only on the node's
/// NCMD, `nodeCommand`); every other write is handed to `refused` with its text for the log.
bool rebirthRequested(const std::vector<CommandMetric>& metrics, bool nodeCommand, const QString& topic,
                      const std::function<void(const QString&)>& refused);

} // namespace kvox::mqtt::sparkplug
