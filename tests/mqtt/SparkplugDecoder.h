#pragma once
// A decoder of the protobuf wire format of Sparkplug B payloads, written from the encoding
// rules (not the code under test), and an encoder of command payloads: the tests' own view
// of what goes over the wire.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kvox::test {

struct DMetric {
    std::optional<QString> name;
    std::optional<uint64_t> alias, timestamp, datatype, intValue, longValue;
    std::optional<double> doubleValue;
    std::optional<bool> boolValue;
    std::optional<QString> stringValue;
    bool historical = false;
    bool isNull = false;
    std::map<QString, QString> stringProperties;
    std::map<QString, double> doubleProperties;
    std::vector<uint32_t> unknownFields;
};

struct DPayload {
    bool ok = false;
    std::optional<uint64_t> timestamp, seq;
    std::vector<DMetric> metrics;
    std::vector<uint32_t> unknownFields;
};

/// The payload's fields; `ok` false when the bytes are not well formed.
DPayload decode(const QByteArray& bytes);

/// A Sparkplug B command payload: one metric by name with a Boolean or a UInt16 value.
QByteArray commandPayload(const QByteArray& name, std::optional<bool> boolean, std::optional<uint32_t> uint16);

} // namespace kvox::test
