// Graph widget: data-to-pixel mapping, tick grid, strip-chart history, automatic and manual
// axes, cursors, that saving renders the widget, and that the strip chart's traces come out
// pixel for pixel as the 1-pixel pen draws them.

#include "gui/widgets/PlotWidget.h"
#include "gui/widgets/PlotData.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using kvox::gui::AxisRange;
using kvox::gui::niceTicks;
using kvox::gui::normalisedRange;
using kvox::gui::PlotMapping;
using kvox::gui::PlotWidget;
using kvox::gui::StripChartBuffer;
using Axis = PlotWidget::Axis;

namespace {

TEST(PlotMapping, CornersCentreAndInverse)
{
    struct Case {
        QRectF area;
        AxisRange x, y;
    } const cases[] = {
        {QRectF(10, 20, 200, 100), {0, 100}, {-1, 1}},
        {QRectF(0, 0, 640, 48), {1, 6144}, {0, 1}},
        {QRectF(35.5, 4, 300.25, 180), {-2.5, 7.5}, {1, 255}},
    };
    for (const Case& c : cases) {
        const PlotMapping m(c.area, c.x, c.y);
        // The smallest values sit at the bottom left, the largest at the top right.
        EXPECT_DOUBLE_EQ(m.toPixelX(c.x.min), c.area.left());
        EXPECT_DOUBLE_EQ(m.toPixelX(c.x.max), c.area.right());
        EXPECT_DOUBLE_EQ(m.toPixelY(c.y.min), c.area.bottom());
        EXPECT_DOUBLE_EQ(m.toPixelY(c.y.max), c.area.top());
        const QPointF centre = m.toPixel((c.x.min + c.x.max) / 2, (c.y.min + c.y.max) / 2);
        EXPECT_NEAR(centre.x(), c.area.center().x(), 1e-9);
        EXPECT_NEAR(centre.y(), c.area.center().y(), 1e-9);
        for (double f : {0.0, 0.3, 1.0, 1.7}) {
            const double x = c.x.min + f * c.x.span();
            const double y = c.y.min + (1 - f) * c.y.span();
            const QPointF back = m.toData(m.toPixel(x, y));
            EXPECT_NEAR(back.x(), x, 1e-9 * std::max(1.0, std::abs(x)));
            EXPECT_NEAR(back.y(), y, 1e-9 * std::max(1.0, std::abs(y)));
        }
    }
}

TEST(PlotMapping, ReversedAndEmptyRangesAreUsable)
{
    const AxisRange reversed = normalisedRange({10, 2});
    EXPECT_EQ(reversed, (AxisRange{2, 10}));
    for (AxisRange empty : {AxisRange{5, 5}, AxisRange{0, 0}, AxisRange{std::nan(""), std::nan("")}}) {
        const AxisRange r = normalisedRange(empty);
        EXPECT_GT(r.span(), 0.0);
        EXPECT_TRUE(std::isfinite(r.min) && std::isfinite(r.max));
        const PlotMapping m(QRectF(0, 0, 100, 100), empty, empty);
        EXPECT_TRUE(std::isfinite(m.toPixelX(empty.min == empty.min ? empty.min : 0.0)));
    }
}

TEST(NiceTicks, StepsOnTheOneTwoFiveGridInsideTheRange)
{
    const struct {
        AxisRange range;
        int maxTicks;
    } cases[] = {{{0, 6144}, 6}, {{1, 255}, 5}, {{0, 1}, 4}, {{-3.7, 12.2}, 8}, {{0.001, 0.0042}, 3}, {{0, 100}, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range.min << ".." << c.range.max);
        double ticks[32];
        double step = 0;
        const int n = niceTicks(c.range, c.maxTicks, ticks, 32, &step);
        ASSERT_GE(n, 1);
        EXPECT_LE(n, c.maxTicks + 1);
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9)
            << step;
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(ticks[i], c.range.min - step * 1e-6);
            EXPECT_LE(ticks[i], c.range.max + step * 1e-6);
            if (i > 0) {
                EXPECT_NEAR(ticks[i] - ticks[i - 1], step, step * 1e-6);
            }
        }
        EXPECT_LT(ticks[0] - step, c.range.min);     // no tick missing at the start
        EXPECT_GT(ticks[n - 1] + step, c.range.max); // nor at the end
    }
}

