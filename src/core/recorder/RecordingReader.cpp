/*
 * Parses a recorded file as a stream of lines. LineSource reads the device in blocks into one
 * buffer and cuts it at each LF. Lines numbers those lines and hands out empty lines only once a
 * line with content follows, so trailing empty lines vanish. Parser tells the form by the first
 * line, checks each row of the recorder file or CSV, and passes each row's time and value to the
 * RowSink. streamRecording turns a failed read into a file error, and collect gathers the rows for
 * parseRecording and readRecording.
 */
#include "recorder/RecordingReader.h"

#include <QBuffer>
#include <QFile>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace kvox::recorder {

namespace {

/// The lines of a device, read in blocks: each without its line end (LF, or CR LF).
class LineSource {
public:
    // The buffer holds one block on top of the longest accepted line, so after the unread rest of
    // a line is moved to the front there is always room for a whole block; a sequential device
    // such as a pipe gives a total of 0.
    LineSource(QIODevice& device, const ReadProgress& progress)
        : m_device(device)
        , m_progress(progress)
        , m_total(device.isSequential() ? 0 : device.size())
        , m_buffer(static_cast<std::size_t>(kReadBlockBytes + kMaxLineBytes))
    {
    }

    /// The next line; false at the end of the input or when reading failed (`error`).
    bool next(QByteArrayView& line)
    {
        // Each turn either hands out a line found in the unread bytes or reads more; at the end of
        // input the unread rest without a LF is the last line, so "a\nb" gives "a" and then "b".
        for (;;) {
            const char* base = m_buffer.data();
            const auto* lf =
                static_cast<const char*>(std::memchr(base + m_begin, '\n', static_cast<std::size_t>(m_end - m_begin)));
            if (lf || (m_eof && m_begin < m_end)) {
                const qsizetype stop = lf ? lf - base : m_end;
                line = QByteArrayView(base + m_begin, stop - m_begin);
                // The LF is skipped; a last line without one leaves m_begin at m_end, so the next
                // call finds nothing and returns false.
                m_begin = lf ? stop + 1 : stop;
                // Only a CR right before the LF is dropped; a CR elsewhere in the line stays.
                if (line.endsWith('\r'))
                    line.chop(1);
                return true;
            }
            // A failed read is not retried: once m_error is set every later call returns false,
            // which the parser cannot tell from the end of the input.
            if (m_eof || !m_error.isEmpty())
                return false;
            // There is no LF among the unread bytes and there are more of them than kMaxLineBytes,
            // so the line is refused rather than the buffer grown; 1 << 20 shifted right by 20
            // prints as 1 in the message.
            if (m_end - m_begin > kMaxLineBytes) {
                m_error = QStringLiteral("a line is longer than %1 MiB").arg(kMaxLineBytes >> 20);
                return false;
            }
            fill();
        }
    }

    const QString& error() const { return m_error; }

private:
    void fill()
    {
        // Moving the unread bytes to the front invalidates every view handed out before, so
        // callers must copy what they keep across reads.
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, static_cast<std::size_t>(m_end - m_begin));
            m_end -= m_begin;
            m_begin = 0;
        }
        // fill runs only when at most kMaxLineBytes bytes are unread, so room always comes out as
        // a full kReadBlockBytes.
        const qint64 room = std::min<qint64>(kReadBlockBytes, static_cast<qint64>(m_buffer.size()) - m_end);
        const qint64 n = m_device.read(m_buffer.data() + m_end, room);
        // A failed read sets only the error; m_end and m_eof stay as they were.
        if (n < 0) {
            m_error = QStringLiteral("cannot read: %1").arg(m_device.errorString());
            return;
        }
        if (n == 0)
            m_eof = true; // a file's end, or a pipe's writer closed it
        m_end += n;
        m_done += n;
        // Progress is reported after every read that did not fail, including the last one, which
        // returns no bytes.
        if (m_progress)
            m_progress(m_done, m_total);
    }

    QIODevice& m_device;
    const ReadProgress& m_progress;
    qint64 m_total = 0;
    qint64 m_done = 0;
    std::vector<char> m_buffer;
    qsizetype m_begin = 0, m_end = 0;
    bool m_eof = false;
    QString m_error;
};

