#pragma once
// Evaluation page (tab page 0): evaluation mode, polarity, averaging, analog output mode and zoom, output mode,
// internal trigger and trigger pixels, tolerances, teach value and TEACH. The form lives in EvaluationPage.ui; controls
// are reached through ui() by their object names. Behaviour is wired by the application, not here.

#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_EvaluationPage.h"
#endif

#include <QWidget>

namespace kvox::gui {

class EvaluationPage : public QWidget {
    Q_OBJECT
public:
    explicit EvaluationPage(QWidget* parent = nullptr);

    Ui::EvaluationPage& ui() { return m_ui; }

private:
    Ui::EvaluationPage m_ui;
};

} // namespace kvox::gui
