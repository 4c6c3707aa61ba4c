// The QUALITY page's charts and figure table drawn from the statistics: the control chart
// (values or subgroup means with CL, UCL, LCL, LSL, USL and the points that break a rule),
// the range chart, the histogram with its normal curve and the limits, and the figures with
// Cpk graded by colour. The controller (QualityController.cpp) decides when.

#include "QualityController.h"

#include "QualityPage.h"
#include "quality/Histogram.h"
#include "quality/QualityFigures.h"

#include <algorithm>
#include <vector>

namespace kvox::gui {

namespace {

const QColor kValueColour(0x00, 0x00, 0x80);
const QColor kCentreColour(0x00, 0x80, 0x00);
const QColor kControlColour(0xFF, 0x80, 0x00);
const QColor kSpecColour(0xFF, 0x00, 0x00);
const QColor kViolationColour(0xFF, 0x00, 0x00);
const QColor kNotInControlColour(0xC0, 0xC0, 0xC0);

/// A horizontal line from x1 to x2 at y, labelled at its right end.
void horizontal(PlotWidget* chart, double x1, double x2, double y, const QColor& colour, const QString& label)
{
    const double xs[2] = {x1, x2};
    const double ys[2] = {y, y};
    chart->plotXY(xs, ys, 2, colour);
    chart->plotLabel(x2, y, label, colour);
}

QString figureText(const quality::Figure& f)
{
    if (!f.value)
        return QStringLiteral("-");
    if (f.count)
        return QString::number(static_cast<qlonglong>(*f.value));
    return QString::number(*f.value, 'g', 6);
}

} // namespace

void QualityController::drawCharts()
{
    auto& ui = m_page->ui();
    PlotWidget* value = ui.valueChart;
    PlotWidget* range = ui.rangeChart;
    PlotWidget* hist = ui.histogramChart;
    value->deleteAllPlots();
    range->deleteAllPlots();
    hist->deleteAllPlots();

    const std::vector<quality::ChartPoint> points = m_stats.chartPoints();
    if (!points.empty()) {
        std::vector<double> x, y, rx, ry;
        x.reserve(points.size());
        y.reserve(points.size());
        for (const auto& p : points) {
            x.push_back(double(p.index + 1));
            y.push_back(p.value);
            if (p.range) {
                rx.push_back(double(p.index + 1));
                ry.push_back(*p.range);
            }
        }
        const double x1 = x.front(), x2 = std::max(x.back(), x.front() + 1);
        value->plotXY(x.data(), y.data(), int(x.size()), kValueColour);
        if (!rx.empty())
            range->plotXY(rx.data(), ry.data(), int(rx.size()), kValueColour);
        const QString cl = QStringLiteral("CL"), ucl = QStringLiteral("UCL"), lcl = QStringLiteral("LCL");
        if (const auto l = m_stats.limits()) {
            horizontal(value, x1, x2, l->centre, kCentreColour, cl);
            horizontal(value, x1, x2, l->upper, kControlColour, ucl);
            horizontal(value, x1, x2, l->lower, kControlColour, lcl);
            horizontal(range, x1, x2, l->rangeCentre, kCentreColour, cl);
            horizontal(range, x1, x2, l->rangeUpper, kControlColour, ucl);
            horizontal(range, x1, x2, l->rangeLower, kControlColour, lcl);
        }
        const auto& limits = m_stats.specLimits();
        if (limits.lsl)
            horizontal(value, x1, x2, *limits.lsl, kSpecColour, QStringLiteral("LSL"));
        if (limits.usl)
            horizontal(value, x1, x2, *limits.usl, kSpecColour, QStringLiteral("USL"));
        std::vector<double> vx, vy;
        for (const auto& v : m_stats.violations()) {
            vx.push_back(double(v.index + 1));
            vy.push_back(v.value);
        }
        if (!vx.empty())
            value->plotXY(vx.data(), vy.data(), int(vx.size()), kViolationColour, PlotWidget::PlotStyle::Points);
    }

    const quality::Summary s = m_stats.summary();
    const quality::Histogram h = quality::histogram(m_stats.values(), s, m_stats.specLimits());
    for (std::size_t i = 0; i < h.counts.size(); ++i)
        if (h.counts[i] > 0) {
            const double left = h.lower + h.width * double(i);
            hist->plotRectangle(left, 0, left + h.width, double(h.counts[i]), kValueColour, QColor(0xA0, 0xA0, 0xE0));
        }
    if (!h.curveX.empty())
        hist->plotXY(h.curveX.data(), h.curveY.data(), int(h.curveX.size()), kCentreColour);
    if (!h.counts.empty()) {
        const double top = std::max<double>(1.0, double(*std::max_element(h.counts.begin(), h.counts.end())));
        const std::pair<std::optional<double>, QString> shownLimits[] = {
            {m_stats.specLimits().lsl, QStringLiteral("LSL")}, {m_stats.specLimits().usl, QStringLiteral("USL")}};
        for (const auto& [limit, name] : shownLimits)
            if (limit) {
                const double xs[2] = {*limit, *limit};
                const double ys[2] = {0, top};
                hist->plotXY(xs, ys, 2, kSpecColour);
                hist->plotLabel(*limit, top, name, kSpecColour);
            }
    }
}

void QualityController::fillTable()
{
    auto& ui = m_page->ui();
    const std::vector<quality::Figure> figures = quality::pageFigures(m_stats);
    QTableWidget* table = ui.figuresTable;
    table->setRowCount(int(figures.size()));
    std::optional<double> cpk;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const auto& f = figures[i];
        const int row = int(i);
        auto* name = table->item(row, 0);
        if (!name) {
            table->setItem(row, 0, name = new QTableWidgetItem);
            table->setItem(row, 1, new QTableWidgetItem);
        }
        name->setText(QString::fromLatin1(f.key.data(), qsizetype(f.key.size())));
        table->item(row, 1)->setText(figureText(f));
        if (f.key == "cpk")
            cpk = f.value;
    }
    const bool inControl = m_stats.inStatisticalControl();
    QColor colour;
    switch (quality::gradeCpk(cpk, inControl)) {
    case quality::CpkGrade::Green:
        colour = QColor(0x00, 0xC0, 0x00);
        break;
    case quality::CpkGrade::Amber:
        colour = QColor(0xFF, 0xBF, 0x00);
        break;
    case quality::CpkGrade::Red:
        colour = QColor(0xFF, 0x00, 0x00);
        break;
    case quality::CpkGrade::NotInControl:
        colour = kNotInControlColour;
        break;
    case quality::CpkGrade::None:
        colour = m_page->palette().color(QPalette::Window);
        break;
    }
    QPalette p = ui.cpkText->palette();
    p.setColor(QPalette::Window, colour);
    ui.cpkText->setPalette(p);
    ui.cpkText->setText(quality::capabilityText(m_stats));
}

} // namespace kvox::gui