TEST(StripChartBuffer, KeepsTheNewestPointsInOrder)
{
    const int traces = 3;
    const int screen = 4;
    StripChartBuffer b;
    b.configure(traces, screen);
    auto valueOf = [](int point, int trace) { return 100.0 * point + trace; };

    for (const int total : {1, 3, 4, 5, 11}) { // fewer points than a screen, exactly one, more
        SCOPED_TRACE(total);
        b.clear();
        std::vector<double> values;
        for (int p = 0; p < total; ++p)
            for (int t = 0; t < traces; ++t)
                values.push_back(valueOf(p, t));
        b.append(values.data(), static_cast<int>(values.size()));
        const int held = std::min(total, screen);
        ASSERT_EQ(b.pointCount(), held);
        for (int k = 0; k < held; ++k)
            for (int t = 0; t < traces; ++t)
                EXPECT_EQ(b.value(t, k), valueOf(total - held + k, t)) << "point " << k << " trace " << t;
    }
}

TEST(StripChartBuffer, PartialPointWaitsForItsLastTrace)
{
    StripChartBuffer b;
    b.configure(2, 3);
    const double first[] = {1.0, 2.0, 3.0};
    b.append(first, 3); // one complete point and half of the next
    EXPECT_EQ(b.pointCount(), 1);
    const double rest[] = {4.0};
    b.append(rest, 1);
    ASSERT_EQ(b.pointCount(), 2);
    EXPECT_EQ(b.value(0, 1), 3.0);
    EXPECT_EQ(b.value(1, 1), 4.0);
    EXPECT_EQ(b.valueRange(), (AxisRange{1.0, 4.0}));
}

class PlotWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        plot.resize(400, 220);
    }
    PlotWidget plot;
};

TEST_F(PlotWidgetTest, AutomaticAxesFitAllPlotsAndRectangles)
{
    const double x[] = {2, 4, 6, 8};
    const double y[] = {-3, 5, 1, 7};
    EXPECT_EQ(plot.plotXY(x, y, 4, Qt::red), 1);
    EXPECT_EQ(plot.plotRectangle(-1, 0.5, 3, 9, Qt::green, Qt::green), 2);
    EXPECT_EQ(plot.axisRange(Axis::X), (AxisRange{-1, 8}));
    EXPECT_EQ(plot.axisRange(Axis::Y), (AxisRange{-3, 9}));

    const quint16 y16[] = {100, 300, 200, 65535};
    plot.plotXY(x, y16, 4, Qt::blue, PlotWidget::PlotStyle::Points);
    EXPECT_EQ(plot.axisRange(Axis::Y).max, 65535.0);

    plot.setAxisManual(Axis::Y, 0, 255);
    EXPECT_EQ(plot.axisRange(Axis::Y), (AxisRange{0, 255}));
    EXPECT_FALSE(plot.isAxisAutomatic(Axis::Y));

    plot.deleteAllPlots();
    EXPECT_EQ(plot.plotCount(), 0);
    EXPECT_EQ(plot.axisRange(Axis::X), (AxisRange{0, 1})); // nothing to fit
    EXPECT_EQ(plot.plotXY(x, y, 4, Qt::red), 1);           // handles start again
}

TEST_F(PlotWidgetTest, MappingCoversThePlotAreaInsideTheWidget)
{
    plot.setAxisManual(Axis::X, 1, 6144);
    plot.setAxisManual(Axis::Y, 0, 1);
    plot.setAxisCaption(Axis::X, QStringLiteral("Linear-image-sensor [pixel]"));
    const PlotMapping m = plot.mapping();
    EXPECT_TRUE(QRectF(plot.rect()).contains(m.area()));
    EXPECT_GT(m.area().width(), plot.width() / 2);
    EXPECT_EQ(m.toPixel(1, 0), m.area().bottomLeft());
    EXPECT_EQ(m.toPixel(6144, 1), m.area().topRight());

    plot.resize(800, 300);
    EXPECT_GT(plot.mapping().area().width(), m.area().width()); // follows the size
}

