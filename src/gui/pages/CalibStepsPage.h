#pragma once
// Calibration steps page (inner page 0 of the calibration page): the two objects with their diameters, measured pixels
// and accept buttons, CALC, slope, offset, WRITE-XF and DISCARD. The form lives in CalibStepsPage.ui; controls are
// reached through ui() by their object names. Behaviour is wired by the application, not here.

#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_CalibStepsPage.h"
#endif

#include <QWidget>

namespace kvox::gui {

class CalibStepsPage : public QWidget {
    Q_OBJECT
public:
    explicit CalibStepsPage(QWidget* parent = nullptr);

    Ui::CalibStepsPage& ui() { return m_ui; }

private:
    Ui::CalibStepsPage m_ui;
};

} // namespace kvox::gui
