#pragma once
// Connection page (tab page 4): transport, COM port, baud rate (ring value = baud-rate index), IP address list and TCP
// port, the serial device by path, the connection buttons and the connection log. The form lives in
// ConnectionPage.ui; controls are reached through ui() by their object names. The connection behaviour is wired by
// the application; the page itself only keeps its serial-device list.
//
// Serial device: an editable list of the ports the system has (link/SerialPorts.h, plus the names under
// /dev/serial/by-id), each with its description; any other path (a pseudo-terminal, a by-path name) is accepted as
// typed. Empty text means "the port given by the COM-PORT number".

#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_ConnectionPage.h"
#endif

#include <QWidget>

namespace kvox::gui {

class ConnectionPage : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionPage(QWidget* parent = nullptr);

    Ui::ConnectionPage& ui() { return m_ui; }

    /// Refills the serial-device list from the system, keeping the text shown.
    void refreshSerialDevices();
    /// The device path as typed or chosen, trimmed; empty = by port number.
    QString serialDevice() const;
    void setSerialDevice(const QString& path);

private:
    void showDeviceDescription();

    Ui::ConnectionPage m_ui;
};

} // namespace kvox::gui