TEST_F(PlotWidgetTest, StripChartAppendsAndScrolls)
{
    plot.setStripChart(6, 101);
    EXPECT_EQ(plot.axisRange(Axis::X), (AxisRange{0, 100}));
    std::vector<double> roll(600);
    for (int i = 0; i < 600; ++i)
        roll[static_cast<std::size_t>(i)] = i; // 100 points of six traces
    plot.plotStripChart(roll.data(), 600);
    EXPECT_EQ(plot.stripChart().pointCount(), 100);
    for (double& v : roll)
        v += 1000;
    plot.plotStripChart(roll.data(), 600);
    const auto& s = plot.stripChart();
    ASSERT_EQ(s.pointCount(), 101);  // a full screen
    EXPECT_EQ(s.value(0, 0), 594.0); // the last point of the first call is the oldest shown
    EXPECT_EQ(s.value(5, 100), 1599.0);
    plot.setStripChart(6, 101); // same shape: history kept
    EXPECT_EQ(plot.stripChart().pointCount(), 101);
    plot.setStripChart(6, 50); // new shape: history dropped
    EXPECT_EQ(plot.stripChart().pointCount(), 0);
    plot.clearStripChartMode();
    plot.plotStripChart(roll.data(), 600); // ignored outside strip mode
    EXPECT_EQ(plot.stripChart().pointCount(), 0);
}

TEST_F(PlotWidgetTest, CursorsAreNumberedAndOutliveDeleteAllPlots)
{
    plot.setGraphCursor(2, 512.0, 0.5);
    plot.setGraphCursor(0, 1.0, 1.0); // out of range: ignored
    plot.setGraphCursor(PlotWidget::kMaxCursors + 1, 1.0, 1.0);
    EXPECT_EQ(plot.graphCursor(2), QPointF(512.0, 0.5));
    EXPECT_EQ(plot.graphCursor(1), QPointF());
    plot.deleteAllPlots();
    EXPECT_EQ(plot.graphCursor(2), QPointF(512.0, 0.5));
}

TEST_F(PlotWidgetTest, SavePngRendersTheWidget)
{
    plot.setAxisManual(Axis::X, 0, 10);
    plot.setAxisManual(Axis::Y, 0, 10);
    plot.plotRectangle(0, 0, 10, 10, QColor(0xFF, 0, 0), QColor(0xFF, 0, 0));
    const double nasty[] = {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity()};
    plot.plotXY(nasty, nasty, 4, Qt::black); // must not break the drawing

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plot.png"));
    ASSERT_TRUE(plot.savePng(path));
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    const qreal dpr = plot.devicePixelRatioF();
    EXPECT_EQ(image.size(), (QSizeF(plot.size()) * dpr).toSize());
    const QPointF centre = plot.mapping().area().center() * dpr;
    EXPECT_EQ(image.pixelColor(centre.toPoint()), QColor(0xFF, 0, 0)); // the rectangle was drawn

    EXPECT_FALSE(plot.savePng(dir.filePath(QStringLiteral("missing-dir/plot.png"))));
}

TEST_F(PlotWidgetTest, ManualRefreshStillPaintsCurrentData)
{
    plot.setAutoRefresh(false);
    plot.setAxisManual(Axis::X, 0, 10);
    plot.setAxisManual(Axis::Y, 0, 10);
    plot.plotRectangle(0, 0, 10, 10, QColor(0, 0x80, 0), QColor(0, 0x80, 0));
    plot.refresh();
    const QImage image = plot.toImage();
    const QPointF centre = plot.mapping().area().center() * plot.devicePixelRatioF();
    EXPECT_EQ(image.pixelColor(centre.toPoint()), QColor(0, 0x80, 0));
}