/// The lines of the file numbered from 1, with empty lines allowed only at the end: an
/// empty line is handed out only when a line with content follows it.
class Lines {
public:
    explicit Lines(LineSource& source)
        : m_source(source)
    {
    }

    bool next(QByteArrayView& line)
    {
        if (m_blanks > 0) {
            --m_blanks;
            ++m_number;
            line = {};
            return true;
        }
        if (m_holding) {
            m_holding = false;
            ++m_number;
            line = m_held;
            return true;
        }
        QByteArrayView l;
        if (!m_source.next(l))
            return false;
        if (l.isEmpty()) {
            // Look past the empty lines; the line read last stays valid until the next read.
            std::size_t blanks = 1;
            for (;;) {
                if (!m_source.next(l))
                    return false;
                if (!l.isEmpty())
                    break;
                ++blanks;
            }
            // m_held stays usable because no read happens before it is handed out: the pending
            // blanks are served first and need none.
            m_held = l;
            m_holding = true;
            m_blanks = blanks - 1;
            l = {};
        }
        ++m_number;
        line = l;
        return true;
    }

    /// The number of the line handed out last.
    int number() const { return static_cast<int>(std::min<int64_t>(m_number, INT32_MAX)); }

private:
    LineSource& m_source;
    int64_t m_number = 0;
    std::size_t m_blanks = 0;
    bool m_holding = false;
    QByteArrayView m_held;
};

/// Splits `line` at `separator` into `fields` (cleared first; its storage is reused).
void splitFields(QByteArrayView line, char separator, std::vector<QByteArrayView>& fields)
{
    // There is always at least one field: an empty line gives one empty field, and "a\t\tb" gives
    // "a", an empty field and "b".
    fields.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        // An empty view may have no data at all: memchr takes no null pointer, even for 0 bytes.
        const auto* s = p == end ? nullptr
                                 : static_cast<const char*>(std::memchr(p, separator, static_cast<std::size_t>(end - p)));
        if (!s) {
            fields.emplace_back(p, end - p);
            return;
        }
        fields.emplace_back(p, s - p);
        p = s + 1;
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// A whole number with an optional minus sign, plain digits only.
bool parseInteger(QByteArrayView text, int64_t& value)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == '-';
    if (negative)
        ++i;
    // Empty text and a lone minus are refused, and at most 15 digits are taken, so v stays below
    // 10^15 and cannot overflow; leading zeros are accepted.
    if (i >= text.size() || text.size() - i > 15)
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (!isDigit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

/// True for "-?D+(.D+)?", the form the files are written in.
bool plainDecimal(QByteArrayView text)
{
    qsizetype i = !text.isEmpty() && text[0] == '-' ? 1 : 0;
    const qsizetype digits = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    // No digit before a point or the end: "", "-" and ".5" fail here.
    if (i == digits)
        return false;
    if (i == text.size())
        return true;
    // A point needs at least one digit after it, so "7." is not plain; a comma fails here as well.
    if (text[i] != '.' || ++i == text.size())
        return false;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i == text.size();
}

/// A decimal number with a point ("1.0", "-0.5", "7"); no exponent, no comma. `value` may
/// be null when only the form is checked.
bool parseDecimal(QByteArrayView text, double* value)
{
    if (plainDecimal(text)) {
        if (value)
            std::from_chars(text.data(), text.data() + text.size(), *value);
        return true;
    }
    // Other arrangements of digits, points and a leading minus: as Qt reads them.
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!(isDigit(c) || c == '.' || (i == 0 && c == '-')))
            return false;
    }
    bool ok = false;
    const double v = text.toByteArray().toDouble(&ok); // QByteArray::toDouble reads the C locale
    if (ok && value)
        *value = v;
    return ok;
}

/// "HH:MM:SS" as seconds of the day.
bool parseClock(QByteArrayView text, int& seconds)
{
    // Each part must be exactly two digits: "8:10:16" and "08:10:16.5" fail on the length.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return false;
    auto two = [&](qsizetype at, int& v) {
        const char a = text[at], b = text[at + 1];
        if (!isDigit(a) || !isDigit(b))
            return false;
        v = (a - '0') * 10 + (b - '0');
        return true;
    };
    int h = 0, m = 0, s = 0;
    // 24:00:00 and a 60th second are refused.
    if (!two(0, h) || !two(3, m) || !two(6, s) || h > 23 || m > 59 || s > 59)
        return false;
    // 08:10:16 gives 8 × 3600 + 10 × 60 + 16 = 29416.
    seconds = h * 3600 + m * 60 + s;
    return true;
}

/// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counting years from March puts the leap day at a year's end; 400 years are 146097 days, and
    // 719468 moves day 0 to the epoch. Check: the epoch's own date gives y 1969, era 4, yoe 369,
    // doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

/// The form every recorded CSV has, "YYYY-MM-DDTHH:MM:SS.sssZ" (or without the
/// milliseconds), as milliseconds since the epoch. False for any other text, which may
/// still be a valid ISO 8601 time (`parseUtcTime` then asks Qt).
bool fastUtcTime(QByteArrayView t, int64_t& ms)
{
    const qsizetype n = t.size();
    // The length is checked before any index, so the separators and t[n − 1] are only read in a
    // text of 20 or 24 bytes.
    if ((n != 24 && n != 20) || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':'
        || t[n - 1] != 'Z' || (n == 24 && t[19] != '.'))
        return false;
    int v[7] = {};
    const qsizetype at[7] = {0, 5, 8, 11, 14, 17, 20};
    const qsizetype width[7] = {4, 2, 2, 2, 2, 2, 3};
    // Without milliseconds v[6] stays 0; every field must be all digits, so no sign or space gets
    // through and years run from 0000 to 9999.
    for (int k = 0; k < (n == 24 ? 7 : 6); ++k)
        for (qsizetype i = at[k]; i < at[k] + width[k]; ++i) {
            if (!isDigit(t[i]))
                return false;
            v[k] = v[k] * 10 + (t[i] - '0');
        }
    // February is listed with 29 days and the check below refuses the 29th outside leap years.
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (v[0] % 4 == 0 && v[0] % 100 != 0) || v[0] % 400 == 0;
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > kDays[v[1] - 1] || (v[1] == 2 && v[2] == 29 && !leap)
        || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return false;
    // Example: one day and 1.5 s after the epoch gives ((1 × 24 + 0) × 60 + 0) × 60000 + 1 × 1000
    // + 500 = 86401500.
    ms = ((daysFromCivil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2])) * 24 + v[3]) * 60 + v[4])
             * 60000
         + v[5] * 1000 + v[6];
    return true;
}

/// An ISO 8601 time in UTC ("...Z").
bool parseUtcTime(QByteArrayView text, int64_t& ms)
{
    if (fastUtcTime(text, ms))
        return true;
    // The fallback uses Qt's ISO reading but keeps only texts ending in Z, so a time with an
    // offset such as +01:00 is refused.
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    if (!t.isValid() || !text.endsWith('Z'))
        return false;
    ms = t.toMSecsSinceEpoch();
    return true;
}

QString quoted(QByteArrayView text)
{
    // Error messages show at most the first 40 bytes of the text, read as Latin-1.
    return QLatin1Char('"') + QString::fromLatin1(text.first(std::min<qsizetype>(text.size(), 40))) + QLatin1Char('"');
}

QString fieldCountText(std::size_t got, std::size_t expected)
{
    // Gives "1 field, 6 expected" or "5 fields, 6 expected".
    return QStringLiteral("%1 %2, %3 expected").arg(got).arg(got == 1 ? QLatin1String("field") : QLatin1String("fields")).arg(expected);
}

class Parser {
public:
    // The parser keeps references, so lines, onRow and options must outlive it, as they do in
    // streamRecording.
    Parser(Lines& lines, const RowSink& onRow, const StreamOptions& options)
        : m_lines(lines)
        , m_onRow(onRow)
        , m_options(options)
    {
    }

    RecordingResult run();

private:
    RecordingResult failure(int line, const QString& reason)
    {
        RecordingResult r;
        r.line = line;
        r.error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(reason) : reason;
        r.rows = m_result.rows;
        return r;
    }
    RecordingResult noColumn(int line)
    {
        return failure(line, QStringLiteral("no column \"%1\" (columns: %2)")
                                 .arg(m_options.column, m_file.columns.join(QStringLiteral(", "))));
    }
    // Each such row is counted once, and only the first row's line and reason are kept.
    void badField(int line, const QString& reason)
    {
        if (m_result.rowsWithBadFields++ == 0)
            m_result.firstBadField = QStringLiteral("line %1: %2").arg(line).arg(reason);
    }
    RecordingResult dat(QByteArrayView first);
    RecordingResult csv(QByteArrayView first);
    // Moves the file and the result out, so a Parser can finish only once.
    RecordingResult done()
    {
        m_result.recording = std::move(m_file);
        return std::move(m_result);
    }

