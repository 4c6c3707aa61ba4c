#pragma once
// PlotWidget: the program's one graph control, painted with QPainter. It offers what the
// measurement, video and roll displays need from a graph:
//  - x-y plots (line or points) of double (or unsigned 16-bit) y values over double x,
//  - filled rectangles (frame and fill colour), text labels at data points,
//  - numbered cursors (1, 2, …) drawn as vertical, horizontal or crossed lines,
//  - per-axis range, manual or automatic (automatic fits all plotted data), axis captions
//    and label decimals,
//  - a strip-chart mode: N interleaved traces with a fixed number of points per screen;
//    appended points scroll in from the right, the oldest drop out on the left.
// Units are the caller's data units; the widget never interprets them.
//
// Repaints are coalesced: every change only calls update() (when automatic refresh is on)
// and the drawing happens once in the next paint event. With automatic refresh off nothing
// is scheduled until refresh(). Plot storage is reused between deleteAllPlots() and the
// next plots, the frame, grid and labels are cached in a pixmap that is rebuilt only when
// size, ranges or captions change, and data lines are drawn without antialiasing, so a
// repaint of a few hundred points does not allocate.
//
// GUI thread only.

#include "gui/widgets/PlotData.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <vector>

class QPainter;

namespace kvox::gui {

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    enum class Axis { X, Y };
    enum class PlotStyle { Line, Points };
    enum class CursorStyle { Vertical, Horizontal, Cross };

    explicit PlotWidget(QWidget* parent = nullptr);

    // --- plots ----------------------------------------------------------------------------
    /// Adds an x-y plot of n points (n <= 0 adds an empty plot). Returns the plot's handle
    /// (1, 2, … in order of plotting since the last deleteAllPlots).
    int plotXY(const double* x, const double* y, int n, const QColor& colour, PlotStyle style = PlotStyle::Line);
    int plotXY(const double* x, const quint16* y, int n, const QColor& colour, PlotStyle style = PlotStyle::Line);
    /// Adds a rectangle from (x1, y1) to (x2, y2) in data units, corners in any order.
    /// An invalid (alpha 0) fill colour draws the frame only. Returns the plot's handle.
    int plotRectangle(double x1, double y1, double x2, double y2, const QColor& frame, const QColor& fill);
    /// A rectangle as plotted (data units, corners as given).
    struct Rect {
        double x1, y1, x2, y2;
        QColor frame;
        QColor fill;
    };
    int rectangleCount() const { return m_rectCount; }
    /// Rectangle `index`, 0 … rectangleCount() - 1, in plotting order.
    const Rect& rectangle(int index) const { return m_rects[static_cast<std::size_t>(index)]; }
    /// Adds a text label whose bottom-right corner is at (x, y) in data units (a label at the
    /// right end of a horizontal line sits just above it), kept inside the plot area. Labels
    /// are drawn over the plots. Returns its index (0, 1, … since the last deleteAllPlots).
    int plotLabel(double x, double y, const QString& text, const QColor& colour);
    struct Label {
        double x, y;
        QString text;
        QColor colour;
    };
    int labelCount() const { return m_labelCount; }
    /// Label `index`, 0 … labelCount() - 1, in plotting order.
    const Label& label(int index) const { return m_labels[static_cast<std::size_t>(index)]; }
    /// Removes all x-y plots, rectangles and labels (not the cursors, not the strip chart).
    void deleteAllPlots();
    int plotCount() const { return m_plotCount + m_rectCount; }

    // --- cursors --------------------------------------------------------------------------
    /// Places cursor `number` (1 … 16) at (x, y); a cursor appears on its first placement.
    void setGraphCursor(int number, double x, double y);
    /// Style and colour of cursor `number` (1 … 16); default vertical, black.
    void setCursorStyle(int number, CursorStyle style, const QColor& colour);
    void setCursorVisible(int number, bool visible);
    /// Position of cursor `number`; (0, 0) for a cursor never placed.
    QPointF graphCursor(int number) const;
    static constexpr int kMaxCursors = 16;