// The strip chart takes shortcuts for flat traces (filled as one span) and for traces that
// a later, equal trace paints over (skipped). The picture must stay exactly what drawing
// every trace with the pen gives: the widget with the traces is compared with the same
// widget without them, over which the test draws the traces with the pen itself.
TEST_F(PlotWidgetTest, StripChartTracesLookAsDrawnWithThePen)
{
    struct Case {
        const char* name;
        QSize size;
        AxisRange y;
        double (*value)(int trace, int point);
    };
    const Case cases[] = {
        {"flat traces on fractional rows", {400, 220}, {0, 6144}, [](int t, int) { return 1000.0 + 777.7 * t; }},
        {"flat and varying, repeated traces",
         {517, 163},
         {2990, 3010},
         [](int t, int p) { return t < 3 ? 3000.0 + 4.3 * t : 3000.0 + (p % 7) - (p % 5); }},
        {"repeated trace under a different one",
         {300, 150},
         {-5, 5},
         [](int t, int p) { return t == 4 ? std::sin(p / 3.0) : (t == 5 ? std::sin(p / 3.0) : 0.25 * t - 2); }},
        {"narrow chart, steps under a pixel", {90, 120}, {0, 10}, [](int t, int) { return 1.0 + t; }},
        {"flat trace off the chart", {400, 220}, {0, 10}, [](int t, int) { return t == 0 ? 50.0 : 5.0 + t / 3.0; }},
    };
    const QColor colours[] = {
        Qt::red, Qt::blue, Qt::darkGreen, Qt::black, QColor(0xFF, 0x80, 0x00), QColor(0x80, 0x00, 0x80)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto makePlot = [&](PlotWidget& w) {
            w.resize(c.size);
            w.setStripChart(6, 101);
            w.setAxisManual(Axis::Y, c.y.min, c.y.max);
            for (int t = 0; t < 6; ++t)
                w.setTraceColour(t, colours[t]);
        };
        PlotWidget withTraces;
        makePlot(withTraces);
        std::vector<double> values;
        for (int p = 0; p < 100; ++p)
            for (int t = 0; t < 6; ++t)
                values.push_back(c.value(t, p));
        withTraces.plotStripChart(values.data(), static_cast<int>(values.size()));
        PlotWidget empty;
        makePlot(empty);

        QImage actual(c.size, QImage::Format_ARGB32_Premultiplied);
        withTraces.render(&actual);
        QImage expected(c.size, QImage::Format_ARGB32_Premultiplied);
        empty.render(&expected);
        {
            const PlotMapping map = empty.mapping();
            QPainter painter(&expected);
            painter.setClipRect(map.area().adjusted(0, 0, 1, 1));
            for (int t = 0; t < 6; ++t) {
                std::vector<QPointF> line;
                for (int p = 0; p < 100; ++p)
                    line.push_back(map.toPixel(p, c.value(t, p)));
                painter.setPen(QPen(colours[t], 1));
                painter.drawPolyline(line.data(), static_cast<int>(line.size()));
            }
        }
        EXPECT_TRUE(actual == expected);
    }
}

// The same for a flat line among x-y plots (the video graph's threshold, for instance).
TEST_F(PlotWidgetTest, FlatLinePlotLooksAsDrawnWithThePen)
{
    std::vector<double> x;
    std::vector<double> flat;
    for (int i = 0; i < 256; ++i) {
        x.push_back(24.0 * i);
        flat.push_back(102.0);
    }
    PlotWidget withLine;
    PlotWidget empty;
    for (PlotWidget* w : {&withLine, &empty}) {
        w->resize(611, 187);
        w->setAxisManual(Axis::X, 0, 6144);
        w->setAxisManual(Axis::Y, 0, 255);
    }
    withLine.plotXY(x.data(), flat.data(), 256, QColor(0x00, 0x80, 0x00));
    QImage actual(withLine.size(), QImage::Format_ARGB32_Premultiplied);
    withLine.render(&actual);
    QImage expected(empty.size(), QImage::Format_ARGB32_Premultiplied);
    empty.render(&expected);
    {
        const PlotMapping map = empty.mapping();
        QPainter painter(&expected);
        painter.setClipRect(map.area().adjusted(0, 0, 1, 1));
        std::vector<QPointF> line;
        for (std::size_t i = 0; i < x.size(); ++i)
            line.push_back(map.toPixel(x[i], flat[i]));
        painter.setPen(QPen(QColor(0x00, 0x80, 0x00), 1));
        painter.drawPolyline(line.data(), static_cast<int>(line.size()));
    }
    EXPECT_TRUE(actual == expected);
}

} // namespace
