#include "export/Csv.h"

#include <QLocale>
#include <cmath>

namespace kvox::dataexport {

QString csvField(const QString& text)
{
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!quote)
        return text;
    QString quoted = text;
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
    line += QLatin1String("\r\n");
    return line;
}

QString csvNumber(double value)
{
    if (!std::isfinite(value))
        return {};
    // QString::number never uses the locale: always '.' and no group separators.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qlonglong>(value));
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