    Lines& m_lines;
    const RowSink& m_onRow;
    const StreamOptions& m_options;
    RecordedFile m_file;
    RecordingResult m_result;
    std::vector<QByteArrayView> m_fields;
};

RecordingResult Parser::run()
{
    QByteArrayView first;
    // A file of nothing but empty lines also ends here, because Lines drops trailing empty lines.
    if (!m_lines.next(first))
        return failure(1, QStringLiteral("the file is empty"));
    // Only the start of the first line decides; a CSV header must begin with exactly these two
    // names.
    if (first.startsWith("Date:"))
        return dat(first);
    if (first.startsWith("timestamp_utc,sequence,"))
        return csv(first);
    return failure(
        1, QStringLiteral("neither a recorder file (\"Date:\") nor a recorded CSV (\"timestamp_utc,sequence,...\")"));
}

RecordingResult Parser::dat(QByteArrayView first)
{
    struct Label {
        const char* begin;
        const char* reason;
    };
    // Each header line is matched by its label's prefix, and its value is what follows the first
    // tab; the Offset and Slope labels stop at the bracket, so the unit inside it is not checked.
    static const Label kLabels[6] = {
        {"Date:\t", "not a recorder file: \"Date:\" expected"},
        {"Time:\t", "\"Time:\" expected"},
        {"Time-Increment[s]:\t", "\"Time-Increment[s]:\" expected"},
        {"Number of Samples:\t", "\"Number of Samples:\" expected"},
        {"Offset-Value [", "\"Offset-Value [um]:\" expected"},
        {"Slope-Value [", "\"Slope-Value [um/pixel]:\" expected"},
    };
    // The seven header lines, copied: reading on may move the lines in the buffer.
    std::vector<QByteArray> header{first.toByteArray()};
    QByteArrayView line;
    while (header.size() < 7 && m_lines.next(line))
        header.push_back(line.toByteArray());
    if (header.size() < 7)
        return failure(static_cast<int>(header.size()) + 1,
                       QStringLiteral("the header ends early (7 lines expected)"));
    QByteArrayView values[6];
    for (int i = 0; i < 6; ++i) {
        const QByteArrayView l = header[static_cast<std::size_t>(i)];
        const qsizetype tab = l.indexOf('\t');
        if (!l.startsWith(kLabels[i].begin) || tab < 0)
            return failure(i + 1, QString::fromLatin1(kLabels[i].reason));
        values[i] = l.sliced(tab + 1);
    }
    RecordedFile& rec = m_file;
    const QDate date = QDate::fromString(QString::fromLatin1(values[0]), QStringLiteral("MM-dd-yyyy"));
    if (!date.isValid())
        return failure(1, QStringLiteral("date %1 is not MM-DD-YYYY").arg(quoted(values[0])));
    int startSeconds = 0;
    if (!parseClock(values[1], startSeconds))
        return failure(2, QStringLiteral("time %1 is not HH:MM:SS").arg(quoted(values[1])));
    // An increment of 0 is accepted; only a negative one is refused.
    if (!parseDecimal(values[2], &rec.interval) || rec.interval < 0)
        return failure(3, QStringLiteral("time increment %1 is not a number of seconds").arg(quoted(values[2])));
    int64_t planned = 0;
    if (!parseInteger(values[3], planned))
        return failure(4, QStringLiteral("number of samples %1 is not a whole number").arg(quoted(values[3])));
    int64_t offset = 0;
    // The offset is parsed as int64 first, so a value outside int32 is refused instead of being
    // cut off.
    if (!parseInteger(values[4], offset) || offset < INT32_MIN || offset > INT32_MAX)
        return failure(5, QStringLiteral("offset %1 is not a whole number").arg(quoted(values[4])));
    rec.offsetUm = static_cast<int32_t>(offset);
    double slope = 0;
    if (!parseDecimal(values[5], &slope))
        return failure(6, QStringLiteral("slope %1 is not a number").arg(quoted(values[5])));
    rec.slopeUmPerPixel = slope;

    // The column line has two tabs after TIME, the rows one: empty names are no columns.
    splitFields(header[6], '\t', m_fields);
    if (m_fields.empty() || m_fields[0] != "TIME")
        return failure(7, QStringLiteral("the column line must begin with TIME"));
    // Empty names are skipped, so fieldCount is the named columns plus TIME, and every row must
    // have exactly that many fields.
    for (std::size_t i = 1; i < m_fields.size(); ++i)
        if (!m_fields[i].isEmpty())
            rec.columns << QString::fromLatin1(m_fields[i]);
    const qsizetype chosenColumn = rec.columns.indexOf(m_options.column);
    if (chosenColumn < 0)
        return noColumn(7);
    rec.column = m_options.column;
    // The start is built in local time from the header's date and clock; startMs, its millisecond
    // value since the epoch, is what row times count from.
    rec.start = QDateTime(date, QTime(0, 0).addSecs(startSeconds));
    const int64_t startMs = rec.start.toMSecsSinceEpoch();
    const std::size_t fieldCount = static_cast<std::size_t>(rec.columns.size()) + 1;
    const auto chosen = static_cast<std::size_t>(chosenColumn) + 1;

    // A row earlier than the one before it adds a day. Example: start 23:59:58, rows 23:59:59 then
    // 00:00:00. The second row has seconds 0 < 86399, so dayOffsetMs becomes 86400000 and its time
    // is startMs + 86400000 + (0 − 86398) × 1000 = startMs + 2000. A first row earlier than the
    // header's start also lands on the next day.
    int previous = startSeconds;
    int64_t dayOffsetMs = 0;
    while (m_lines.next(line)) {
        const int lineNo = m_lines.number();
        splitFields(line, '\t', m_fields);
        if (m_fields.size() != fieldCount)
            return failure(lineNo, fieldCountText(m_fields.size(), fieldCount));
        int seconds = 0;
        if (!parseClock(m_fields[0], seconds))
            return failure(lineNo, QStringLiteral("time %1 is not HH:MM:SS").arg(quoted(m_fields[0])));
        int64_t v = 0;
        if (!parseInteger(m_fields[chosen], v))
            return failure(lineNo, QStringLiteral("%1 %2 is not a whole number")
                                       .arg(m_options.column, quoted(m_fields[chosen])));
        // The other columns only need to be whole numbers; the first bad one in a row is recorded
        // and the rest of that row goes unchecked, so a row is counted once.
        for (std::size_t f = 1; f < fieldCount; ++f) {
            int64_t other = 0;
            if (f != chosen && !parseInteger(m_fields[f], other)) {
                badField(lineNo, QStringLiteral("%1 %2 is not a whole number")
                                     .arg(rec.columns[static_cast<qsizetype>(f - 1)], quoted(m_fields[f])));
                break;
            }
        }
        if (seconds < previous)
            dayOffsetMs += 86'400'000;
        previous = seconds;
        ++m_result.rows;
        // Row times are whole seconds after startMs in milliseconds, and the value is the whole
        // number as a double.
        if (m_onRow)
            m_onRow(startMs + dayOffsetMs + int64_t{seconds - startSeconds} * 1000, static_cast<double>(v));
    }
    return done();
}

