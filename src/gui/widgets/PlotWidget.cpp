#include "PlotWidget.h"

#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvox::gui {

namespace {

constexpr double kPixelLimit = 1.0e5; // mapped coordinates are clamped to keep the rasteriser fast

double clampPixel(double v)
{
    if (!std::isfinite(v))
        return 0.0;
    return std::clamp(v, -kPixelLimit, kPixelLimit);
}

int labelDecimals(int requested, double step)
{
    if (requested >= 0)
        return requested;
    if (!(step > 0.0))
        return 0;
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

void extend(AxisRange& r, bool& any, double v)
{
    if (!std::isfinite(v))
        return;
    if (!any) {
        r = {v, v};
        any = true;
        return;
    }
    r.min = std::min(r.min, v);
    r.max = std::max(r.max, v);
}

// True when `painter` maps widget pixels one to one onto device pixels (an integer
// translation at most, no antialiasing): then a line of the 1-pixel pen covers exactly the
// pixels that the rules below name.
bool pixelExact(const QPainter& painter)
{
    const QTransform& t = painter.deviceTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy()) &&
           !painter.testRenderHint(QPainter::Antialiasing);
}

// A polyline whose points all lie on one horizontal line, each at least one pixel right of
// the one before, as drawn by the 1-pixel pen: row floor(y), columns floor(first x) to
// floor(last x). Filling that span is the same picture for a fraction of the cost (the
// pen sets the pixels one at a time). Returns false (nothing drawn) for any other line.
bool fillFlatPolyline(QPainter& painter, const QPointF* points, int n, const QColor& colour)
{
    if (n < 2 || colour.alpha() != 255)
        return false;
    const double y = points[0].y();
    for (int k = 1; k < n; ++k)
        if (points[k].y() != y || !(points[k].x() - points[k - 1].x() >= 1.0))
            return false;
    const double first = std::floor(points[0].x());
    const double last = std::floor(points[n - 1].x());
    painter.fillRect(
        QRect(static_cast<int>(first), static_cast<int>(std::floor(y)), static_cast<int>(last - first) + 1, 1), colour);
    return true;
}

} // namespace

PlotWidget::PlotWidget(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_scratch.reserve(1024);
    m_rects.reserve(8);
}

// --- plots ---------------------------------------------------------------------------------

int PlotWidget::plotXY(const double* x, const double* y, int n, const QColor& colour, PlotStyle style)
{
    if (m_plotCount == static_cast<int>(m_plots.size()))
        m_plots.emplace_back();
    Plot& p = m_plots[static_cast<std::size_t>(m_plotCount++)];
    p.style = style;
    p.colour = colour;
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    p.x.assign(x, x + count);
    p.y.assign(y, y + count);
    changed();
    return m_plotCount + m_rectCount;
}

int PlotWidget::plotXY(const double* x, const quint16* y, int n, const QColor& colour, PlotStyle style)
{
    if (m_plotCount == static_cast<int>(m_plots.size()))
        m_plots.emplace_back();
    Plot& p = m_plots[static_cast<std::size_t>(m_plotCount++)];
    p.style = style;
    p.colour = colour;
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    p.x.assign(x, x + count);
    p.y.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        p.y[i] = y[i];
    changed();
    return m_plotCount + m_rectCount;
}

int PlotWidget::plotRectangle(double x1, double y1, double x2, double y2, const QColor& frame, const QColor& fill)
{
    if (m_rectCount == static_cast<int>(m_rects.size()))
        m_rects.push_back({});
    m_rects[static_cast<std::size_t>(m_rectCount++)] = {x1, y1, x2, y2, frame, fill};
    changed();
    return m_plotCount + m_rectCount;
}

int PlotWidget::plotLabel(double x, double y, const QString& text, const QColor& colour)
{
    if (static_cast<std::size_t>(m_labelCount) == m_labels.size())
        m_labels.push_back({});
    Label& l = m_labels[static_cast<std::size_t>(m_labelCount)];
    l.x = x;
    l.y = y;
    l.text = text;
    l.colour = colour;
    changed();
    return m_labelCount++;
}

void PlotWidget::deleteAllPlots()
{
    m_plotCount = 0;
    m_rectCount = 0;
    m_labelCount = 0;
    changed();
}

// --- cursors -------------------------------------------------------------------------------

