#include "LampWidget.h"

#include <QPainter>

namespace kvox::gui {

LampWidget::LampWidget(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LampWidget::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
}

void LampWidget::setLabel(const QString& label)
{
    if (m_label == label)
        return;
    m_label = label;
    updateGeometry();
    update();
}

void LampWidget::setOnColor(const QColor& colour)
{
    m_onColor = colour;
    update();
}

void LampWidget::setOffColor(const QColor& colour)
{
    m_offColor = colour;
    update();
}

QSize LampWidget::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const int d = fm.height();
    const int text = m_label.isEmpty() ? 0 : fm.horizontalAdvance(m_label) + d / 3;
    return {d + 2 + text, d + 2};
}

void LampWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const int d = fm.height() - 2;
    const QRectF lamp(1.5, (height() - d) / 2.0, d, d);

    QColor fill = m_on ? m_onColor : m_offColor;
    if (!isEnabled())
        fill = palette().color(QPalette::Disabled, QPalette::Button);
    p.setRenderHint(QPainter::Antialiasing, true); // one small circle: cheap
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.setBrush(fill);
    p.drawEllipse(lamp);
    if (m_on && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 110));
        p.drawEllipse(QRectF(lamp.left() + d * 0.22, lamp.top() + d * 0.18, d * 0.32, d * 0.26));
    }
    if (!m_label.isEmpty()) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        const QRectF text(lamp.right() + d / 3.0 + 1, 0, width() - lamp.right(), height());
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_label);
    }
}

} // namespace kvox::gui