    // --- axes -----------------------------------------------------------------------------
    void setAxisManual(Axis axis, double min, double max);
    void setAxisAutomatic(Axis axis);
    bool isAxisAutomatic(Axis axis) const;
    /// The range the axis shows now: the manual range, or the fitted range of the data.
    /// In strip-chart mode the x axis always runs from 0 to pointsPerScreen - 1.
    AxisRange axisRange(Axis axis) const;
    void setAxisCaption(Axis axis, const QString& caption);
    QString axisCaption(Axis axis) const;
    /// Decimals of the axis labels; -1 (default) chooses them from the tick step.
    void setAxisDecimals(Axis axis, int decimals);
    /// Shows or hides the tick labels of an axis (hidden labels leave their margin to the
    /// plot area; the grid stays).
    void setAxisLabelsVisible(Axis axis, bool visible);

    // --- strip chart ----------------------------------------------------------------------
    /// Switches to strip-chart mode with `traces` interleaved traces and `pointsPerScreen`
    /// points per trace; clears the history when either number changes.
    void setStripChart(int traces, int pointsPerScreen);
    /// Leaves strip-chart mode (the history is dropped).
    void clearStripChartMode();
    bool isStripChart() const { return m_stripMode; }
    /// Colour of strip trace `trace` (0-based); default black.
    void setTraceColour(int trace, const QColor& colour);
    /// Appends `count` interleaved values (see StripChartBuffer). Ignored outside strip mode.
    void plotStripChart(const double* values, int count);
    void clearStripChart();
    const StripChartBuffer& stripChart() const { return m_strip; }

    // --- refresh and output ---------------------------------------------------------------
    /// On (default): each change schedules one coalesced repaint. Off: changes wait for
    /// refresh().
    void setAutoRefresh(bool on);
    bool autoRefresh() const { return m_autoRefresh; }
    /// Schedules a repaint (coalesced with any other pending one).
    void refresh();
    /// The mapping between data and widget pixels for the current size and ranges.
    PlotMapping mapping() const;
    /// The widget as an image of its size (times the device pixel ratio).
    QImage toImage();
    /// Saves toImage() as PNG; false when the file cannot be written.
    bool savePng(const QString& path);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Plot {
        PlotStyle style = PlotStyle::Line;
        QColor colour;
        std::vector<double> x;
        std::vector<double> y;
    };
    struct Cursor {
        bool placed = false;
        bool visible = true;
        double x = 0.0;
        double y = 0.0;
        CursorStyle style = CursorStyle::Vertical;
        QColor colour = Qt::black;
    };
    struct AxisState {
        bool automatic = true;
        AxisRange manual;
        QString caption;
        int decimals = -1;
        bool labels = true;
    };
    struct Layout { // recomputed when size, ranges, captions or font change
        QSize size;
        AxisRange x;
        AxisRange y;
        bool valid = false;
        PlotMapping mapping;
        int xTickCount = 0;
        int yTickCount = 0;
        double xTicks[32] = {};
        double yTicks[32] = {};
        QString xLabels[32];
        QString yLabels[32];
    };

    AxisState& axisState(Axis axis) { return axis == Axis::X ? m_xAxis : m_yAxis; }
    const AxisState& axisState(Axis axis) const { return axis == Axis::X ? m_xAxis : m_yAxis; }
    AxisRange fittedRange(Axis axis) const;
    void changed();
    void invalidateLayout();
    const Layout& ensureLayout() const;
    void rebuildBackground(qreal dpr);
    void drawData(QPainter& painter, const PlotMapping& map);
    QColor traceColour(int trace) const;
    bool coveredByLaterTrace(int trace) const;

    std::vector<Plot> m_plots; ///< slots reused after deleteAllPlots()
    int m_plotCount = 0;
    std::vector<Rect> m_rects;
    int m_rectCount = 0;
    std::vector<Label> m_labels;
    int m_labelCount = 0;
    Cursor m_cursors[kMaxCursors];
    AxisState m_xAxis;
    AxisState m_yAxis;
    bool m_stripMode = false;
    StripChartBuffer m_strip;
    std::vector<QColor> m_traceColours;
    bool m_autoRefresh = true;

    mutable Layout m_layout;
    QPixmap m_background;
    mutable bool m_backgroundValid = false;
    std::vector<QPointF> m_scratch; ///< mapped points of one plot, capacity kept
};

} // namespace kvox::gui
