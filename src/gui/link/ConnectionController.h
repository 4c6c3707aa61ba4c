#pragma once
// The connection page's behaviour: TRY TO CONNECT and DISCONNECT with the identification
// of the sensor, ACCEPT COM SETTINGS, CHANGE BAUDRATE, the address list, the port text,
// the transport layout, the help texts, and LockSensorControls.
//
// Buttons react on press (the run-time's left click: status text, stop flags) and on
// click (the commit: the work). A commit that would start an exchange while another one
// waits for its reply (inside a running loop) is not nested: it shows
// "Waiting for the running exchange to end ..." and runs once the line is free.
//
// The identification itself is core code (app::IdentifySensor); this class is its
// IdentificationUi: popups, dimmed controls, the connection page in front, the fitted
// widgets, the calibration record and the parameter frame.

#include "app/Identification.h"

#include <QObject>
#include <functional>

class QWidget;

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class Popups;
class ParameterFrames;

class ConnectionController : public QObject, public app::IdentificationUi {
    Q_OBJECT
public:
    ConnectionController(app::Session& session, MainWindow& window, Popups& popups, ParameterFrames& parameters,
                         QObject* parent = nullptr);

    /// Called after a reconnect that identified the sensor (UpdateDependentControls).
    void setUpdateDependentControls(std::function<void()> fn) { m_updateDependentControls = std::move(fn); }
    /// Called to write the settings file (ACCEPT COM SETTINGS).
    void setSaveSettings(std::function<void()> fn) { m_saveSettings = std::move(fn); }

    /// Identification of the sensor on the open line (start-up and TRY TO CONNECT).
    int IdentifySensor();

    // Callbacks (press = the run-time's left click, the others its commit).
    void tryToConnectPressed();
    void TryToConnect();
    void disconnectPressed();
    void Disconnect();
    void acceptPressed();
    void AcceptComSetting();
    void changeBaudRatePressed();
    void ChangeBaudRate();
    /// GENERATE HW-INFO's commit (HardwareInfoFileDialog.h), once the line is free.
    void GenerateHardwareInfoFile();
    void ipAddressCommitted();
    void portNumberCommitted();
    /// The transport ring's commit: layout only.
    void comTypeCommitted();

    /// Shows and hides the transport-dependent controls of the connection page and the
    /// main panel. `tcpOnlyElement` also switches the TCP-only element (the ring does).
    void applyTransportLayout(uint16_t commType, bool tcpOnlyElement);
    /// The connection page shows the link's working values.
    void showLinkSettings();
    /// The working values CommType, ComPort, BaudRate (and the device path) from the page.
    void takeTransportFromPage();
    /// The IP list of the address combo box, most recent first.
    QStringList ipList() const;
    void setIpList(const QStringList& list);

    /// Undims (true) or dims the controls that TRY TO CONNECT undims after a good
    /// identification and DISCONNECT dims: VIDEO, RUN, STOP, SEND, GET, START RECORD,
    /// TEACH and the calibration save and discard buttons.
    void setConnectedControlsEnabled(bool enabled);

    // app::IdentificationUi
    void showConnectionPage() override;
    void dimAcceptButton() override;
    void LockSensorControls(uint16_t lock) override;
    void messagePopup(const QString& title, const QString& text) override;
    void modelFitted(const hardware::ModelFit& fit) override;
    void showCalibrationRecord() override;
    void getParameterFrameRam() override;

    /// Colours the status line and the connection log (0xRRGGBB).
    void setTextColour(uint32_t rgb);

private:
    /// True (and the action re-queued) when an exchange waits or a connection operation
    /// is under way; the action then runs when the line is free.
    bool deferWhileBusy(void (ConnectionController::*action)());
    void wireHelp(QWidget* control, const QString& text);
    void showStatusText(const QString& text);

    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    ParameterFrames& m_parameters;
    std::function<void()> m_updateDependentControls;
    std::function<void()> m_saveSettings;
    int m_operations = 0; ///< connection operations under way (they wait with events)
};

} // namespace kvox::gui
