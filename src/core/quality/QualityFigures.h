#pragma once
// The figures of a quality window under the names every output uses (command line, the
// QUALITY page's table, the report): n, mean, min, max, stddev, sigma_within, cp, cpk,
// pp, ppk, below_lsl, above_usl, rule_1 .. rule_4 (counts of violations). A figure that
// cannot be formed is absent.

#include "export/Csv.h"
#include "quality/QualityStatistics.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kvox::quality {

struct Figure {
    std::string_view key;
    std::optional<double> value;
    bool count = false; ///< a whole count (n, below_lsl, above_usl, rule_N)
};

/// The figures of `q` in the order above.
std::vector<Figure> figures(const QualityStatistics& q);
/// The same figures from their parts (a whole series, SeriesStatistics.h).
std::vector<Figure> figures(const Summary& s, const Capability& c, const std::array<std::size_t, 4>& rules);

/// The limits in force, then the figures, then `refused` (values that were not numbers):
/// lsl, usl, ucl, cl, lcl, n, mean, ..., rule_4, refused: the QUALITY page's table.
std::vector<Figure> pageFigures(const QualityStatistics& q);

/// One line on capability: "Cpk 1.07", "Cpk -" without one, or, while a rule violation is
/// in the window, "Not in statistical control (3 violations): Cpk 28.98 not meaningful".
QString capabilityText(const QualityStatistics& q);
/// The state of control for the report: "in statistical control (no rule violated)" or
/// "not in statistical control (3 violations): Cp, Cpk, Pp and Ppk are not meaningful".
QString controlStateText(const QualityStatistics& q);

/// The figures as a table for a CSV file: one column per figure under its name, one row of
/// values; an absent figure is an empty field, numbers as dataexport::csvNumber writes them.
dataexport::Table figuresTable(const QualityStatistics& q);

/// Feeds a whole series (a recorded file) and checks the rules over it against the limits
/// the whole series gives (phase I).
void analyseSeries(QualityStatistics& q, const std::vector<double>& values, const std::vector<int64_t>& timesMs);

} // namespace kvox::quality
