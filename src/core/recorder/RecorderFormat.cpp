#include "recorder/RecorderFormat.h"

#include "export/Csv.h"
#include "util/IsoTime.h"

#include <QTime>
#include <array>
#include <charconv>
#include <cmath>

namespace kvox::recorder {

namespace {

const char kCrLf[] = "\r\n";

/// Byte offset and size of each measurement field, in frame order.
struct FieldPlace {
    std::size_t offset;
    std::size_t size;
};
constexpr FieldPlace kFieldPlaces[17] = {{0, 2},  {2, 2},  {4, 2},  {6, 2},  {8, 4},  {12, 4},
                                         {16, 2}, {18, 2}, {20, 2}, {22, 2}, {24, 2}, {26, 2},
                                         {28, 2}, {30, 2}, {32, 4}, {36, 2}, {38, 2}};

} // namespace

QString dateText(const QDateTime& t)
{
    // Numeric formats only: the text is the same in every locale.
    return t.date().toString(QStringLiteral("MM-dd-yyyy"));
}

QString timeText(const QDateTime& t)
{
    return t.time().toString(QStringLiteral("HH:mm:ss"));
}

QByteArray decimalText(double value, int maxDecimals)
{
    // QByteArray::number always uses the C locale's decimal point.
    QByteArray text = QByteArray::number(value, 'f', maxDecimals);
    const qsizetype point = text.indexOf('.');
    if (point < 0)
        return text + ".0";
    qsizetype end = text.size();
    while (end > point + 2 && text.at(end - 1) == '0')
        --end;
    text.truncate(end);
    return text;
}

QByteArray datHeader(const HeaderValues& h)
{
    const double interval = h.ringMode == kModeTriggered ? 0.0 : h.interval;
    QByteArray out;
    out += "Date:\t" + dateText(h.start).toLatin1() + kCrLf;
    out += "Time:\t" + timeText(h.start).toLatin1() + kCrLf;
    out += "Time-Increment[s]:\t" + decimalText(interval, 6) + kCrLf;
    out += "Number of Samples:\t" + QByteArray::number(static_cast<int16_t>(h.samples)) + kCrLf;
    out += "Offset-Value [\xB5m]:\t" + QByteArray::number(h.calibration.UmOffset) + kCrLf;
    out += "Slope-Value [\xB5m/pixel]:\t" + decimalText(h.calibration.UmSlopeX16384 / 16384.0, 14) + kCrLf;
    out += "TIME\t\tM-VALUE\tE-LEFT\tE-RIGHT\tEDGES\tM-VAL[um]\r\n";
    return out;
}

QByteArray datRow(const QString& time, const measure::MeasurementValues& v)
{
    QByteArray out = time.toLatin1();
    out.reserve(48);
    for (const uint16_t field : {v.MValue, v.ELeft, v.ERight, v.Edges}) {
        out += '\t';
        out += QByteArray::number(field);
    }
    out += '\t';
    out += QByteArray::number(v.MValUm);
    out += kCrLf;
    return out;
}

QByteArray csvHeader()
{
    QByteArray out = "timestamp_utc,sequence";
    for (const auto name : measure::MeasurementValues::kFieldNames)
        out +=
            ',' + dataexport::csvField(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))).toUtf8();
    return out + kCrLf;
}

void appendCsvRow(QByteArray& out, int64_t utcMs, uint64_t sequence, const measure::MeasurementValues& v,
                  std::size_t carriedBytes)
{
    // Into a buffer on the stack and appended at once: a row is formatted without a
    // QDateTime, a locale or an allocation of its own.
    constexpr std::size_t kFieldChars = 12; // a comma and an int32 at most
    std::array<char, util::kIsoTimeMaxChars + 1 + 20 + 17 * kFieldChars + 2> buf{};
    char* p = buf.data() + util::writeIsoTimeUtc(buf.data(), utcMs);
    char* const end = buf.data() + buf.size();
    *p++ = ',';
    p = std::to_chars(p, end, sequence).ptr;
    const auto values = v.fieldValues();
    for (std::size_t i = 0; i < values.size(); ++i) {
        *p++ = ',';
        if (kFieldPlaces[i].offset + kFieldPlaces[i].size <= carriedBytes)
            p = std::to_chars(p, end, static_cast<int64_t>(values[i])).ptr;
    }
    *p++ = '\r';
    *p++ = '\n';
    out.append(buf.data(), p - buf.data());
}

QByteArray csvRow(const QDateTime& utc, uint64_t sequence, const measure::MeasurementValues& v,
                  std::size_t carriedBytes)
{
    QByteArray out;
    appendCsvRow(out, utc.toMSecsSinceEpoch(), sequence, v, carriedBytes);
    return out;
}

Duration splitDuration(int32_t seconds)
{
    Duration d;
    if (seconds <= 0)
        return d;
    int32_t s = seconds;
    const int32_t days = s / 86400;
    s -= days * 86400;
    const int32_t hours = s / 3600;
    s -= hours * 3600;
    const int32_t minutes = s / 60;
    d.days = static_cast<uint16_t>(days);
    d.hours = static_cast<uint16_t>(hours);
    d.minutes = static_cast<uint16_t>(minutes);
    d.seconds = static_cast<uint16_t>(s - minutes * 60);
    return d;
}

std::optional<Duration> durationEstimate(uint16_t samples, double interval)
{
    if (samples >= kMaxSamples || !(interval < 3600.0))
        return std::nullopt;
    return splitDuration(static_cast<int32_t>(std::trunc(samples * interval)));
}

ModeRules modeRules(int mode)
{
    return {mode == kModeStatic, mode == kModeStatic || mode == kModeTriggered};
}

} // namespace kvox::recorder