void PlotWidget::setGraphCursor(int number, double x, double y)
{
    if (number < 1 || number > kMaxCursors)
        return;
    Cursor& c = m_cursors[number - 1];
    c.placed = true;
    c.x = x;
    c.y = y;
    changed();
}

void PlotWidget::setCursorStyle(int number, CursorStyle style, const QColor& colour)
{
    if (number < 1 || number > kMaxCursors)
        return;
    m_cursors[number - 1].style = style;
    m_cursors[number - 1].colour = colour;
    changed();
}

void PlotWidget::setCursorVisible(int number, bool visible)
{
    if (number < 1 || number > kMaxCursors)
        return;
    m_cursors[number - 1].visible = visible;
    changed();
}

QPointF PlotWidget::graphCursor(int number) const
{
    if (number < 1 || number > kMaxCursors || !m_cursors[number - 1].placed)
        return {};
    return {m_cursors[number - 1].x, m_cursors[number - 1].y};
}

// --- axes ----------------------------------------------------------------------------------

void PlotWidget::setAxisManual(Axis axis, double min, double max)
{
    AxisState& a = axisState(axis);
    a.automatic = false;
    a.manual = {min, max};
    changed();
}

void PlotWidget::setAxisAutomatic(Axis axis)
{
    axisState(axis).automatic = true;
    changed();
}

bool PlotWidget::isAxisAutomatic(Axis axis) const
{
    return axisState(axis).automatic;
}

AxisRange PlotWidget::fittedRange(Axis axis) const
{
    AxisRange r;
    bool any = false;
    const bool isX = axis == Axis::X;
    for (int i = 0; i < m_plotCount; ++i) {
        const Plot& p = m_plots[static_cast<std::size_t>(i)];
        for (double v : isX ? p.x : p.y)
            extend(r, any, v);
    }
    for (int i = 0; i < m_rectCount; ++i) {
        const Rect& rc = m_rects[static_cast<std::size_t>(i)];
        extend(r, any, isX ? rc.x1 : rc.y1);
        extend(r, any, isX ? rc.x2 : rc.y2);
    }
    if (m_stripMode && !isX && m_strip.pointCount() > 0) {
        const AxisRange s = m_strip.valueRange();
        extend(r, any, s.min);
        extend(r, any, s.max);
    }
    return any ? r : AxisRange{0.0, 1.0};
}

AxisRange PlotWidget::axisRange(Axis axis) const
{
    if (axis == Axis::X && m_stripMode)
        return normalisedRange({0.0, static_cast<double>(m_strip.pointsPerScreen() - 1)});
    const AxisState& a = axisState(axis);
    return normalisedRange(a.automatic ? fittedRange(axis) : a.manual);
}

void PlotWidget::setAxisCaption(Axis axis, const QString& caption)
{
    if (axisState(axis).caption == caption)
        return;
    axisState(axis).caption = caption;
    invalidateLayout();
}

QString PlotWidget::axisCaption(Axis axis) const
{
    return axisState(axis).caption;
}

void PlotWidget::setAxisDecimals(Axis axis, int decimals)
{
    if (axisState(axis).decimals == decimals)
        return;
    axisState(axis).decimals = decimals;
    invalidateLayout();
}

void PlotWidget::setAxisLabelsVisible(Axis axis, bool visible)
{
    if (axisState(axis).labels == visible)
        return;
    axisState(axis).labels = visible;
    invalidateLayout();
}

// --- strip chart ---------------------------------------------------------------------------

void PlotWidget::setStripChart(int traces, int pointsPerScreen)
{
    traces = std::max(1, traces);
    pointsPerScreen = std::max(1, pointsPerScreen);
    if (!m_stripMode || traces != m_strip.traceCount() || pointsPerScreen != m_strip.pointsPerScreen())
        m_strip.configure(traces, pointsPerScreen);
    m_stripMode = true;
    if (static_cast<int>(m_traceColours.size()) < traces)
        m_traceColours.resize(static_cast<std::size_t>(traces), QColor(Qt::black));
    changed();
}

void PlotWidget::clearStripChartMode()
{
    m_stripMode = false;
    m_strip.clear();
    changed();
}

void PlotWidget::setTraceColour(int trace, const QColor& colour)
{
    if (trace < 0)
        return;
    if (trace >= static_cast<int>(m_traceColours.size()))
        m_traceColours.resize(static_cast<std::size_t>(trace) + 1, QColor(Qt::black));
    m_traceColours[static_cast<std::size_t>(trace)] = colour;
    changed();
}

