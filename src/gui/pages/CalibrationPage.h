#pragma once
// Calibration page (tab page 2): the calibration text (service-mode switch), the header and lookup options with the
// XFLASH read and write buttons (visible in service mode only), the model text box and the inner tab control with
// CalibStepsPage and XflashPage. The form lives in CalibrationPage.ui; controls are reached through ui() by their
// object names. Behaviour is wired by the application, not here.

#include "gui/pages/CalibStepsPage.h"
#include "gui/pages/XflashPage.h"
#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_CalibrationPage.h"
#endif

#include <QWidget>

namespace kvox::gui {

class CalibrationPage : public QWidget {
    Q_OBJECT
public:
    explicit CalibrationPage(QWidget* parent = nullptr);

    Ui::CalibrationPage& ui() { return m_ui; }
    CalibStepsPage* stepsPage() { return m_ui.calibStepsPage; }
    XflashPage* xflashPage() { return m_ui.xflashPage; }

private:
    Ui::CalibrationPage m_ui;
};

} // namespace kvox::gui
