#pragma once
// Output formats of `kvoxdx-cli` (--format text|csv|jsonl) and the writer every command
// prints its results through, so that all commands speak the same three formats.
//
//   text   the tool's own plain form: tables as tab-separated lines (a header line when
//          the command has one), single records as name=value lines or bare values.
//   csv    RFC 4180: a header row of the column names, then one row per record; fields
//          quoted where needed, CR LF line ends, UTF-8, decimal point whatever the locale.
//   jsonl  one JSON object per record or table row, one per line, keys the column names
//          in column order; numbers bare, texts as JSON strings.
// csv and jsonl carry data only: no banner, no status text (diagnostics go to stderr).
//
// Texts received from a sensor are passed through `printable` in text and csv, so that
// a sensor cannot drive the user's terminal; the JSON writer escapes every control
// character (below 0x20 and 0x7F … 0x9F) itself.
//
// Use: a table command calls beginTable once and addRow per record; a single-record
// command calls writeRecord. On a terminal every row is flushed at once, so that a long
// `measure` shows row by row; elsewhere (a file, a pipe) the stream writes them in blocks
// and the command flushes at its end (StdStreams.h).

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kvox::cli {

enum class Format { Text, Csv, Jsonl };

/// "text", "csv" or "jsonl". False for anything else.
bool parseFormat(const QString& text, Format& format);

/// One value: a whole number, a real number, a text, or absent (std::monostate: JSON null,
/// an empty field in text and csv).
using Cell = std::variant<int64_t, double, QString, std::monostate>;
using Field = std::pair<QString, Cell>;

/// How a single record looks in text form.
enum class TextStyle {
    NameValue,  ///< "name=value" per field
    ValuesOnly, ///< the values, one per line
};

class RecordWriter {
public:
    RecordWriter(Format format, QTextStream& out);

    Format format() const { return m_format; }

    /// Starts a table. `textHeader` false leaves the header line out in text form.
    void beginTable(const QStringList& columns, bool textHeader = true);
    /// One row of the table begun last, as many cells as columns.
    void addRow(const QList<Cell>& cells);
    /// A row of whole numbers, the same text as `addRow` of int64_t cells, without a cell
    /// or a text per value (the measurement table's rows).
    void addRow(std::span<const int64_t> values);
    /// A single record (csv: header and one row; jsonl: one object).
    void writeRecord(const QList<Field>& fields, TextStyle style = TextStyle::NameValue);

    /// A JSON string literal of `text` (quotes included).
    static QString jsonString(const QString& text);

private:
    QString textCell(const Cell& cell) const;
    QString jsonValue(const Cell& cell) const;
    void jsonObject(const QStringList& names, const QList<Cell>& cells);

    Format m_format;
    QTextStream& m_out;
    bool m_flushRows;
    QStringList m_columns;
    QStringList m_jsonKeys;                  ///< per column its JSON name and the colon
    std::vector<std::string> m_jsonKeyBytes; ///< the same as bytes, for the rows of numbers
    bool m_jsonKeysAscii = true;             ///< every JSON name is ASCII (its bytes stand for it)
    std::string m_bytes;                     ///< the row being formatted (its storage is reused)
};

/// Control characters (below 0x20 and 0x7F..0x9F) escaped as \xNN.
QString printable(const QString& text);

} // namespace kvox::cli
