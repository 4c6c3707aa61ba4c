#include "HoverReadout.h"

#include "gui/widgets/PlotWidget.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kvox::gui {

namespace {

constexpr int kMarkerRadius = 4;
constexpr int kBoxPadding = 4;

} // namespace

HoverReadout::HoverReadout(PlotWidget* graph, Provider provider)
    : QWidget(graph)
    , m_graph(graph)
    , m_provider(std::move(provider))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(graph->rect());
    graph->setMouseTracking(true);
    graph->installEventFilter(this);
    hide();
}

void HoverReadout::pointAt(const QPoint& pos)
{
    m_pointer = pos;
    m_inside = true;
    refresh();
}

void HoverReadout::refresh()
{
    if (!m_inside)
        return;
    const PlotMapping map = m_graph->mapping();
    if (!map.area().contains(QPointF(m_pointer))) {
        clear();
        return;
    }
    m_readout = m_provider(map.toData(QPointF(m_pointer)));
    if (!m_readout.valid) {
        clear();
        return;
    }
    setGeometry(m_graph->rect());
    show();
    raise();
    update();
}

void HoverReadout::clear()
{
    m_readout = {};
    hide();
}

bool HoverReadout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_graph) {
        switch (event->type()) {
        case QEvent::MouseMove:
            pointAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            m_inside = false;
            clear();
            break;
        case QEvent::Resize:
            setGeometry(m_graph->rect());
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HoverReadout::paintEvent(QPaintEvent*)
{
    if (!m_readout.valid)
        return;
    const PlotMapping map = m_graph->mapping();
    const QRectF area = map.area();
    QPointF at = map.toPixel(m_readout.x, m_readout.y);
    at.setY(std::clamp(at.y(), area.top(), area.bottom()));

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x00, 0x00, 0xC0), 1, Qt::DashLine));
    p.drawLine(QPointF(at.x(), area.top()), QPointF(at.x(), area.bottom()));
    p.setPen(QPen(QColor(0x00, 0x00, 0xC0), 2));
    p.setBrush(Qt::white);
    p.drawEllipse(at, kMarkerRadius, kMarkerRadius);

    const QFontMetrics fm = p.fontMetrics();
    const QRect textRect = fm.boundingRect(m_readout.text);
    QRectF box(0, 0, textRect.width() + 2 * kBoxPadding, fm.height() + 2 * kBoxPadding);
    // Beside the marker, on the side with more room, inside the plot area's top.
    const double left = at.x() + 8 + box.width() <= area.right() ? at.x() + 8 : at.x() - 8 - box.width();
    box.moveTopLeft(QPointF(std::max(area.left(), left), area.top() + 2));
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.setBrush(QColor(0xFF, 0xFF, 0xE0, 0xE8));
    p.drawRect(box);
    p.setPen(Qt::black);
    p.drawText(box.adjusted(kBoxPadding, kBoxPadding, -kBoxPadding, -kBoxPadding), Qt::AlignLeft | Qt::AlignVCenter,
               m_readout.text);
}

} // namespace kvox::gui
