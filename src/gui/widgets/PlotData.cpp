#include "PlotData.h"

#include <algorithm>
#include <cmath>

namespace kvox::gui {

AxisRange normalisedRange(AxisRange range)
{
    if (range.max < range.min)
        std::swap(range.min, range.max);
    if (!(range.span() > 1e-12)) { // also catches NaN
        const double centre = std::isfinite(range.min) ? range.min : 0.0;
        const double half = std::max(1.0, std::abs(centre) * 1e-6);
        range = {centre - half, centre + half};
    }
    return range;
}

PlotMapping::PlotMapping(const QRectF& area, AxisRange x, AxisRange y)
    : m_area(area)
    , m_x(normalisedRange(x))
    , m_y(normalisedRange(y))
{
    m_sx = m_area.width() / m_x.span();
    m_sy = m_area.height() / m_y.span();
}

QPointF PlotMapping::toData(const QPointF& pixel) const
{
    const double x = m_sx != 0.0 ? m_x.min + (pixel.x() - m_area.left()) / m_sx : m_x.min;
    const double y = m_sy != 0.0 ? m_y.min + (m_area.bottom() - pixel.y()) / m_sy : m_y.min;
    return {x, y};
}

int niceTicks(AxisRange range, int maxTicks, double* out, int capacity, double* step)
{
    range = normalisedRange(range);
    maxTicks = std::max(1, maxTicks);
    const double raw = range.span() / maxTicks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    double nice = 10.0;
    if (fraction <= 1.0)
        nice = 1.0;
    else if (fraction <= 2.0)
        nice = 2.0;
    else if (fraction <= 5.0)
        nice = 5.0;
    const double s = nice * magnitude;
    if (step)
        *step = s;
    int n = 0;
    const double first = std::ceil(range.min / s - 1e-9) * s;
    for (double v = first; v <= range.max + s * 1e-9 && n < capacity; v = first + n * s) {
        out[n++] = std::abs(v) < s * 1e-9 ? 0.0 : v;
    }
    return n;
}

void StripChartBuffer::configure(int traces, int pointsPerScreen)
{
    m_traces = std::max(1, traces);
    m_capacity = std::max(1, pointsPerScreen);
    m_values.assign(static_cast<std::size_t>(m_traces) * static_cast<std::size_t>(m_capacity), 0.0);
    m_pending.assign(static_cast<std::size_t>(m_traces), 0.0);
    clear();
}

void StripChartBuffer::clear()
{
    m_head = 0;
    m_count = 0;
    m_partial = 0;
}

void StripChartBuffer::append(const double* values, int count)
{
    for (int i = 0; i < count; ++i) {
        m_pending[static_cast<std::size_t>(m_partial++)] = values[i];
        if (m_partial < m_traces)
            continue;
        m_partial = 0;
        int slot;
        if (m_count < m_capacity) {
            slot = (m_head + m_count) % m_capacity;
            ++m_count;
        } else {
            slot = m_head; // overwrite the oldest point
            m_head = (m_head + 1) % m_capacity;
        }
        std::copy(m_pending.begin(), m_pending.end(), m_values.begin() + static_cast<std::ptrdiff_t>(slot) * m_traces);
    }
}

double StripChartBuffer::value(int trace, int point) const
{
    const int slot = (m_head + point) % m_capacity;
    return m_values[static_cast<std::size_t>(slot) * static_cast<std::size_t>(m_traces) +
                    static_cast<std::size_t>(trace)];
}

AxisRange StripChartBuffer::valueRange() const
{
    if (m_count == 0)
        return {0.0, 1.0};
    AxisRange r{value(0, 0), value(0, 0)};
    for (int p = 0; p < m_count; ++p)
        for (int t = 0; t < m_traces; ++t) {
            const double v = value(t, p);
            r.min = std::min(r.min, v);
            r.max = std::max(r.max, v);
        }
    return r;
}

} // namespace kvox::gui
