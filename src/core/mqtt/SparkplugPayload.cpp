/*
 * Builds the Sparkplug B payloads and topics of the edge node and its device, and reads what comes
 * back: commands and the primary host's STATE. One table of metrics drives both DBIRTH and DDATA.
 * DBIRTH is built through the generated protobuf messages, with names, units and spec limits.
 * DDATA is written directly into the wire format, with aliases only. The table's first
 * kPerSampleCount entries are the per-sample metrics; the rest appear only in DBIRTH. Every alias
 * is the table alias plus a base the caller passes, so births and data must use the same base.
 * HostTracker keeps the newest STATE it has accepted.
 */
#include "mqtt/SparkplugPayload.h"

#include "SparkplugB.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstring>

namespace kvox::mqtt::sparkplug {

namespace {

using Pb = kvox::sparkplug::Payload;

// Unit strings for the engUnit property of the metrics that carry one.
constexpr const char* kPixel = "pixel";
constexpr const char* kMicrometre = "\xC2\xB5m"; // µm in UTF-8
constexpr const char* kMillimetre = "mm";
constexpr const char* kMicrosecond = "\xC2\xB5s";
// Property keys attached to metrics in DBIRTH.
constexpr const char* kUnitProperty = "engUnit";
constexpr const char* kLowerLimitProperty = "lowerSpecLimit";
constexpr const char* kUpperLimitProperty = "upperSpecLimit";
// Limit for ids, counted in UTF-8 bytes by checkId.
constexpr int kMaxIdBytes = 256;

// Aliases are unique over the node and its device: 1 is the node's rebirth command.
constexpr uint64_t kSeqAlias = 10;
constexpr uint64_t kFirstFieldAlias = 11; // the 17 frame fields: 11 to 27
constexpr uint64_t kValueUmAlias = 28;
constexpr uint64_t kValueMmAlias = 29;
// Seq, the 17 frame fields, value_um and value_mm: the first 20 table entries, which every DDATA
// sample carries.
constexpr std::size_t kPerSampleCount = 20;
// Aliases of the DBIRTH-only metrics, kept apart from the per-sample range.
constexpr uint64_t kSerialAlias = 40;
constexpr uint64_t kModelCodeAlias = 41;
constexpr uint64_t kModelNameAlias = 42;
constexpr uint64_t kFirmwareAlias = 43;
constexpr uint64_t kFirmwareVersionAlias = 44;
constexpr uint64_t kPixelCountAlias = 45;
constexpr uint64_t kSlopeAlias = 46;
constexpr uint64_t kOffsetAlias = 47;

// The frame's 17 fields in frame order, then the shown value, then what DBIRTH alone tells.
constexpr std::array<MetricDef, 28> kMetrics = {{
    {"Measurement/seq", kSeqAlias, DataType::UInt64, nullptr, true},
    {"Measurement/e_left", 11, DataType::UInt16, kPixel, true},
    {"Measurement/e_right", 12, DataType::UInt16, kPixel, true},
    {"Measurement/m_value", 13, DataType::UInt16, kPixel, true},
    {"Measurement/teach_value", 14, DataType::UInt16, kPixel, true},
    {"Measurement/m_val_um", 15, DataType::Int32, kMicrometre, true},
    {"Measurement/um_value_2", 16, DataType::Int32, kMicrometre, true},
    {"Measurement/edges", 17, DataType::UInt16, nullptr, true},
    {"Measurement/side_a", 18, DataType::UInt16, nullptr, true},
    {"Measurement/side_b", 19, DataType::UInt16, nullptr, true},
    {"Measurement/aux_1", 20, DataType::UInt16, nullptr, true},
    {"Measurement/aux_2", 21, DataType::UInt16, nullptr, true},
    {"Measurement/input_state", 22, DataType::UInt16, nullptr, true},
    {"Measurement/reserved", 23, DataType::UInt16, nullptr, true},
    {"Measurement/trigger_pix", 24, DataType::UInt16, kPixel, true},
    {"Measurement/period", 25, DataType::Int32, kMicrosecond, true},
    {"Measurement/dirt_state", 26, DataType::UInt16, nullptr, true},
    {"Measurement/sensor_tolerance", 27, DataType::UInt16, nullptr, true},
    {"Measurement/value_um", kValueUmAlias, DataType::Int32, kMicrometre, true},
    {"Measurement/value_mm", kValueMmAlias, DataType::Double, kMillimetre, true},
    {"Properties/Serial number", kSerialAlias, DataType::String, nullptr, false},
    {"Properties/Model code", kModelCodeAlias, DataType::Int32, nullptr, false},
    {"Properties/Model name", kModelNameAlias, DataType::String, nullptr, false},
    {"Properties/Firmware", kFirmwareAlias, DataType::String, nullptr, false},
    {"Properties/Firmware version", kFirmwareVersionAlias, DataType::Double, nullptr, false},
    {"Properties/Pixel count", kPixelCountAlias, DataType::Int16, kPixel, false},
    {"Calibration/Slope", kSlopeAlias, DataType::Double, "\xC2\xB5m/pixel", false},
    {"Calibration/Offset", kOffsetAlias, DataType::Int32, kMicrometre, false},
}};

/// The values of the per-sample metrics of `s`, in table order (integers; value_mm apart).
std::array<int64_t, kPerSampleCount - 1> sampleIntegers(const Sample& s)
{
    // Zeroed so any slot the frame does not fill reads 0.
    std::array<int64_t, kPerSampleCount - 1> out{};
    out[0] = static_cast<int64_t>(s.seq);
    const auto fields = s.values.fieldValues();
    // Frame fields land in slots 1 onward, matching their table positions after seq.
    for (std::size_t i = 0; i < fields.size(); ++i)
        out[1 + i] = fields[i];
    // Slot 18 is value_um, table index 18; value_mm (index 19) is derived from valueUm by
    // millimetres instead.
    out[18] = s.valueUm;
    return out;
}

/// Signed types travel as the bit pattern of their 32-bit value, unsigned ones as they are.
void setInteger(Pb::Metric& m, DataType type, int64_t v)
{
    // Only seq is UInt64 and uses long_value; every other type goes through int_value. For
    // example, -5 as Int32 becomes 4294967291, while UInt16 640 stays 640.
    if (type == DataType::UInt64)
        m.set_long_value(static_cast<uint64_t>(v));
    else
        m.set_int_value(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

void addStringProperty(Pb::PropertySet& set, const char* key, const char* value)
{
    // Keys and values are parallel lists, so each key is added together with its value to keep the
    // indices paired.
    set.add_keys(key);
    Pb::PropertyValue* v = set.add_values();
    v->set_type(static_cast<uint32_t>(DataType::String));
    v->set_string_value(value);
}

void addDoubleProperty(Pb::PropertySet& set, const char* key, double value)
{
    set.add_keys(key);
    Pb::PropertyValue* v = set.add_values();
    v->set_type(static_cast<uint32_t>(DataType::Double));
    v->set_double_value(value);
}

QByteArray serialized(const Pb& payload)
{
    // ByteSizeLong also caches the sizes that SerializeWithCachedSizesToArray relies on, so it has
    // to run first; the buffer is exactly that long.
    QByteArray out(static_cast<qsizetype>(payload.ByteSizeLong()), Qt::Uninitialized);
    payload.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

Pb::Metric* addMetric(Pb& payload, const char* name, std::optional<uint64_t> alias, DataType type, int64_t timeMs)
{
    Pb::Metric* m = payload.add_metrics();
    m->set_name(name);
    // Node metrics such as bdSeq pass no alias; the name always goes.
    if (alias)
        m->set_alias(*alias);
    m->set_timestamp(static_cast<uint64_t>(timeMs));
    m->set_datatype(static_cast<uint32_t>(type));
    return m;
}

double millimetres(int32_t um)
{
    // Example: 1234 µm gives 1.234.
    return static_cast<double>(um) / 1000.0;
}

} // namespace

const char* messageTypeName(MessageType type)
{
    static constexpr std::array<const char*, 8> kNames = {"NBIRTH", "NDEATH", "NDATA", "NCMD",
                                                          "DBIRTH", "DDEATH", "DDATA", "DCMD"};
    // The enum value is used directly as the index, so the list follows MessageType's order.
    return kNames[static_cast<std::size_t>(type)];
}

QString topic(const QString& group, MessageType type, const QString& node, const QString& device)
{
    QString t =
        QStringLiteral("%1/%2/%3/%4").arg(QLatin1String(kNamespace), group, QLatin1String(messageTypeName(type)), node);
    if (!device.isEmpty())
        t += QLatin1Char('/') + device;
    return t;
}

QString stateTopic(const QString& hostId)
{
    return QStringLiteral("%1/STATE/%2").arg(QLatin1String(kNamespace), hostId);
}

QString deviceId(const SensorMeta& meta)
{
    // An empty name gives S plus the serial, e.g. serial 12345 gives S12345.
    return meta.name.isEmpty() ? QStringLiteral("S") + meta.serial : meta.name;
}

QString checkId(const QString& id, const QString& what)
{
    // Returns the reason, with `what` naming the id, or an empty string when the id can be used in
    // a topic.
    if (id.isEmpty())
        return QStringLiteral("the Sparkplug %1 is empty").arg(what);
    // A slash splits topic levels and + and # are MQTT wildcards, so none may appear in an id.
    if (id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('+')) || id.contains(QLatin1Char('#')) ||
        id.contains(QChar(0)))
        return QStringLiteral("the Sparkplug %1 must not contain /, +, # or NUL").arg(what);
    // Counted in UTF-8, so an id of 200 two-byte characters (400 bytes) is refused.
    if (id.toUtf8().size() > kMaxIdBytes)
        return QStringLiteral("the Sparkplug %1 is longer than %2 bytes").arg(what).arg(kMaxIdBytes);
    return {};
}

std::span<const MetricDef> deviceMetrics()
{
    // The whole table, DBIRTH-only metrics included.
    return kMetrics;
}

QByteArray ndeath(uint64_t bdSeq, int64_t timeMs)
{
    // NDEATH carries no seq, only the bdSeq metric, so it pairs with the NBIRTH carrying the same
    // bdSeq.
    Pb p;
    p.set_timestamp(static_cast<uint64_t>(timeMs));
    addMetric(p, kBdSeqMetric, std::nullopt, DataType::UInt64, timeMs)->set_long_value(bdSeq);
    return serialized(p);
}

QByteArray nbirth(uint64_t bdSeq, int64_t timeMs)
{
    Pb p;
    p.set_timestamp(static_cast<uint64_t>(timeMs));
    // NBIRTH always starts the sequence at 0. The rebirth metric is announced false under its
    // alias, and decodeCommand accepts it by name or by alias.
    p.set_seq(0);
    addMetric(p, kBdSeqMetric, std::nullopt, DataType::UInt64, timeMs)->set_long_value(bdSeq);
    addMetric(p, kRebirthMetric, kRebirthAlias, DataType::Boolean, timeMs)->set_boolean_value(false);
    return serialized(p);
}

QByteArray dbirth(const SensorMeta& meta, const Sample* current, uint8_t seq, int64_t timeMs, uint64_t aliasBase)
{
    Pb p;
    p.set_timestamp(static_cast<uint64_t>(timeMs));
    p.set_seq(seq);
    // Without a current sample the integers stay zero but are not sent: the per-sample metrics go
    // as null below.
    const auto integers = current ? sampleIntegers(*current) : std::array<int64_t, kPerSampleCount - 1>{};
    // Per-sample metrics carry the sample's time, the others the birth time.
    const int64_t sampleTime = current ? current->timeMs : timeMs;
    for (std::size_t i = 0; i < kMetrics.size(); ++i) {
        const MetricDef& d = kMetrics[i];
        Pb::Metric* m = addMetric(p, d.name, aliasBase + d.alias, d.type, d.perSample ? sampleTime : timeMs);
        if (d.unit)
            addStringProperty(*m->mutable_properties(), kUnitProperty, d.unit);
        // Spec limits go only on the two shown values, scaled to the unit: a lower limit of 1500
        // µm reads 1500 on value_um and 1.5 on value_mm.
        if (d.alias == kValueUmAlias || d.alias == kValueMmAlias) {
            const double scale = d.alias == kValueMmAlias ? 0.001 : 1.0;
            if (meta.lowerSpecUm)
                addDoubleProperty(*m->mutable_properties(), kLowerLimitProperty, *meta.lowerSpecUm * scale);
            if (meta.upperSpecUm)
                addDoubleProperty(*m->mutable_properties(), kUpperLimitProperty, *meta.upperSpecUm * scale);
        }
        // Per-sample metrics take their value from `integers` by table index, or from valueUm for
        // value_mm, and skip the switch.
        if (d.perSample) {
            if (!current)
                m->set_is_null(true);
            else if (d.alias == kValueMmAlias)
                m->set_double_value(millimetres(current->valueUm));
            else
                setInteger(*m, d.type, integers[i]);
            continue;
        }
        switch (d.alias) {
        case kSerialAlias:
            // toStdString converts the QString to UTF-8.
            m->set_string_value(meta.serial.toStdString());
            break;
        case kModelCodeAlias:
            setInteger(*m, d.type, meta.modelCode);
            break;
        case kModelNameAlias:
            m->set_string_value(meta.modelName.toStdString());
            break;
        case kFirmwareAlias:
            m->set_string_value(meta.firmwareText.toStdString());
            break;
        case kFirmwareVersionAlias:
            // Example: firmwareVersion 123 gives 1.23.
            m->set_double_value(meta.firmwareVersion / 100.0);
            break;
        case kPixelCountAlias:
            setInteger(*m, d.type, meta.pixelCount);
            break;
        case kSlopeAlias:
            // Fixed point with 14 fraction bits: 8192 gives 0.5 µm/pixel.
            m->set_double_value(meta.slopeX16384 / 16384.0);
            break;
        case kOffsetAlias:
            setInteger(*m, d.type, meta.offsetUm);
            break;
        default:
            break;
        }
    }
    return serialized(p);
}

// DDEATH has no metrics, only its timestamp and seq.
QByteArray ddeath(uint8_t seq, int64_t timeMs)
{
    Pb p;
    p.set_timestamp(static_cast<uint64_t>(timeMs));
    p.set_seq(seq);
    return serialized(p);
}

QByteArray ddata(std::span<const Sample> samples, uint8_t seq, int64_t timeMs, uint64_t historicalBelowSeq,
                 uint64_t aliasBase)
{
    // The batch is written straight into the wire format with libprotobuf's coded output
    // (field numbers from the generated messages): thousands of metric objects per batch
    // would cost far more than the JSON form, for the same bytes.
    using Coded = google::protobuf::io::CodedOutputStream;
    using Wire = google::protobuf::internal::WireFormatLite;
    auto tag = [](int field, Wire::WireType type) { return Wire::MakeTag(field, type); };
    const uint32_t aliasTag = tag(Pb::Metric::kAliasFieldNumber, Wire::WIRETYPE_VARINT);
    const uint32_t timeTag = tag(Pb::Metric::kTimestampFieldNumber, Wire::WIRETYPE_VARINT);
    const uint32_t historicalTag = tag(Pb::Metric::kIsHistoricalFieldNumber, Wire::WIRETYPE_VARINT);
    const uint32_t intTag = tag(Pb::Metric::kIntValueFieldNumber, Wire::WIRETYPE_VARINT);
    const uint32_t longTag = tag(Pb::Metric::kLongValueFieldNumber, Wire::WIRETYPE_VARINT);
    const uint32_t doubleTag = tag(Pb::Metric::kDoubleValueFieldNumber, Wire::WIRETYPE_FIXED64);
    const uint32_t metricTag = tag(Pb::kMetricsFieldNumber, Wire::WIRETYPE_LENGTH_DELIMITED);
    constexpr std::size_t kMaxMetricBytes = 64; // 5 tags and varints of at most 10 bytes each, a length

    // Worst-case size, trimmed at the end: 32 bytes for the payload timestamp and seq, plus
    // kMaxMetricBytes per metric. For example, 100 samples reserve 32 + 100 × 20 × 64 = 128032
    // bytes.
    QByteArray out(static_cast<qsizetype>(32 + samples.size() * kPerSampleCount * kMaxMetricBytes), Qt::Uninitialized);
    auto* const begin = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* at = begin;
    at = Coded::WriteTagToArray(tag(Pb::kTimestampFieldNumber, Wire::WIRETYPE_VARINT), at);
    at = Coded::WriteVarint64ToArray(static_cast<uint64_t>(timeMs), at);
    at = Coded::WriteTagToArray(tag(Pb::kSeqFieldNumber, Wire::WIRETYPE_VARINT), at);
    at = Coded::WriteVarint64ToArray(seq, at);
    // Each metric is written to this scratch buffer first, because its length prefix must precede
    // it.
    uint8_t body[kMaxMetricBytes];
    for (const Sample& s : samples) {
        const auto integers = sampleIntegers(s);
        // Samples below historicalBelowSeq did not go out live and get is_historical; e.g. a
        // boundary of 500 flags seq 499 but not 500.
        const bool historical = s.seq < historicalBelowSeq;
        for (std::size_t i = 0; i < kPerSampleCount; ++i) {
            const MetricDef& d = kMetrics[i];
            uint8_t* m = body;
            m = Coded::WriteTagToArray(aliasTag, m);
            m = Coded::WriteVarint64ToArray(aliasBase + d.alias, m);
            m = Coded::WriteTagToArray(timeTag, m);
            m = Coded::WriteVarint64ToArray(static_cast<uint64_t>(s.timeMs), m);
            // The flag is written only when set, so live samples carry no is_historical field.
            if (historical) {
                m = Coded::WriteTagToArray(historicalTag, m);
                m = Coded::WriteVarint32ToArray(1, m);
            }
            // value_mm is the only double, written as a fixed 64-bit little-endian field.
            if (d.alias == kValueMmAlias) {
                m = Coded::WriteTagToArray(doubleTag, m);
                m = Coded::WriteLittleEndian64ToArray(Wire::EncodeDouble(millimetres(s.valueUm)), m);
            } else if (d.type == DataType::UInt64) {
                m = Coded::WriteTagToArray(longTag, m);
                m = Coded::WriteVarint64ToArray(static_cast<uint64_t>(integers[i]), m);
            } else {
                // The same 32-bit bit pattern as setInteger, so DDATA and DBIRTH encode a value
                // alike.
                m = Coded::WriteTagToArray(intTag, m);
                m = Coded::WriteVarint32ToArray(static_cast<uint32_t>(static_cast<int32_t>(integers[i])), m);
            }
            // The metric is framed as a length-delimited Metric of the payload: tag, body length,
            // body.
            const auto length = static_cast<uint32_t>(m - body);
            at = Coded::WriteTagToArray(metricTag, at);
            at = Coded::WriteVarint32ToArray(length, at);
            std::memcpy(at, body, length);
            at += length;
        }
    }
    // Cuts the buffer to the bytes actually written.
    out.truncate(static_cast<qsizetype>(at - begin));
    return out;
}

std::optional<std::vector<CommandMetric>> decodeCommand(const QByteArray& payload)
{
    Pb p;
    // An unparsable payload gives nullopt; a parsed one with no metrics gives an empty list.
    if (!p.ParseFromArray(payload.constData(), static_cast<int>(payload.size())))
        return std::nullopt;
    std::vector<CommandMetric> out;
    for (const Pb::Metric& m : p.metrics()) {
        CommandMetric c;
        if (m.has_alias())
            c.alias = m.alias();
        // A metric sent by alias only gets its name back: the rebirth alias maps directly,
        // otherwise the name comes from the table entry whose alias equals the alias modulo
        // kAliasStride.
        if (m.has_name())
            c.name = QString::fromStdString(m.name());
        else if (m.has_alias() && m.alias() == kRebirthAlias)
            c.name = QString::fromLatin1(kRebirthMetric);
        else if (m.has_alias())
            for (const MetricDef& d : kMetrics)
                if (d.alias == m.alias() % kAliasStride)
                    c.name = QString::fromUtf8(d.name);
        // Only a boolean value is kept; any other type leaves booleanValue empty, which
        // rebirthRequested refuses.
        if (m.value_case() == Pb::Metric::kBooleanValue)
            c.booleanValue = m.boolean_value();
        out.push_back(std::move(c));
    }
    return out;
}

std::optional<HostState> parseHostState(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // The STATE must be a JSON object with a boolean online and a numeric timestamp; anything else
    // gives nullopt.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue online = o.value(QStringLiteral("online"));
    const QJsonValue timestamp = o.value(QStringLiteral("timestamp"));
    if (!online.isBool() || !timestamp.isDouble())
        return std::nullopt;
    // The timestamp is read as a double and truncated to whole milliseconds.
    return HostState{online.toBool(), static_cast<int64_t>(timestamp.toDouble())};
}

HostTracker::Result HostTracker::apply(const QByteArray& json, int64_t nowMs)
{
    const auto state = parseHostState(json);
    if (!state)
        return Result::NotUnderstood;
    // A timestamp more than kStateFutureToleranceMs ahead of the local clock is rejected and not
    // stored.
    if (state->timestampMs > nowMs + kStateFutureToleranceMs)
        return Result::FromTheFuture;
    if (state->timestampMs < timestampMs)
        return Result::Unchanged; // an older state than the one held
    // An equal timestamp is accepted. The stored stamp is at most now: with now 1000, a state
    // stamped 1200 inside the tolerance stores 1000, so a later state stamped 1100 is not treated
    // as older.
    timestampMs = std::min(state->timestampMs, nowMs);
    // Changed is reported only when online actually flips; a repeat of the same state only moves
    // the timestamp.
    if (state->online == online)
        return Result::Unchanged;
    online = state->online;
    return Result::Changed;
}

bool rebirthRequested(const std::vector<CommandMetric>& metrics, bool nodeCommand, const QString& topic,
                      const std::function<void(const QString&)>& refused)
{
    bool rebirth = false;
    for (const CommandMetric& m : metrics) {
        // Rebirth is taken only from a node command with the rebirth name and a true value. A
        // device command, or a false or non-boolean value, is refused like any other write.
        if (nodeCommand && m.name == QLatin1String(kRebirthMetric) && m.booleanValue.value_or(false)) {
            rebirth = true;
            continue;
        }
        // A metric without a name is reported by its alias, shown as alias 0 when it has none
        // either.
        const QString name = m.name.isEmpty() ? QStringLiteral("alias %1").arg(m.alias.value_or(0)) : m.name;
        refused(QStringLiteral("Sparkplug: write to \"%1\" on %2 refused: only \"%3\" = true is accepted")
                    .arg(name, topic, QLatin1String(kRebirthMetric)));
    }
    // True when at least one metric asked for rebirth; refused ones are each reported in turn and
    // do not cancel it.
    return rebirth;
}

} // namespace kvox::mqtt::sparkplug
