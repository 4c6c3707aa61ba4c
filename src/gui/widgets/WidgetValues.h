#pragma once
// Values into widgets: a 0xRRGGBB colour as QColor, and setters that touch a widget only
// when what it shows changes (a RUN presents up to 50 frames a second; an unchanged value
// must not cost a repaint).

#include <QColor>
#include <QDoubleSpinBox>
#include <QPalette>
#include <QSpinBox>
#include <QWidget>

#include <cmath>
#include <cstdint>

namespace kvox::gui {

/// The colour 0xRRGGBB.
inline QColor rgb(uint32_t colour)
{
    return QColor(static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>(colour & 0xFF));
}

inline void setSpin(QSpinBox* w, int v)
{
    if (w->value() != v)
        w->setValue(v);
}

/// Sets value and decimals, touching the widget only when what it shows changes.
inline void setSpin(QDoubleSpinBox* w, double v, int decimals)
{
    if (w->decimals() != decimals)
        w->setDecimals(decimals);
    const double half = 0.5 * std::pow(10.0, -decimals);
    if (!(std::abs(w->value() - v) < half))
        w->setValue(v);
}

/// The background (the palette's Base) of an input or readout.
inline void setBackground(QWidget* w, uint32_t colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, rgb(colour));
    w->setPalette(p);
}

inline void setTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour)
{
    QPalette p = w->palette();
    if (p.color(role) == colour)
        return;
    p.setColor(role, colour);
    w->setPalette(p);
}

} // namespace kvox::gui
