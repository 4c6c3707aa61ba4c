/*
 * Formats command output as text, csv or jsonl. RecordWriter holds the format and the stream.
 * beginTable stores the column names and prepares their JSON keys in advance, addRow writes one
 * row per call, and writeRecord writes a single record either as lines (text) or as a one-row
 * table. String cells are escaped with printable in text and csv, and with JSON escapes in jsonl.
 * When the stream writes to a terminal, each row is flushed at once.
 */
#include "OutputFormat.h"

#include "StdStreams.h"
#include "export/Csv.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kvox::cli {

namespace {

bool isControl(char16_t u)
{
    // Covers the C0 controls, DEL and the C1 range; for example, ESC (0x1B) is printed as \x1b.
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

QString hex(unsigned v, int width)
{
    return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0'));
}

} // namespace

// An unknown text leaves `format` unchanged and returns false.
bool parseFormat(const QString& text, Format& format)
{
    if (text == QLatin1String("text"))
        format = Format::Text;
    else if (text == QLatin1String("csv"))
        format = Format::Csv;
    else if (text == QLatin1String("jsonl"))
        format = Format::Jsonl;
    else
        return false;
    return true;
}

QString printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (isControl(c.unicode()))
            out += QStringLiteral("\\x") + hex(c.unicode(), 2);
        else
            out += c;
    }
    return out;
}

RecordWriter::RecordWriter(Format format, QTextStream& out)
    : m_format(format)
    , m_out(out)
    , m_flushRows(writesToTerminal(out))
{
}

QString RecordWriter::textCell(const Cell& cell) const
{
    if (const auto* i = std::get_if<int64_t>(&cell))
        return QString::number(*i);
    // Doubles go through csvNumber, so text and csv share one style for numbers.
    if (const auto* d = std::get_if<double>(&cell))
        return dataexport::csvNumber(*d);
    if (std::holds_alternative<std::monostate>(cell))
        return {};
    return printable(std::get<QString>(cell));
}

QString RecordWriter::jsonString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (isControl(u))
                out += QStringLiteral("\\u") + hex(u, 4);
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString RecordWriter::jsonValue(const Cell& cell) const
{
    if (const auto* i = std::get_if<int64_t>(&cell))
        return QString::number(*i);
    if (const auto* d = std::get_if<double>(&cell))
        return std::isfinite(*d) ? dataexport::csvNumber(*d) : QStringLiteral("null");
    if (std::holds_alternative<std::monostate>(cell))
        return QStringLiteral("null");
    return jsonString(std::get<QString>(cell));
}

void RecordWriter::jsonObject(const QStringList& names, const QList<Cell>& cells)
{
    QString line = QStringLiteral("{");
    // Stops at the shorter of the two lists, so extra names or cells are dropped.
    for (qsizetype i = 0; i < names.size() && i < cells.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += jsonString(names[i]) + QLatin1Char(':') + jsonValue(cells[i]);
    }
    line += QLatin1String("}\n");
    m_out << line;
}

void RecordWriter::beginTable(const QStringList& columns, bool textHeader)
{
    m_columns = columns;
    m_jsonKeys.clear();
    m_jsonKeyBytes.clear();
    m_jsonKeysAscii = true;
    for (const QString& name : columns) {
        // Each key is stored together with its colon, for example "n": with the quotes, so that
        // addRow over integers can copy it whole.
        const QString key = jsonString(name) + QLatin1Char(':');
        m_jsonKeys << key;
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(key.size()));
        for (const QChar c : key) {
            // Only when every unit is ASCII is one char per UTF-16 unit an exact byte form of the
            // key.
            m_jsonKeysAscii = m_jsonKeysAscii && c.unicode() < 0x80;
            bytes += static_cast<char>(c.unicode());
        }
        m_jsonKeyBytes.push_back(std::move(bytes));
    }
    switch (m_format) {
    case Format::Text:
        // The header line is optional in text, always written in csv, and never written in jsonl.
        if (textHeader)
            m_out << columns.join(QLatin1Char('\t')) << '\n';
        break;
    case Format::Csv:
        m_out << dataexport::csvRecord(columns);
        break;
    case Format::Jsonl:
        break;
    }
    if (m_flushRows)
        m_out.flush();
}