void PlotWidget::plotStripChart(const double* values, int count)
{
    if (!m_stripMode || count <= 0)
        return;
    m_strip.append(values, count);
    changed();
}

void PlotWidget::clearStripChart()
{
    m_strip.clear();
    changed();
}

// --- refresh and output --------------------------------------------------------------------

void PlotWidget::setAutoRefresh(bool on)
{
    m_autoRefresh = on;
    if (on)
        update();
}

void PlotWidget::refresh()
{
    update();
}

void PlotWidget::changed()
{
    if (m_autoRefresh)
        update();
}

void PlotWidget::invalidateLayout()
{
    m_layout.valid = false;
    m_backgroundValid = false;
    changed();
}

PlotMapping PlotWidget::mapping() const
{
    return ensureLayout().mapping;
}

QImage PlotWidget::toImage()
{
    return grab().toImage();
}

bool PlotWidget::savePng(const QString& path)
{
    return toImage().save(path, "PNG");
}

QSize PlotWidget::sizeHint() const
{
    return {320, 160};
}

QSize PlotWidget::minimumSizeHint() const
{
    const int h = fontMetrics().height();
    return {6 * h, 3 * h};
}

void PlotWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_layout.valid = false;
    m_backgroundValid = false;
}

void PlotWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange) {
        m_layout.valid = false;
        m_backgroundValid = false;
        update();
    }
}

const PlotWidget::Layout& PlotWidget::ensureLayout() const
{
    const AxisRange xr = axisRange(Axis::X);
    const AxisRange yr = axisRange(Axis::Y);
    Layout& l = m_layout;
    if (l.valid && l.size == size() && l.x == xr && l.y == yr)
        return l;

    m_backgroundValid = false;
    l.size = size();
    l.x = xr;
    l.y = yr;
    l.valid = true;

    const QFontMetrics fm = fontMetrics();
    const int lineH = fm.height();
    const int w = std::max(1, width());
    const int h = std::max(1, height());

    // Vertical extent first: it fixes how many y ticks fit.
    const int top = m_yAxis.labels ? lineH / 2 + 2 : 3;
    const int bottom = (m_xAxis.labels ? lineH + 5 : 3) + (m_xAxis.caption.isEmpty() ? 0 : lineH + 1);
    const double areaH = std::max(1, h - top - bottom);

    double step = 1.0;
    l.yTickCount = niceTicks(yr, std::clamp(static_cast<int>(areaH / (lineH * 1.6)), 1, 10), l.yTicks, 32, &step);
    int yLabelW = 0;
    const int yDec = labelDecimals(m_yAxis.decimals, step);
    for (int i = 0; i < l.yTickCount; ++i) {
        l.yLabels[i] = m_yAxis.labels ? QString::number(l.yTicks[i], 'f', yDec) : QString();
        yLabelW = std::max(yLabelW, fm.horizontalAdvance(l.yLabels[i]));
    }
    const int left = (m_yAxis.labels ? yLabelW + 7 : 3) + (m_yAxis.caption.isEmpty() ? 0 : lineH + 2);

    // Horizontal ticks: as many as fit with the widest label and some air.
    const int xProbeDec = m_xAxis.decimals >= 0 ? m_xAxis.decimals : 1;
    const int xLabelW = std::max(fm.horizontalAdvance(QString::number(xr.min, 'f', xProbeDec)),
                                 fm.horizontalAdvance(QString::number(xr.max, 'f', xProbeDec)));
    const int right = m_xAxis.labels ? std::max(8, xLabelW / 2 + 2) : 4;
    const double areaW = std::max(1, w - left - right);
    l.xTickCount =
        niceTicks(xr, std::clamp(static_cast<int>(areaW / (xLabelW + 2 * lineH)), 1, 12), l.xTicks, 32, &step);
    const int xDec = labelDecimals(m_xAxis.decimals, step);
    for (int i = 0; i < l.xTickCount; ++i)
        l.xLabels[i] = m_xAxis.labels ? QString::number(l.xTicks[i], 'f', xDec) : QString();

    l.mapping = PlotMapping(QRectF(left, top, areaW, areaH), xr, yr);
    return l;
}

