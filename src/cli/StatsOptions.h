#pragma once
// Options of `stats` and of `measure --stats` (CliStats.h).

#include <QString>
#include <optional>

namespace kvox::cli {

struct StatsOptions {
    bool enabled = false;                         ///< measure --stats
    QString file;                                 ///< stats FILE
    QString column = QStringLiteral("M-VAL[um]"); ///< --column, a header name
    std::optional<double> lsl, usl;               ///< --lsl, --usl
    int subgroup = 1;                             ///< --subgroup, 1 or 2..10
};

} // namespace kvox::cli
