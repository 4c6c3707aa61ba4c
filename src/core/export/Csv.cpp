/*
 * Turns text and numbers into CSV fields and records, and a table into one UTF-8 document. toCsv
 * writes the header record and then each row through csvRecord, which joins fields escaped by
 * csvField. csvField quotes a field that holds a comma, a quote, CR or LF, and also one that
 * looksLikeFormula flags; isNumber lets signed numbers such as "-12" through unchanged.
 */
#include "export/Csv.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace kvox::dataexport {

namespace {

/// A decimal number as the numeric fields hold it: "12", "-0.5", "+3", "1e-07".
bool isNumber(const QString& text)
{
    // Needs at least one digit, so "-0.5", ".5" and "1e-07" match, but "-", "+e5" and "=1" do not.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    return number.match(text).hasMatch();
}

/// A text that a spreadsheet would run as a formula.
bool looksLikeFormula(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    const bool trigger =
        first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r';
    // "-12" starts with a trigger but is a number, so it stays as it is; "-x" and "=A1" are
    // treated as formulas.
    return trigger && !isNumber(text);
}

} // namespace

QString csvField(const QString& text)
{
    const bool formula = looksLikeFormula(text);
    const bool quote = formula || text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!quote)
        return text;
    // The apostrophe goes in before the quotes are doubled, so "=A1" is written as "'=A1" inside
    // quotes.
    QString quoted = formula ? QLatin1Char('\'') + text : text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvRecord(const QStringList& fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += csvField(fields[i]);
    }
    // An empty field list still gives a record of just CR LF.
    line += QLatin1String("\r\n");
    return line;
}

QString csvNumber(double value)
{
    // NaN and infinities give an empty field.
    if (!std::isfinite(value))
        return {};
    // QString::number never uses the locale: always '.' and no group separators.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qlonglong>(value));
    // This branch takes values that are not whole, or whose size is 1e15 or more; the bound keeps
    // the cast above within qlonglong. 'f' with shortest precision gives fixed notation, never an
    // exponent.
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QByteArray toCsv(const Table& table)
{
    QString text = csvRecord(table.columns);
    for (const QStringList& row : table.rows)
        text += csvRecord(row);
    return text.toUtf8();
}

} // namespace kvox::dataexport