void RecordWriter::addRow(const QList<Cell>& cells)
{
    QStringList texts;
    switch (m_format) {
    case Format::Text:
        for (const Cell& c : cells)
            texts << textCell(c);
        m_out << texts.join(QLatin1Char('\t')) << '\n';
        break;
    case Format::Csv:
        for (const Cell& c : cells)
            texts << textCell(c);
        m_out << dataexport::csvRecord(texts);
        break;
    case Format::Jsonl:
        jsonObject(m_columns, cells);
        break;
    }
    if (m_flushRows)
        m_out.flush();
}

void RecordWriter::addRow(std::span<const int64_t> values)
{
    // The row as bytes, then into the stream at once. The column names' JSON texts are
    // ASCII-escaped, but a name may hold other characters: those rows go through QString
    // piece by piece, as the rows of cells do.
    if (m_format == Format::Jsonl && !m_jsonKeysAscii) {
        QList<Cell> cells;
        for (const int64_t v : values)
            cells << v;
        addRow(cells);
        return;
    }
    std::size_t count = values.size();
    // Room for the worst case: for 3 values in csv, 3 × 21 + 3 = 66 bytes, where
    // -9223372036854775808 plus a separator needs 21 bytes. In jsonl the keys are added to this.
    std::size_t most = count * 21 + 3; // a sign and 19 digits and a separator per value, the ends
    if (m_format == Format::Jsonl) {
        // In jsonl, only as many values are written as there are keys.
        count = std::min(count, m_jsonKeyBytes.size());
        for (std::size_t i = 0; i < count; ++i)
            most += m_jsonKeyBytes[i].size();
    }
    // The buffer only grows and is kept for later rows.
    if (m_bytes.size() < most)
        m_bytes.resize(most);
    char* const begin = m_bytes.data();
    char* const end = begin + m_bytes.size();
    char* p = begin;
    if (m_format == Format::Jsonl)
        *p++ = '{';
    const char separator = m_format == Format::Text ? '\t' : ',';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            *p++ = separator;
        if (m_format == Format::Jsonl) {
            const std::string& key = m_jsonKeyBytes[i];
            std::memcpy(p, key.data(), key.size());
            p += key.size();
        }
        // to_chars writes plain decimal digits that do not depend on the locale.
        p = std::to_chars(p, end, values[i]).ptr;
    }
    switch (m_format) {
    case Format::Text:
        *p++ = '\n';
        break;
    // CSV rows end in CR LF.
    case Format::Csv:
        *p++ = '\r';
        *p++ = '\n';
        break;
    case Format::Jsonl:
        *p++ = '}';
        *p++ = '\n';
        break;
    }
    // The bytes are ASCII at this point, so reading them as Latin-1 is exact.
    m_out << QLatin1String(begin, static_cast<qsizetype>(p - begin));
    if (m_flushRows)
        m_out.flush();
}

void RecordWriter::writeRecord(const QList<Field>& fields, TextStyle style)
{
    QStringList names;
    QList<Cell> cells;
    for (const Field& f : fields) {
        names << f.first;
        cells << f.second;
    }
    // In text format each field is a line of its own, written as name=value or, in the other
    // style, as the value alone, and the stream is flushed whatever its target.
    if (m_format == Format::Text) {
        for (const Field& f : fields)
            m_out << (style == TextStyle::NameValue ? f.first + QLatin1Char('=') : QString()) << textCell(f.second)
                  << '\n';
        m_out.flush();
        return;
    }
    // In the other formats the record is written as one header (csv only) and one row.
    beginTable(names);
    addRow(cells);
}

} // namespace kvox::cli
