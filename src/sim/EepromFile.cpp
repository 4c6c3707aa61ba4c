#include "EepromFile.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <limits>

namespace kvox::sim {

using namespace kvox::measure;

std::optional<ParameterRecord> loadEeprom(const QString& path, const ParameterRecord& fallback, bool* exists,
                                          QString* error)
{
    QFile file(path);
    if (exists)
        *exists = file.exists();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    ParameterRecord r = fallback;
    int lineNo = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        bool known = false, ok = false;
        if (eq > 0) {
            const QString key = line.left(eq).trimmed();
            const qlonglong value = line.mid(eq + 1).trimmed().toLongLong(&ok);
            for (std::size_t i = 0; i < kParameterFields.size() && ok; ++i) {
                if (key != QLatin1String(kParameterFields[i].key.data(),
                                         static_cast<qsizetype>(kParameterFields[i].key.size())))
                    continue;
                known = true;
                const bool fits = kParameterFields[i].isSigned32 ? value >= std::numeric_limits<int32_t>::min() &&
                                                                       value <= std::numeric_limits<int32_t>::max()
                                                                 : value >= 0 && value <= 0xFFFF;
                if (!fits)
                    ok = false;
                else
                    r.setFieldValue(i, value);
            }
        }
        if (!known || !ok) {
            if (error)
                *error = QStringLiteral("%1:%2: not a parameter line: %3").arg(path).arg(lineNo).arg(line);
            return std::nullopt;
        }
    }
    return r;
}

bool saveEeprom(const QString& path, const ParameterRecord& record, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream out(&file);
    out << "# kvoxdx-sim EEPROM\n[PARAMETER]\n";
    for (std::size_t i = 0; i < kParameterFields.size(); ++i)
        out << QLatin1String(kParameterFields[i].key.data(), static_cast<qsizetype>(kParameterFields[i].key.size()))
            << '=' << record.fieldValue(i) << '\n';
    out.flush();
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace kvox::sim