QByteArrayView unquoted(QByteArrayView field)
{
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
        return field.sliced(1, field.size() - 2);
    return field;
}

RecordingResult Parser::csv(QByteArrayView first)
{
    RecordedFile& rec = m_file;
    rec.csv = true;
    // The header's field count, including timestamp and sequence, is the count every row must
    // match; one pair of surrounding quotes is stripped from each column name, which is read as
    // UTF-8.
    splitFields(first, ',', m_fields);
    const std::size_t fieldCount = m_fields.size();
    for (std::size_t i = 2; i < fieldCount; ++i)
        rec.columns << QString::fromUtf8(unquoted(m_fields[i]));
    const qsizetype chosenColumn = rec.columns.indexOf(m_options.column);
    if (chosenColumn < 0)
        return noColumn(1);
    rec.column = m_options.column;
    // Adding 2 skips the timestamp and sequence fields.
    const auto chosen = static_cast<std::size_t>(chosenColumn) + 2;
    int64_t firstMs = 0, lastMs = 0;
    QByteArrayView line;
    while (m_lines.next(line)) {
        const int lineNo = m_lines.number();
        splitFields(line, ',', m_fields);
        if (m_fields.size() != fieldCount)
            return failure(lineNo, fieldCountText(m_fields.size(), fieldCount));
        int64_t t = 0;
        if (!parseUtcTime(m_fields[0], t))
            return failure(lineNo, QStringLiteral("time %1 is not an ISO 8601 UTC time").arg(quoted(m_fields[0])));
        int64_t sequence = 0;
        // The sequence must be a non-negative whole number; its order is not checked.
        if (!parseInteger(m_fields[1], sequence) || sequence < 0)
            return failure(lineNo, QStringLiteral("sequence %1 is not a whole number").arg(quoted(m_fields[1])));
        double v = 0;
        // The column taken must hold a number, so an empty field there refuses the file.
        if (!parseDecimal(m_fields[chosen], &v))
            return failure(lineNo,
                           QStringLiteral("%1 %2 is not a number").arg(m_options.column, quoted(m_fields[chosen])));
        for (std::size_t f = 2; f < fieldCount; ++f) {
            // A trigger frame leaves the fields it does not carry empty.
            if (f == chosen || m_fields[f].isEmpty() || parseDecimal(m_fields[f], nullptr))
                continue;
            badField(lineNo, QStringLiteral("%1 %2 is not a number")
                                 .arg(rec.columns[static_cast<qsizetype>(f - 2)], quoted(m_fields[f])));
            break;
        }
        // The first row's time becomes the start, and the last row's time ends the span used for
        // the interval.
        if (m_result.rows++ == 0)
            firstMs = t;
        lastMs = t;
        if (m_onRow)
            m_onRow(t, v);
    }
    // The interval is the mean spacing: rows at 0, 500 and 1000 ms give 1000 / 1000 / 2 = 0.5 s.
    // With one row it stays 0; with none the start stays an invalid QDateTime.
    if (m_result.rows > 0) {
        rec.start = QDateTime::fromMSecsSinceEpoch(firstMs, Qt::UTC);
        if (m_result.rows > 1)
            rec.interval = static_cast<double>(lastMs - firstMs) / 1000.0 / double(m_result.rows - 1);
    }
    return done();
}

} // namespace

