#pragma once
// Plain data pieces of the graph widget, kept apart from painting so that they can be
// checked without a screen:
//  - AxisRange: a closed value interval of one axis.
//  - PlotMapping: the linear map between data coordinates and widget pixels of a plot area
//    (x grows to the right, y grows upwards on screen).
//  - StripChartBuffer: the fixed-size history of a strip chart with N interleaved traces.
//  - niceTicks: tick positions on a 1-2-5 grid.
// None of these allocate after configuration; all are single-threaded value types.

#include <QPointF>
#include <QRectF>

#include <vector>

namespace kvox::gui {

struct AxisRange {
    double min = 0.0;
    double max = 1.0;

    double span() const { return max - min; }
    bool operator==(const AxisRange&) const = default;
};

/// Returns a usable range: min/max swapped when reversed, widened around the value when
/// empty (|span| below 1e-12), so that mappings never divide by zero.
AxisRange normalisedRange(AxisRange range);

class PlotMapping {
public:
    PlotMapping() = default;
    /// area: the plot area in widget pixels; x and y: the data ranges shown in it
    /// (normalised with normalisedRange).
    PlotMapping(const QRectF& area, AxisRange x, AxisRange y);

    const QRectF& area() const { return m_area; }
    AxisRange xRange() const { return m_x; }
    AxisRange yRange() const { return m_y; }

    double toPixelX(double x) const { return m_area.left() + (x - m_x.min) * m_sx; }
    double toPixelY(double y) const { return m_area.bottom() - (y - m_y.min) * m_sy; }
    QPointF toPixel(double x, double y) const { return {toPixelX(x), toPixelY(y)}; }
    /// Inverse of toPixel.
    QPointF toData(const QPointF& pixel) const;

private:
    QRectF m_area{0, 0, 1, 1};
    AxisRange m_x;
    AxisRange m_y;
    double m_sx = 1.0; ///< pixels per x unit
    double m_sy = 1.0; ///< pixels per y unit
};

/// Writes up to `capacity` tick values of `range` on a 1-2-5 grid with at most about
/// `maxTicks` intervals into `out`; returns the number written and the step in *step.
int niceTicks(AxisRange range, int maxTicks, double* out, int capacity, double* step);

/// History of a strip chart: `traces` interleaved traces, at most `pointsPerScreen` points
/// each. Values arrive interleaved point by point (trace 1 … trace N of a point, then the
/// next point); a point becomes visible when all its N values have arrived, and when the
/// history is full the oldest point drops out. Storage is allocated by configure() only.
class StripChartBuffer {
public:
    /// traces >= 1, pointsPerScreen >= 1 (smaller values count as 1). Clears the history.
    void configure(int traces, int pointsPerScreen);
    /// Appends `count` interleaved values (a count that is not a multiple of the trace
    /// count leaves a partial point that the next append completes).
    void append(const double* values, int count);
    /// Forgets all points, keeps the configuration.
    void clear();

    int traceCount() const { return m_traces; }
    int pointsPerScreen() const { return m_capacity; }
    /// Number of complete points held, 0 … pointsPerScreen.
    int pointCount() const { return m_count; }
    /// Value of `trace` (0-based) at `point` (0 = oldest held point, pointCount()-1 = newest).
    /// Both indices must be in range.
    double value(int trace, int point) const;
    /// Smallest and largest value held; {0,1} when empty.
    AxisRange valueRange() const;

private:
    int m_traces = 1;
    int m_capacity = 1;
    int m_head = 0;                ///< slot of the oldest point
    int m_count = 0;               ///< complete points held
    int m_partial = 0;             ///< values of the incomplete point that have arrived
    std::vector<double> m_values;  ///< m_capacity slots of m_traces values
    std::vector<double> m_pending; ///< the incomplete point
};

} // namespace kvox::gui
