#include "quality/QualityFigures.h"

namespace kvox::quality {

std::vector<Figure> figures(const QualityStatistics& q)
{
    return figures(q.summary(), q.capability(), q.ruleCounts());
}

std::vector<Figure> figures(const Summary& s, const Capability& c, const std::array<std::size_t, 4>& rules)
{
    auto count = [](std::size_t n) { return std::optional<double>(static_cast<double>(n)); };
    return {
        {"n", count(s.n), true},
        {"mean", s.mean},
        {"min", s.min},
        {"max", s.max},
        {"stddev", s.stddev},
        {"sigma_within", s.sigmaWithin},
        {"cp", c.cp},
        {"cpk", c.cpk},
        {"pp", c.pp},
        {"ppk", c.ppk},
        {"below_lsl", count(c.belowLsl), true},
        {"above_usl", count(c.aboveUsl), true},
        {"rule_1", count(rules[0]), true},
        {"rule_2", count(rules[1]), true},
        {"rule_3", count(rules[2]), true},
        {"rule_4", count(rules[3]), true},
    };
}

dataexport::Table figuresTable(const QualityStatistics& q)
{
    dataexport::Table table;
    QStringList row;
    for (const Figure& f : figures(q)) {
        table.columns << QString::fromLatin1(f.key.data(), static_cast<qsizetype>(f.key.size()));
        row << (f.value ? dataexport::csvNumber(*f.value) : QString());
    }
    table.rows << row;
    return table;
}

void analyseSeries(QualityStatistics& q, const std::vector<double>& values, const std::vector<int64_t>& timesMs)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        q.add(values[i], i < timesMs.size() ? timesMs[i] : 0);
    q.recheckRules();
}

} // namespace kvox::quality