RecordingResult streamRecording(QIODevice& device, const RowSink& onRow, const StreamOptions& options)
{
    LineSource source(device, options.progress);
    Lines lines(source);
    RecordingResult r = Parser(lines, onRow, options).run();
    // LineSource reports a failed read as the end of the lines, so the parser may have returned
    // success or a header error; that result is replaced, keeping its row count.
    if (!source.error().isEmpty()) {
        // A read that failed, not the file's content, ended the parse.
        r.recording.reset();
        r.line = 0;
        r.error = source.error();
    }
    return r;
}

namespace {

/// Reads `device` whole into a RecordedFile.
RecordingResult collect(QIODevice& device, const QString& column, const ReadProgress& progress)
{
    // The sink appends to two parallel vectors, which move into the recording only on success; on
    // failure the collected rows are dropped.
    std::vector<int64_t> times;
    std::vector<double> values;
    StreamOptions options;
    options.column = column;
    options.progress = progress;
    RecordingResult r = streamRecording(
        device,
        [&](int64_t t, double v) {
            times.push_back(t);
            values.push_back(v);
        },
        options);
    if (r.recording) {
        r.recording->timesMs = std::move(times);
        r.recording->values = std::move(values);
    }
    return r;
}

} // namespace

RecordingResult parseRecording(const QByteArray& bytes, const QString& column)
{
    // The QBuffer lets the caller's bytes be read as a device; no progress is reported.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return collect(buffer, column, {});
}

RecordingResult readRecording(const QString& path, const QString& column, const ReadProgress& progress)
{
    QFile f(path);
    // With Unbuffered, reads go to the file without QIODevice's own buffer, since LineSource
    // buffers the blocks itself.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        RecordingResult r;
        r.error = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return r;
    }
    RecordingResult r = collect(f, column, progress);
    if (!r.recording && r.line == 0)
        r.error = QStringLiteral("%1: %2").arg(path, r.error);
    return r;
}

} // namespace kvox::recorder
