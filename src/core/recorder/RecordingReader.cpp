#include "recorder/RecordingReader.h"

#include <QFile>
#include <algorithm>

namespace kvox::recorder {

namespace {

/// The file's lines without their line ends, trailing empty lines dropped.
std::vector<QByteArrayView> splitLines(const QByteArray& bytes)
{
    std::vector<QByteArrayView> lines;
    lines.reserve(static_cast<std::size_t>(bytes.size() / 32 + 8));
    const QByteArrayView all(bytes);
    qsizetype begin = 0;
    while (begin < all.size()) {
        qsizetype end = all.indexOf('\n', begin);
        const qsizetype next = end < 0 ? all.size() : end + 1;
        if (end < 0)
            end = all.size();
        QByteArrayView line = all.sliced(begin, end - begin);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.push_back(line);
        begin = next;
    }
    while (!lines.empty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

std::vector<QByteArrayView> splitFields(QByteArrayView line, char separator)
{
    std::vector<QByteArrayView> fields;
    qsizetype begin = 0;
    for (;;) {
        const qsizetype end = line.indexOf(separator, begin);
        if (end < 0) {
            fields.push_back(line.sliced(begin));
            return fields;
        }
        fields.push_back(line.sliced(begin, end - begin));
        begin = end + 1;
    }
}

/// A whole number with an optional minus sign, plain digits only.
bool parseInteger(QByteArrayView text, int64_t& value)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == '-';
    if (negative)
        ++i;
    if (i >= text.size() || text.size() - i > 15)
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

/// A decimal number with a point ("1.0", "-0.5", "7"); no exponent, no comma.
bool parseDecimal(QByteArrayView text, double& value)
{
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || c == '.' || (i == 0 && c == '-')))
            return false;
    }
    bool ok = false;
    value = text.toByteArray().toDouble(&ok); // QByteArray::toDouble reads the C locale
    return ok;
}

/// "HH:MM:SS" as seconds of the day.
bool parseClock(QByteArrayView text, int& seconds)
{
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return false;
    auto two = [&](qsizetype at, int& v) {
        const char a = text[at], b = text[at + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9')
            return false;
        v = (a - '0') * 10 + (b - '0');
        return true;
    };
    int h = 0, m = 0, s = 0;
    if (!two(0, h) || !two(3, m) || !two(6, s) || h > 23 || m > 59 || s > 59)
        return false;
    seconds = h * 3600 + m * 60 + s;
    return true;
}

RecordingResult failure(int line, const QString& reason)
{
    RecordingResult r;
    r.line = line;
    r.error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(reason) : reason;
    return r;
}

QString quoted(QByteArrayView text)
{
    return QLatin1Char('"') + QString::fromLatin1(text.first(std::min<qsizetype>(text.size(), 40))) + QLatin1Char('"');
}

RecordingResult noColumn(int line, const QString& column, const QStringList& columns)
{
    return failure(line,
                   QStringLiteral("no column \"%1\" (columns: %2)").arg(column, columns.join(QStringLiteral(", "))));
}

RecordingResult parseDat(const std::vector<QByteArrayView>& lines, const QString& column)
{
    struct Label {
        const char* begin;
        const char* reason;
    };
    static const Label kLabels[6] = {
        {"Date:\t", "not a recorder file: \"Date:\" expected"},
        {"Time:\t", "\"Time:\" expected"},
        {"Time-Increment[s]:\t", "\"Time-Increment[s]:\" expected"},
        {"Number of Samples:\t", "\"Number of Samples:\" expected"},
        {"Offset-Value [", "\"Offset-Value [um]:\" expected"},
        {"Slope-Value [", "\"Slope-Value [um/pixel]:\" expected"},
    };
    if (lines.size() < 7)
        return failure(static_cast<int>(lines.size()) + 1, QStringLiteral("the header ends early (7 lines expected)"));
    QByteArrayView values[6];
    for (int i = 0; i < 6; ++i) {
        const QByteArrayView line = lines[static_cast<std::size_t>(i)];
        const qsizetype tab = line.indexOf('\t');
        if (!line.startsWith(kLabels[i].begin) || tab < 0)
            return failure(i + 1, QString::fromLatin1(kLabels[i].reason));
        values[i] = line.sliced(tab + 1);
    }
    RecordedFile rec;
    const QDate date = QDate::fromString(QString::fromLatin1(values[0]), QStringLiteral("MM-dd-yyyy"));
    if (!date.isValid())
        return failure(1, QStringLiteral("date %1 is not MM-DD-YYYY").arg(quoted(values[0])));
    int startSeconds = 0;
    if (!parseClock(values[1], startSeconds))
        return failure(2, QStringLiteral("time %1 is not HH:MM:SS").arg(quoted(values[1])));
    if (!parseDecimal(values[2], rec.interval) || rec.interval < 0)
        return failure(3, QStringLiteral("time increment %1 is not a number of seconds").arg(quoted(values[2])));
    int64_t planned = 0;
    if (!parseInteger(values[3], planned))
        return failure(4, QStringLiteral("number of samples %1 is not a whole number").arg(quoted(values[3])));
    int64_t offset = 0;
    if (!parseInteger(values[4], offset) || offset < INT32_MIN || offset > INT32_MAX)
        return failure(5, QStringLiteral("offset %1 is not a whole number").arg(quoted(values[4])));
    rec.offsetUm = static_cast<int32_t>(offset);
    double slope = 0;
    if (!parseDecimal(values[5], slope))
        return failure(6, QStringLiteral("slope %1 is not a number").arg(quoted(values[5])));
    rec.slopeUmPerPixel = slope;

    // The column line has two tabs after TIME, the rows one: empty names are no columns.
    const auto names = splitFields(lines[6], '\t');
    if (names.empty() || names[0] != "TIME")
        return failure(7, QStringLiteral("the column line must begin with TIME"));
    for (std::size_t i = 1; i < names.size(); ++i)
        if (!names[i].isEmpty())
            rec.columns << QString::fromLatin1(names[i]);
    const qsizetype chosen = rec.columns.indexOf(column);
    if (chosen < 0)
        return noColumn(7, column, rec.columns);
    rec.column = column;
    const QTime startTime = QTime(0, 0).addSecs(startSeconds);
    rec.start = QDateTime(date, startTime);
    const int64_t startMs = rec.start.toMSecsSinceEpoch();
    const std::size_t fieldCount = static_cast<std::size_t>(rec.columns.size()) + 1;

    rec.timesMs.reserve(lines.size() - 7);
    rec.values.reserve(lines.size() - 7);
    int previous = startSeconds;
    int64_t dayOffsetMs = 0;
    std::vector<QByteArrayView> fields;
    for (std::size_t l = 7; l < lines.size(); ++l) {
        const int lineNo = static_cast<int>(l) + 1;
        fields = splitFields(lines[l], '\t');
        if (fields.size() != fieldCount)
            return failure(lineNo, QStringLiteral("%1 fields, %2 expected").arg(fields.size()).arg(fieldCount));
        int seconds = 0;
        if (!parseClock(fields[0], seconds))
            return failure(lineNo, QStringLiteral("time %1 is not HH:MM:SS").arg(quoted(fields[0])));
        for (std::size_t f = 1; f < fields.size(); ++f) {
            int64_t v = 0;
            if (!parseInteger(fields[f], v))
                return failure(lineNo, QStringLiteral("%1 %2 is not a whole number")
                                           .arg(rec.columns[static_cast<qsizetype>(f - 1)], quoted(fields[f])));
            if (static_cast<qsizetype>(f - 1) == chosen)
                rec.values.push_back(static_cast<double>(v));
        }
        if (seconds < previous)
            dayOffsetMs += 86'400'000;
        previous = seconds;
        rec.timesMs.push_back(startMs + dayOffsetMs + int64_t{seconds - startSeconds} * 1000);
    }
    RecordingResult r;
    r.recording = std::move(rec);
    return r;
}

QByteArrayView unquoted(QByteArrayView field)
{
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
        return field.sliced(1, field.size() - 2);
    return field;
}

RecordingResult parseCsv(const std::vector<QByteArrayView>& lines, const QString& column)
{
    RecordedFile rec;
    rec.csv = true;
    const auto names = splitFields(lines[0], ',');
    for (std::size_t i = 2; i < names.size(); ++i)
        rec.columns << QString::fromUtf8(unquoted(names[i]));
    const qsizetype chosen = rec.columns.indexOf(column);
    if (chosen < 0)
        return noColumn(1, column, rec.columns);
    rec.column = column;
    rec.timesMs.reserve(lines.size());
    rec.values.reserve(lines.size());
    std::vector<QByteArrayView> fields;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const int lineNo = static_cast<int>(l) + 1;
        fields = splitFields(lines[l], ',');
        if (fields.size() != names.size())
            return failure(lineNo, QStringLiteral("%1 fields, %2 expected").arg(fields.size()).arg(names.size()));
        const QDateTime t = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODateWithMs);
        if (!t.isValid() || !fields[0].endsWith('Z'))
            return failure(lineNo, QStringLiteral("time %1 is not an ISO 8601 UTC time").arg(quoted(fields[0])));
        int64_t sequence = 0;
        if (!parseInteger(fields[1], sequence) || sequence < 0)
            return failure(lineNo, QStringLiteral("sequence %1 is not a whole number").arg(quoted(fields[1])));
        for (std::size_t f = 2; f < fields.size(); ++f) {
            const bool isChosen = static_cast<qsizetype>(f - 2) == chosen;
            double v = 0;
            // A trigger frame leaves the fields it does not carry empty.
            if (fields[f].isEmpty() && !isChosen)
                continue;
            if (!parseDecimal(fields[f], v))
                return failure(lineNo, QStringLiteral("%1 %2 is not a number")
                                           .arg(rec.columns[static_cast<qsizetype>(f - 2)], quoted(fields[f])));
            if (isChosen)
                rec.values.push_back(v);
        }
        rec.timesMs.push_back(t.toMSecsSinceEpoch());
    }
    if (!rec.timesMs.empty()) {
        rec.start = QDateTime::fromMSecsSinceEpoch(rec.timesMs.front(), Qt::UTC);
        if (rec.timesMs.size() > 1)
            rec.interval =
                static_cast<double>(rec.timesMs.back() - rec.timesMs.front()) / 1000.0 / double(rec.timesMs.size() - 1);
    }
    RecordingResult r;
    r.recording = std::move(rec);
    return r;
}

} // namespace

RecordingResult parseRecording(const QByteArray& bytes, const QString& column)
{
    const std::vector<QByteArrayView> lines = splitLines(bytes);
    if (lines.empty())
        return failure(1, QStringLiteral("the file is empty"));
    if (lines[0].startsWith("Date:"))
        return parseDat(lines, column);
    if (lines[0].startsWith("timestamp_utc,sequence,"))
        return parseCsv(lines, column);
    return failure(
        1, QStringLiteral("neither a recorder file (\"Date:\") nor a recorded CSV (\"timestamp_utc,sequence,...\")"));
}

RecordingResult readRecording(const QString& path, const QString& column)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return failure(0, QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
    if (f.size() > kMaxRecordingBytes)
        return failure(0, QStringLiteral("%1 is larger than %2 MiB").arg(path).arg(kMaxRecordingBytes >> 20));
    const QByteArray bytes = f.read(kMaxRecordingBytes + 1);
    if (f.error() != QFileDevice::NoError)
        return failure(0, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    if (bytes.size() > kMaxRecordingBytes)
        return failure(0, QStringLiteral("%1 is larger than %2 MiB").arg(path).arg(kMaxRecordingBytes >> 20));
    return parseRecording(bytes, column);
}

} // namespace kvox::recorder
