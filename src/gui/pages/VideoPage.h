#pragma once
// Video page (tab page 1): light power, video threshold and its mode, REFRESH VIDEO-THD and its RAM/EEPROM target,
// video filter, IN0 trigger mode, measurement mode and set-point, CCD and hardware operation modes. The numbers beside
// the two sliders follow the sliders. The form lives in VideoPage.ui; controls are reached through ui() by their object
// names. Behaviour is wired by the application, not here.

#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_VideoPage.h"
#endif

#include <QWidget>

namespace kvox::gui {

class VideoPage : public QWidget {
    Q_OBJECT
public:
    explicit VideoPage(QWidget* parent = nullptr);

    Ui::VideoPage& ui() { return m_ui; }

private:
    Ui::VideoPage m_ui;
};

} // namespace kvox::gui
