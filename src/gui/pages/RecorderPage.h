#pragma once
// Recorder page (tab page 3): recorder file, RS-232 output mode, number of samples, interval, START and STOP RECORD,
// start date and time, sample counter, duration and the recorder message. The form lives in RecorderPage.ui; controls
// are reached through ui() by their object names. Behaviour is wired by the application, not here.

#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_RecorderPage.h"
#endif

#include <QWidget>

namespace kvox::gui {

class RecorderPage : public QWidget {
    Q_OBJECT
public:
    explicit RecorderPage(QWidget* parent = nullptr);

    Ui::RecorderPage& ui() { return m_ui; }

private:
    Ui::RecorderPage m_ui;
};

} // namespace kvox::gui
