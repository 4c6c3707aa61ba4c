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

std::vector<Figure> pageFigures(const QualityStatistics& q)
{
    const auto l = q.limits();
    auto limit = [&l](double ControlLimits::*field) { return l ? std::optional<double>((*l).*field) : std::nullopt; };
    std::vector<Figure> out = {
        {"lsl", q.specLimits().lsl},          {"usl", q.specLimits().usl},
        {"ucl", limit(&ControlLimits::upper)}, {"cl", limit(&ControlLimits::centre)},
        {"lcl", limit(&ControlLimits::lower)},
    };
    for (const Figure& f : figures(q))
        out.push_back(f);
    out.push_back({"refused", static_cast<double>(q.refused()), true});
    return out;
}

QString capabilityText(const QualityStatistics& q)
{
    const auto cpk = q.capability().cpk;
    const QString value = cpk ? QString::number(*cpk, 'f', 2) : QStringLiteral("-");
    if (q.inStatisticalControl())
        return QStringLiteral("Cpk %1").arg(value);
    return QStringLiteral("Not in statistical control (%1 violations): Cpk %2 not meaningful")
        .arg(q.violations().size())
        .arg(value);
}

QString controlStateText(const QualityStatistics& q)
{
    if (q.inStatisticalControl())
        return QStringLiteral("in statistical control (no rule violated)");
    return QStringLiteral("not in statistical control (%1 violations): Cp, Cpk, Pp and Ppk are not meaningful")
        .arg(q.violations().size());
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
