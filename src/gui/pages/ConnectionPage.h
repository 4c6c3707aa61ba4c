#pragma once
// Connection page (tab page 4): transport, COM port, baud rate (ring value = baud-rate index), IP address list and TCP
// port, the connection buttons and the connection log. The form lives in ConnectionPage.ui; controls are reached
// through ui() by their object names. Behaviour is wired by the application, not here.

#include "ui_ConnectionPage.h"

#include <QWidget>

namespace kvox::gui {

class ConnectionPage : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionPage(QWidget* parent = nullptr);

    Ui::ConnectionPage& ui() { return m_ui; }

private:
    Ui::ConnectionPage m_ui;
};

} // namespace kvox::gui
