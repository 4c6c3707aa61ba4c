/*
 * Builds the publisher's topic names and message bodies as byte strings, writing every number
 * itself with std::to_chars and digit arithmetic, so no locale can change a digit or the decimal
 * point. Each payload function appends to one std::string and turns it into a QByteArray once at
 * the end. The JSON and line-protocol measurement writers share the field key table, the ISO time
 * writer and the millimetre writer, so both formats name and round each field the same way.
 */
#include "mqtt/MqttPayload.h"

#include "util/IsoTime.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace kvox::mqtt {

namespace {

// Key i names value i of MeasurementValues::fieldValues(); both measurement writers pair them by
// that index, so the order here must follow the frame order.
const std::array<std::string_view, 17> kFieldKeys = {
    "e_left",           "e_right", "m_value", "teach_value", "m_val_um", "um_value_2",  "edges",  "side_a",
    "side_b",           "aux_1",   "aux_2",   "input_state", "reserved", "trigger_pix", "period", "dirt_state",
    "sensor_tolerance",
};

void appendInt(std::string& out, int64_t v)
{
    // 24 bytes hold any int64 in decimal (at most 19 digits and a sign), so the conversion cannot
    // run out of room and its error code is not checked.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendUInt(std::string& out, uint64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Writes exactly two digits, with a leading zero: 5 gives "05" and 50 gives "50"; only the last
// two decimal digits of v are used.
void appendTwo(std::string& out, int v)
{
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void appendIsoTime(std::string& out, int64_t timeMs)
{
    // The buffer is sized by util::kIsoTimeMaxChars, and writeIsoTimeUtc returns how many
    // characters it wrote into it.
    char text[util::kIsoTimeMaxChars];
    out.append(text, util::writeIsoTimeUtc(text, timeMs));
}

/// Micrometres as millimetres with three decimals, exactly (integer arithmetic).
void appendMillimetres(std::string& out, int32_t um)
{
    // Widened to 64 bits before negating, so even the most negative int32 has a positive
    // magnitude.
    const int64_t v = um;
    if (v < 0)
        out.push_back('-');
    const int64_t a = v < 0 ? -v : v;
    appendInt(out, a / 1000);
    out.push_back('.');
    // Example: 793750 um gives 793, then '.', then 7 and appendTwo(50), which is "793.750"; -5 um
    // gives "-0.005".
    const int frac = static_cast<int>(a % 1000);
    out.push_back(static_cast<char>('0' + frac / 100));
    appendTwo(out, frac % 100);
}

QByteArray toBytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

const std::array<std::string_view, 17>& fieldKeys()
{
    return kFieldKeys;
}

QString topicFor(const QString& prefix, const QString& serial, Leaf leaf)
{
    // Indexed by the Leaf enum's order (Status, Meta, Measurement, Event); prefix "plant", serial
    // "1234" and Leaf::Measurement give "plant/1234/measurement".
    static const char* const kLeaves[] = {"status", "meta", "measurement", "event"};
    return prefix + QLatin1Char('/') + serial + QLatin1Char('/') + QString::fromLatin1(kLeaves[static_cast<int>(leaf)]);
}

std::string isoTimeUtc(int64_t timeMs)
{
    std::string s;
    appendIsoTime(s, timeMs);
    return s;
}

std::string formatReal(double value, int decimals)
{
    // NaN and infinities, and any value that does not fit the 64-byte buffer, come out as "0.0"
    // instead of text that is not a JSON number.
    if (!std::isfinite(value))
        return "0.0";
    if (decimals < 1)
        decimals = 1;
    char buf[64];
    // Fixed notation with exactly `decimals` decimals: 130048 / 16384.0 with 7 gives "7.9375000".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return "0.0";
    return std::string(buf, r.ptr);
}

std::string jsonString(const QString& text)
{
    std::string out = "\"";
    // Works on the UTF-8 bytes: multibyte characters pass through unchanged, since each of their
    // bytes is 0x80 or above.
    for (const char c : text.toStdString()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            static const char* const kHex = "0123456789abcdef";
            out += "\\u00";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

QByteArray measurementJson(const QString& serial, std::span<const Sample> samples)
{
    std::string out;
    // Reserves a rough guess of each sample's size to avoid regrowing; the output is correct
    // whatever the real size is.
    out.reserve(64 + samples.size() * 420);
    out += "{\"serial\":";
    out += jsonString(serial);
    out += ",\"first_seq\":";
    // An empty batch reports first_seq 0 and count 0 with an empty samples array.
    appendUInt(out, samples.empty() ? 0 : samples.front().seq);
    out += ",\"count\":";
    appendUInt(out, samples.size());
    out += ",\"samples\":[";
    bool first = true;
    for (const Sample& s : samples) {
        if (!first)
            out.push_back(',');
        first = false;
        out += "{\"seq\":";
        appendUInt(out, s.seq);
        out += ",\"time\":\"";
        appendIsoTime(out, s.timeMs);
        out.push_back('"');
        const auto values = s.values.fieldValues();
        for (std::size_t i = 0; i < values.size(); ++i) {
            out += ",\"";
            out += kFieldKeys[i];
            out += "\":";
            appendInt(out, values[i]);
        }
        out += ",\"value_um\":";
        appendInt(out, s.valueUm);
        out += ",\"value_mm\":";
        appendMillimetres(out, s.valueUm);
        out.push_back('}');
    }
    out += "]}";
    return toBytes(out);
}

QByteArray measurementInflux(const QString& serial, std::span<const Sample> samples)
{
    // Tag values escape blanks, commas and equals signs.
    std::string tag;
    for (const char c : serial.toStdString()) {
        if (c == ' ' || c == ',' || c == '=')
            tag.push_back('\\');
        tag.push_back(c);
    }
    std::string out;
    out.reserve(samples.size() * 330);
    for (const Sample& s : samples) {
        out += "kvoxdx,serial=";
        out += tag;
        out += " seq=";
        appendUInt(out, s.seq);
        // The trailing 'i' marks an integer field in the line protocol; value_mm below has none
        // and so is a float field.
        out.push_back('i');
        const auto values = s.values.fieldValues();
        for (std::size_t i = 0; i < values.size(); ++i) {
            out.push_back(',');
            out += kFieldKeys[i];
            out.push_back('=');
            appendInt(out, values[i]);
            out.push_back('i');
        }
        out += ",value_um=";
        appendInt(out, s.valueUm);
        out += "i,value_mm=";
        appendMillimetres(out, s.valueUm);
        out.push_back(' ');
        // The line protocol takes nanoseconds: timeMs 1700000000123 followed by "000000" reads as
        // 1700000000123000000.
        appendInt(out, s.timeMs);
        out += "000000\n";
    }
    return toBytes(out);
}

QByteArray metaJson(const SensorMeta& m, int64_t timeMs)
{
    std::string out = "{\"serial\":";
    out += jsonString(m.serial);
    out += ",\"time\":\"";
    appendIsoTime(out, timeMs);
    out += "\",\"model_code\":";
    appendInt(out, m.modelCode);
    out += ",\"model_name\":";
    out += jsonString(m.modelName);
    out += ",\"firmware_text\":";
    out += jsonString(m.firmwareText);
    out += ",\"firmware_version\":";
    // Version times 100: 410 is written as 4.10 and 5 as 0.05, a JSON number whose decimals come
    // from appendTwo.
    const int v = m.firmwareVersion;
    if (v < 0)
        out.push_back('-');
    const int a = v < 0 ? -v : v;
    appendInt(out, a / 100);
    out.push_back('.');
    appendTwo(out, a % 100);
    out += ",\"pixel_count\":";
    appendInt(out, m.pixelCount);
    out += ",\"slope_x16384\":";
    appendInt(out, m.slopeX16384);
    out += ",\"slope_um_per_pixel\":";
    // The slope is stored as micrometres per pixel times 16384; dividing gives the real value,
    // written with 7 decimals.
    out += formatReal(m.slopeX16384 / 16384.0, 7);
    out += ",\"offset_um\":";
    appendInt(out, m.offsetUm);
    out.push_back('}');
    return toBytes(out);
}

QByteArray eventJson(const Event& e)
{
    std::string out = "{\"event\":";
    out += jsonString(e.name);
    out += ",\"time\":\"";
    appendIsoTime(out, e.timeMs);
    out.push_back('"');
    // detail, dropped and dropped_events are left out entirely when empty or absent, not written
    // as null.
    if (!e.detail.isEmpty()) {
        out += ",\"detail\":";
        out += jsonString(e.detail);
    }
    if (e.dropped) {
        out += ",\"dropped\":";
        appendUInt(out, *e.dropped);
    }
    if (e.droppedEvents) {
        out += ",\"dropped_events\":";
        appendUInt(out, *e.droppedEvents);
    }
    for (const auto& [key, value] : e.numbers) {
        // The key is written as given, without passing through jsonString.
        out += ",\"" + key + "\":";
        if (value && std::isfinite(*value)) {
            char buf[32];
            // Without a format, to_chars writes the shortest text that reads back as the same
            // double.
            const auto r = std::to_chars(buf, buf + sizeof buf, *value);
            out.append(buf, r.ptr);
        } else {
            out += "null";
        }
    }
    out.push_back('}');
    return toBytes(out);
}

} // namespace kvox::mqtt
