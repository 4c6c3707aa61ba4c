/*
 * Decodes protobuf wire-format bytes into the DPayload and DMetric structs, and encodes one
 * command payload by hand. wireFields splits one message level into flat tagged fields without
 * knowing any schema. decode walks the top level and runs wireFields again on each
 * length-delimited metric, then maps field numbers onto DMetric members; decodeProperties does the
 * same for a metric's nested property set. A malformed level at any depth stops decoding with `ok`
 * left false, and metrics already collected stay in the result. commandPayload builds bytes the
 * other way, writing each tag and varint itself.
 */
#include "SparkplugDecoder.h"

#include <cstring>

namespace kvox::test {

namespace {

// One field as read from the wire: the number and wire type come from its tag, and the value lands
// in `varint` or `bytes` by wire type, leaving the other member zero or empty.
struct WireField {
    uint32_t number = 0;
    uint32_t wireType = 0;
    uint64_t varint = 0; ///< wire types 0, 1 (the 64 bits) and 5 (the 32 bits)
    QByteArray bytes;    ///< wire type 2
};

// Reads a base-128 varint at `at`, low seven bits first, and moves `at` past it; e.g. bytes 0xAC
// 0x02 give 0x2C | (0x02 << 7) = 300. It fails when the bytes end before a byte without the 0x80
// continuation bit, or when ten bytes all carry that bit.
bool readVarint(const QByteArray& b, qsizetype& at, uint64_t& v)
{
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= b.size())
            return false;
        const auto byte = static_cast<uint8_t>(b[at++]);
        v |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

/// Every field of one message, in order; nullopt when the bytes are not well formed.
std::optional<std::vector<WireField>> wireFields(const QByteArray& b)
{
    std::vector<WireField> out;
    qsizetype at = 0;
    // An empty input yields an empty vector rather than nullopt; a field cut off at the end makes
    // the whole message nullopt.
    while (at < b.size()) {
        uint64_t key = 0;
        if (!readVarint(b, at, key))
            return std::nullopt;
        WireField f;
        // The tag keeps the wire type in its three low bits and the field number above them; e.g.
        // key 0x12 gives field 2, wire type 2.
        f.number = static_cast<uint32_t>(key >> 3);
        f.wireType = static_cast<uint32_t>(key & 7);
        switch (f.wireType) {
        case 0:
            if (!readVarint(b, at, f.varint))
                return std::nullopt;
            break;
        case 1:
        case 5: {
            const int n = f.wireType == 1 ? 8 : 4;
            if (at + n > b.size())
                return std::nullopt;
            // Fixed-width values are little-endian: walking from the last byte down while shifting
            // left leaves byte `at` lowest; e.g. 01 00 00 00 gives 1.
            for (int i = n - 1; i >= 0; --i)
                f.varint = (f.varint << 8) | static_cast<uint8_t>(b[at + i]);
            at += n;
            break;
        }
        case 2: {
            uint64_t n = 0;
            // The length prefix is checked against the bytes that remain before copying, so a
            // field can never reach past the buffer.
            if (!readVarint(b, at, n) || at + static_cast<qsizetype>(n) > b.size())
                return std::nullopt;
            f.bytes = b.mid(at, static_cast<qsizetype>(n));
            at += static_cast<qsizetype>(n);
            break;
        }
        // Wire types 3, 4, 6 and 7 are not handled, so any of them makes the whole message
        // malformed.
        default:
            return std::nullopt;
        }
        out.push_back(std::move(f));
    }
    return out;
}

// Takes the 64 fixed bits as an IEEE 754 double by copying them, with no numeric conversion; e.g.
// 0x3FF0000000000000 gives 1.0.
double asDouble(uint64_t bits)
{
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A property set holds repeated keys (field 1) and repeated values (field 2), paired by position.
// Each value is its own message whose field 1 is its type. Only type 12 with field 8 is stored as
// a string, and only type 10 with a fixed64 field 6 as a double; every other pairing is skipped.
// Nothing is written to `m` until both lists have parsed and their counts match, so a false return
// leaves `m` untouched.
bool decodeProperties(const QByteArray& b, DMetric& m)
{
    const auto fields = wireFields(b);
    if (!fields)
        return false;
    std::vector<QString> keys;
    std::vector<std::vector<WireField>> values;
    for (const WireField& f : *fields) {
        if (f.number == 1)
            keys.push_back(QString::fromUtf8(f.bytes));
        else if (f.number == 2) {
            auto v = wireFields(f.bytes);
            if (!v)
                return false;
            values.push_back(*v);
        }
    }
    // Keys and values pair only by index, so unequal counts cannot be matched and the set counts
    // as malformed.
    if (keys.size() != values.size())
        return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A first pass finds the type because it may come after the value in the bytes; if field 1
        // repeats, the last one wins.
        uint64_t type = 0;
        for (const WireField& f : values[i])
            if (f.number == 1)
                type = f.varint;
        for (const WireField& f : values[i]) {
            if (f.number == 8 && type == 12)
                m.stringProperties[keys[i]] = QString::fromUtf8(f.bytes);
            else if (f.number == 6 && type == 10 && f.wireType == 1)
                m.doubleProperties[keys[i]] = asDouble(f.varint);
        }
    }
    return true;
}

} // namespace

// Top-level field 1 becomes the timestamp, field 3 the seq, and field 2 one metric each. Every
// other field, including field 1 or 3 with a wire type other than 0, is only recorded by number in
// unknownFields.
DPayload decode(const QByteArray& bytes)
{
    DPayload p;
    const auto fields = wireFields(bytes);
    if (!fields)
        return p;
    for (const WireField& f : *fields) {
        if (f.number == 1 && f.wireType == 0)
            p.timestamp = f.varint;
        else if (f.number == 3 && f.wireType == 0)
            p.seq = f.varint;
        else if (f.number == 2 && f.wireType == 2) {
            // A malformed metric ends decoding with `ok` false; the metrics decoded before it
            // remain in `p.metrics`.
            const auto mf = wireFields(f.bytes);
            if (!mf)
                return p;
            DMetric m;
            // Wire types are not checked inside a metric: each member is read from `varint` or
            // `bytes` as it is, so a mismatched wire type leaves zero or empty, and a repeated
            // field keeps its last value.
            for (const WireField& g : *mf) {
                switch (g.number) {
                case 1:
                    m.name = QString::fromUtf8(g.bytes);
                    break;
                case 2:
                    m.alias = g.varint;
                    break;
                case 3:
                    m.timestamp = g.varint;
                    break;
                case 4:
                    m.datatype = g.varint;
                    break;
                case 5:
                    m.historical = g.varint != 0;
                    break;
                case 7:
                    m.isNull = g.varint != 0;
                    break;
                case 9:
                    // A malformed property set abandons the whole payload, and the metric being
                    // built is not added.
                    if (!decodeProperties(g.bytes, m))
                        return p;
                    break;
                case 10:
                    m.intValue = g.varint;
                    break;
                case 11:
                    m.longValue = g.varint;
                    break;
                case 13:
                    m.doubleValue = asDouble(g.varint);
                    break;
                case 14:
                    m.boolValue = g.varint != 0;
                    break;
                case 15:
                    m.stringValue = QString::fromUtf8(g.bytes);
                    break;
                // Numbers without a member, e.g. 6, 8 or 12, are recorded so tests can assert that
                // none were sent.
                default:
                    m.unknownFields.push_back(g.number);
                }
            }
            p.metrics.push_back(std::move(m));
        } else
            p.unknownFields.push_back(f.number);
    }
    // Reached only when every level parsed, so `ok` true means the whole payload was well formed.
    p.ok = true;
    return p;
}

// Builds a metric with its name, datatype 11 when `boolean` is set and 6 otherwise, and a matching
// value, then wraps it as field 2 of a payload after a fixed timestamp. Each tag byte is (field <<
// 3) | wire type; e.g. 0x0A = (1 << 3) | 2 for the length-delimited name, and 0x70 = (14 << 3) | 0
// for the Boolean varint.
QByteArray commandPayload(const QByteArray& name, std::optional<bool> boolean, std::optional<uint32_t> uint16)
{
    // Seven bits per byte, low bits first, with the continuation bit on all but the last byte;
    // e.g. 300 gives 0xAC 0x02.
    auto varint = [](QByteArray& out, uint64_t v) {
        while (v >= 0x80) {
            out.append(static_cast<char>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        out.append(static_cast<char>(v));
    };
    QByteArray metric;
    metric.append(char(0x0A)); // 1: name
    varint(metric, static_cast<uint64_t>(name.size()));
    metric.append(name);
    metric.append(char(0x20)); // 4: datatype
    varint(metric, boolean ? 11 : 6);
    // `boolean` takes precedence; `uint16` is read only when `boolean` is empty.
    if (boolean) {
        metric.append(char(0x70)); // 14: boolean_value
        varint(metric, *boolean ? 1 : 0);
    } else {
        metric.append(char(0x50)); // 10: int_value
        varint(metric, *uint16);
    }
    QByteArray payload;
    payload.append(char(0x08)); // 1: timestamp
    // A fixed timestamp keeps the bytes the same from call to call.
    varint(payload, 1797449400123);
    payload.append(char(0x12)); // 2: metrics
    varint(payload, static_cast<uint64_t>(metric.size()));
    payload.append(metric);
    return payload;
}

} // namespace kvox::test
