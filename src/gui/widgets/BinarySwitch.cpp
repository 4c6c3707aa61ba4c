#include "BinarySwitch.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

namespace kvox::gui {

BinarySwitch::BinarySwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BinarySwitch::sizeHint() const
{
    const int h = fontMetrics().height();
    return {2 * h + 4, h + 2};
}

void BinarySwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true); // two small shapes: cheap
    const QPalette& pal = palette();
    const QRectF track = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const double r = track.height() / 2;
    const QColor trackColour = !isEnabled()  ? pal.color(QPalette::Disabled, QPalette::Button)
                               : isChecked() ? pal.color(QPalette::Highlight)
                                             : pal.color(QPalette::Mid);
    p.setPen(QPen(pal.color(QPalette::Dark), 1));
    p.setBrush(trackColour);
    p.drawRoundedRect(track, r, r);
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r + 1, r + 1);
    }
}

} // namespace kvox::gui
