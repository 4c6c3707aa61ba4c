#pragma once
// XFLASH page (inner page 1 of the calibration page): calibration file, hardware type (ring value = model code),
// variant, serial number, divisor, size, slope, offset and range of the calibration record. All fields are dimmed
// outside the service mode. The form lives in XflashPage.ui; controls are reached through ui() by their object names.
// Behaviour is wired by the application, not here.

#include "ui_XflashPage.h"

#include <QWidget>

namespace kvox::gui {

class XflashPage : public QWidget {
    Q_OBJECT
public:
    explicit XflashPage(QWidget* parent = nullptr);

    Ui::XflashPage& ui() { return m_ui; }

private:
    Ui::XflashPage m_ui;
};

} // namespace kvox::gui
