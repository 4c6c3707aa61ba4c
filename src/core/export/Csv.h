#pragma once
// Comma-separated values as RFC 4180 describes them, for files and the command-line tool.
//
// Contract:
// - A record is a list of fields joined by ',' and ended by CR LF. A field that holds a
//   comma, a double quote, CR or LF is enclosed in double quotes, its quotes doubled;
//   every other field is written as it is (so an empty field stays empty).
// - A text field that a spreadsheet would run as a formula (it begins with '=', '+', '-',
//   '@', TAB or CR and is not a number) gets an apostrophe in front and is quoted:
//   "=1+2" is written as "'=1+2" in quotes. Numbers such as "-12" or "+0.5" stay as they are.
// - Text is UTF-8 without a byte-order mark.
// - Numbers are written with a decimal point and no group separators whatever the
//   process locale or QLocale default is: `csvNumber` uses Qt's locale-free conversions.
//   Whole numbers have no decimals; other values the shortest text that reads back to the
//   same double. Not-a-number and infinities give an empty field.
// - Pure functions; no I/O.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kvox::dataexport {

/// One field, quoted when it must be.
QString csvField(const QString& text);
/// One record: the fields joined by ',' and the CR LF line end.
QString csvRecord(const QStringList& fields);
/// A number as a field: "3662", "-12", "0.0325520833333333", never "0,03".
QString csvNumber(double value);

/// A table of text cells under a header, all rows as wide as the header.
struct Table {
    QStringList columns;
    QList<QStringList> rows;
};

/// The header and the rows as one UTF-8 document.
QByteArray toCsv(const Table& table);

} // namespace kvox::dataexport
