/*
 * Turns raw firmware bytes into text: the stored reply up to its first zero byte read as Latin-1,
 * and an identification text cut token by token from a raw firmware string.
 */
#include "link/SensorData.h"

#include <algorithm>

namespace kvox::link {

QString SensorData::firmwareInfoText() const
{
    const auto end = std::find(FirmwareInfo.begin(), FirmwareInfo.end(), uint8_t{0});
    return QString::fromLatin1(reinterpret_cast<const char*>(FirmwareInfo.data()),
                               static_cast<qsizetype>(end - FirmwareInfo.begin()));
}

QString composeFirmwareIdText(const QString& raw)
{
    qsizetype pos = 0;
    // Skips leading delimiters of the token's kind, then takes the text up to the next one.
    auto token = [&](QChar delimiter) {
        while (pos < raw.size() && raw[pos] == delimiter)
            ++pos;
        const qsizetype start = pos;
        const qsizetype end = raw.indexOf(delimiter, pos);
        if (end < 0) {
            pos = raw.size();
            return raw.mid(start);
        }
        pos = end + 1;
        return raw.mid(start, end - start);
    };
    const QString t1 = token(u'.');
    const QString t2 = token(u'.');
    // The third token is skipped; a missing delimiter yields the rest of the text and empty later
    // tokens, so "V4" gives "V4.   ".
    token(u' ');
    const QString t4 = token(u' ');
    return t1 + QLatin1Char('.') + t2 + QStringLiteral("   ") + t4;
}

} // namespace kvox::link
