/*
 * Turns a QualityStatistics window and a ReportHeader into report text, one line per entry, and
 * places charts on a page. reportLines reads the header, the time range, the subgroup size, the
 * tolerance and control limits, the figures and the violations in that order. Times are printed as
 * ISO 8601 UTC with milliseconds, and optional numbers as six significant digits or "-".
 * chartPageLayout does not depend on the statistics. It sizes each chart to the page width, then
 * shrinks all of them by one shared factor when their heights and gaps exceed the page height.
 */
#include "quality/QualityReportText.h"

#include "quality/QualityFigures.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace kvox::quality {

namespace {

QString utc(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString number(const std::optional<double>& v)
{
    // The 'g' format switches to exponent form for very large or very small values, and an absent
    // value prints as a dash.
    return v ? QString::number(*v, 'g', 6) : QStringLiteral("-");
}

} // namespace

QStringList reportLines(const ReportHeader& header, const QualityStatistics& q, std::size_t maxViolations)
{
    QStringList lines;
    lines << QStringLiteral("Quality report");
    lines << QStringLiteral("Sensor: %1, serial number %2").arg(header.sensor).arg(header.serialNumber);
    // An empty window has no first or last time, so the time range line is left out instead of
    // calling front() or back() on an empty deque.
    if (!q.times().empty())
        lines << QStringLiteral("Time range: %1 to %2").arg(utc(q.times().front()), utc(q.times().back()));
    lines << QStringLiteral("Value: %1, %2")
                 .arg(header.valueName, q.subgroupSize() > 1 ? QStringLiteral("subgroups of %1").arg(q.subgroupSize())
                                                             : QStringLiteral("individuals"));
    lines << QStringLiteral("Tolerance limits: LSL %1, USL %2")
                 .arg(number(q.specLimits().lsl), number(q.specLimits().usl));
    // This line appears only when limits exist, either frozen or computable because sigma within
    // is known.
    if (const auto l = q.limits())
        lines << QStringLiteral("Control limits%1: LCL %2, CL %3, UCL %4")
                     .arg(q.limitsFrozen() ? QStringLiteral(" (frozen)") : QString(), number(l->lower),
                          number(l->centre), number(l->upper));
    lines << QStringLiteral("Process: %1").arg(controlStateText(q));
    for (const Figure& f : figures(q)) {
        const QString key = QString::fromLatin1(f.key.data(), static_cast<qsizetype>(f.key.size()));
        // A count is printed through qlonglong so that it keeps every digit. For example, 1234567
        // prints as "1234567", where number() would give "1.23457e+06".
        lines << QStringLiteral("%1: %2").arg(key, f.count && f.value ? QString::number(qlonglong(*f.value))
                                                                      : number(f.value));
    }
    const auto& v = q.violations();
    lines << QStringLiteral("Violations: %1").arg(v.size());
    std::size_t shown = 0;
    for (const Violation& e : v) {
        // The post-increment compares the count before this entry. With 45 violations and a
        // maximum of 40, entries 1 to 40 are listed, the 41st writes "... and 5 more", and the
        // loop stops. With exactly 40 violations the loop ends without that line.
        if (shown++ == maxViolations) {
            lines << QStringLiteral("... and %1 more").arg(v.size() - maxViolations);
            break;
        }
        lines << QStringLiteral("  rule %1 at sample %2, %3, value %4")
                     .arg(e.rule)
                     .arg(e.index + 1)
                     .arg(utc(e.timeMs), QString::number(e.value, 'g', 10));
    }
    return lines;
}

std::vector<QRect> chartPageLayout(const std::vector<QSize>& charts, QSize page, int gap)
{
    std::vector<QRect> out(charts.size());
    // A page with no area returns every rectangle empty (a default QRect).
    if (page.width() <= 0 || page.height() <= 0)
        return out;
    // Heights at the page's width, then one factor for all when they do not fit.
    double total = 0;
    int drawn = 0;
    for (const QSize& c : charts) {
        // Charts with no area are skipped here and below, so they add neither height nor a gap.
        if (c.width() <= 0 || c.height() <= 0)
            continue;
        // Each height is scaled to the page width with the aspect ratio kept. For example, a
        // 400x200 chart on an 800-wide page is 400 high.
        total += double(c.height()) * page.width() / c.width();
        ++drawn;
    }
    if (drawn == 0)
        return out;
    // Gaps fall only between the charts that are drawn. When the gaps alone exceed the page, room
    // is negative and the max below clamps the factor to 0.
    const double room = page.height() - double(gap) * (drawn - 1);
    // Page 800x600, gap 20, two 400x200 charts: total is 800 and room is 580, so the factor is
    // 0.725 and each chart becomes 580 wide and 290 high.
    const double factor = total > room ? std::max(0.0, room) / total : 1.0;
    double y = 0;
    for (std::size_t i = 0; i < charts.size(); ++i) {
        const QSize& c = charts[i];
        if (c.width() <= 0 || c.height() <= 0)
            continue;
        const double w = page.width() * factor;
        const double h = double(c.height()) * page.width() / c.width() * factor;
        // Edges rounded from the running position, so that rounding never adds up past the page.
        const int top = int(std::floor(y));
        // Continuing the example: the rectangles span 0..290 and 310..600, so the last one ends
        // exactly at the page height of 600.
        const int bottom = int(std::floor(y + h));
        out[i] = QRect(0, top, int(std::floor(w)), bottom - top);
        y += h + gap;
    }
    return out;
}

} // namespace kvox::quality