void PlotWidget::rebuildBackground(qreal dpr)
{
    const Layout& l = ensureLayout();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_background.size() != pixels)
        m_background = QPixmap(pixels);
    m_background.setDevicePixelRatio(dpr);
    m_background.fill(palette().color(QPalette::Window));

    QPainter p(&m_background);
    const QRectF area = l.mapping.area();
    const QFontMetrics fm = fontMetrics();
    p.fillRect(area, QColor(0xFF, 0xFF, 0xFF));

    QPen grid(QColor(0xDC, 0xDC, 0xDC));
    grid.setWidth(0);
    p.setPen(grid);
    for (int i = 0; i < l.xTickCount; ++i) {
        const double x = std::round(l.mapping.toPixelX(l.xTicks[i])) + 0.5;
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    for (int i = 0; i < l.yTickCount; ++i) {
        const double y = std::round(l.mapping.toPixelY(l.yTicks[i])) + 0.5;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }

    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(area.adjusted(-0.5, -0.5, 0.5, 0.5));

    p.setPen(palette().color(QPalette::WindowText));
    if (m_xAxis.labels) {
        const double y = area.bottom() + 3 + fm.ascent();
        for (int i = 0; i < l.xTickCount; ++i) {
            const double x = l.mapping.toPixelX(l.xTicks[i]);
            const int tw = fm.horizontalAdvance(l.xLabels[i]);
            p.drawText(QPointF(x - tw / 2.0, y), l.xLabels[i]);
        }
    }
    if (m_yAxis.labels) {
        for (int i = 0; i < l.yTickCount; ++i) {
            const double y = l.mapping.toPixelY(l.yTicks[i]);
            const int tw = fm.horizontalAdvance(l.yLabels[i]);
            p.drawText(QPointF(area.left() - 4 - tw, y + fm.ascent() / 2.0 - 1), l.yLabels[i]);
        }
    }
    if (!m_xAxis.caption.isEmpty()) {
        const QRectF r(area.left(), height() - fm.height() - 1, area.width(), fm.height());
        p.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter, m_xAxis.caption);
    }
    if (!m_yAxis.caption.isEmpty()) {
        // Centred on the plot area where it fits, else over the widget's whole height, with
        // a smaller font where even that is too short: the caption stays readable in a low
        // window.
        p.save();
        const double available = std::max(1, height() - 2);
        const double wanted = fm.horizontalAdvance(m_yAxis.caption) + 4;
        const bool fitsArea = wanted <= area.height();
        if (wanted > available) {
            QFont small = font();
            const double size = small.pointSizeF() > 0 ? small.pointSizeF() : 9.0;
            small.setPointSizeF(std::max(6.0, size * available / wanted));
            p.setFont(small);
        }
        const double span = fitsArea ? area.height() : available;
        p.translate(1, fitsArea ? area.center().y() : height() / 2.0);
        p.rotate(-90);
        const QRectF r(-span / 2, 0, span, fm.height());
        p.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter, m_yAxis.caption);
        p.restore();
    }
    m_backgroundValid = true;
}

void PlotWidget::paintEvent(QPaintEvent*)
{
    const qreal dpr = devicePixelRatioF();
    const Layout& l = ensureLayout();
    if (!m_backgroundValid || m_background.devicePixelRatio() != dpr)
        rebuildBackground(dpr);

    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
    painter.setClipRect(l.mapping.area().adjusted(0, 0, 1, 1));
    drawData(painter, l.mapping);
}

QColor PlotWidget::traceColour(int trace) const
{
    return trace < static_cast<int>(m_traceColours.size()) ? m_traceColours[static_cast<std::size_t>(trace)]
                                                           : QColor(Qt::black);
}

bool PlotWidget::coveredByLaterTrace(int trace) const
{
    // A later trace with the same values paints the same pixels over this one; when its
    // colour is opaque nothing of this trace stays visible (the auxiliary traces often
    // repeat the measured value).
    const int points = m_strip.pointCount();
    for (int later = trace + 1; later < m_strip.traceCount(); ++later) {
        if (traceColour(later).alpha() != 255)
            continue;
        int k = 0;
        while (k < points && m_strip.value(trace, k) == m_strip.value(later, k))
            ++k;
        if (k == points)
            return true;
    }
    return false;
}

// The 1-pixel pen sets the pixels of a line one at a time, which makes the data lines the
// dearest part of a repaint (the roll graph repaints its six traces at every shown frame).
// Two shortcuts spare the pen what they can and give exactly its pixels: a flat line (all
// points on one row, as the roll graph's limits and set-point) is filled as one span, and a
// strip trace that a later trace of equal values paints over is not drawn.
void PlotWidget::drawData(QPainter& painter, const PlotMapping& map)
{
    const QRectF area = map.area();
    const bool exact = pixelExact(painter);

    for (int i = 0; i < m_rectCount; ++i) {
        const Rect& r = m_rects[static_cast<std::size_t>(i)];
        const QRectF box = QRectF(QPointF(clampPixel(map.toPixelX(r.x1)), clampPixel(map.toPixelY(r.y1))),
                                  QPointF(clampPixel(map.toPixelX(r.x2)), clampPixel(map.toPixelY(r.y2))))
                               .normalized();
        if (r.fill.alpha() > 0)
            painter.fillRect(box, r.fill);
        painter.setPen(r.frame);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
    }

    for (int i = 0; i < m_plotCount; ++i) {
        const Plot& p = m_plots[static_cast<std::size_t>(i)];
        const std::size_t n = p.x.size();
        if (n == 0)
            continue;
        m_scratch.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            m_scratch[k] = QPointF(clampPixel(map.toPixelX(p.x[k])), clampPixel(map.toPixelY(p.y[k])));
        if (p.style == PlotStyle::Line) {
            if (exact && fillFlatPolyline(painter, m_scratch.data(), static_cast<int>(n), p.colour))
                continue;
            painter.setPen(QPen(p.colour, 1));
            painter.drawPolyline(m_scratch.data(), static_cast<int>(n));
        } else {
            painter.setPen(QPen(p.colour, 3, Qt::SolidLine, Qt::SquareCap));
            painter.drawPoints(m_scratch.data(), static_cast<int>(n));
        }
    }

    if (m_stripMode) {
        const int points = m_strip.pointCount();
        for (int t = 0; t < m_strip.traceCount() && points > 0; ++t) {
            if (coveredByLaterTrace(t))
                continue;
            m_scratch.resize(static_cast<std::size_t>(points));
            for (int k = 0; k < points; ++k)
                m_scratch[static_cast<std::size_t>(k)] =
                    QPointF(map.toPixelX(k), clampPixel(map.toPixelY(m_strip.value(t, k))));
            const QColor colour = traceColour(t);
            if (exact && fillFlatPolyline(painter, m_scratch.data(), points, colour))
                continue;
            painter.setPen(QPen(colour, 1));
            if (points == 1)
                painter.drawPoints(m_scratch.data(), 1);
            else
                painter.drawPolyline(m_scratch.data(), points);
        }
    }

    if (m_labelCount > 0) {
        const QFontMetrics metrics(font());
        for (int i = 0; i < m_labelCount; ++i) {
            const Label& l = m_labels[static_cast<std::size_t>(i)];
            const double px = map.toPixelX(l.x), py = map.toPixelY(l.y);
            if (!std::isfinite(px) || !std::isfinite(py))
                continue;
            const int w = metrics.horizontalAdvance(l.text);
            QRectF box(px - w - 2, py - metrics.height(), w, metrics.height());
            // Inside the plot area, as near the point as it can be.
            box.moveLeft(std::clamp(box.left(), area.left(), std::max(area.left(), area.right() - w - 2)));
            box.moveTop(std::clamp(box.top(), area.top(), std::max(area.top(), area.bottom() - box.height())));
            // On a light ground, so that the label reads over dense data.
            painter.fillRect(box.adjusted(-1, 0, 1, 0), QColor(0xFF, 0xFF, 0xFF, 0xD0));
            painter.setPen(l.colour);
            painter.drawText(box, Qt::AlignRight | Qt::AlignBottom, l.text);
        }
    }

    for (const Cursor& c : m_cursors) {
        if (!c.placed || !c.visible)
            continue;
        painter.setPen(QPen(c.colour, 1));
        const double x = std::round(clampPixel(map.toPixelX(c.x))) + 0.5;
        const double y = std::round(clampPixel(map.toPixelY(c.y))) + 0.5;
        if (c.style != CursorStyle::Horizontal)
            painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        if (c.style != CursorStyle::Vertical)
            painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
}

} // namespace kvox::gui
