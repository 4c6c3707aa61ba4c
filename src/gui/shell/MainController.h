#pragma once
// The program: start-up, the main panel's own events and shutdown, around one Session,
// one MainWindow and one Popups implementation (DialogPopups in the program,
// ScriptedPopups in tests). It creates and owns every controller (the parameter presenter,
// the connection, the RUN and VIDEO loops and the main panel's controls, the parameter
// controls, the recorder, calibration, graph-data and MQTT controllers, the panel help),
// hands each the interfaces it uses of the others, shows the link's status texts in the
// status line and appends its log texts to the connection log.
//
// Start-up (`startup`): defaults, branding, the settings file, the command line (which
// overrides the file), the first connection with the identification, the dependent
// controls, the page that fits the outcome (evaluation page when the sensor was
// accepted, connection page otherwise), the saved window placement, and the window shown
// with the keyboard focus on STOP. `run` adds the event loop and the end of the
// connection after it and returns the exit status (0).
//
// Closing the window: TransferState 1 and StopRequest 1 (loops and waits end), the
// settings file written, 0.5 s of event processing, the serial queues flushed, the event
// loop quit; the connection is closed after the loop (`finishConnection`). A close that
// arrives while `run`'s start-up waits for the sensor ends those waits at once; the rest
// of the sequence follows when the start-up has returned, and `run` then ends (status 0)
// without entering the event loop.

#include "app/AppSettings.h"
#include "app/CommandLine.h"

#include <QObject>
#include <memory>

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class Popups;
class ParameterPresenter;
class ConnectionController;
class MainPanelController;
class TransferLoops;
class PanelHelp;
class ParamsController;
class RecorderController;
class CalibrationController;
class GraphDataController;
class MqttController;
class QualityController;

class MainController : public QObject {
    Q_OBJECT
public:
    MainController(app::Session& session, MainWindow& window, Popups& popups, QObject* parent = nullptr);
    ~MainController() override;

    /// Everything before the event loop. Returns the identification's result (1 accepted;
    /// 0 or -1 otherwise, also when the line did not open).
    int startup(const app::CommandLine& options);
    /// startup, then --run/--video once accepted, the event loop, and the end of the
    /// connection. Returns the exit status.
    int run(const app::CommandLine& options);
    /// The close sequence of the main panel (without the window itself).
    void closeSequence();
    /// After the event loop: disconnect from the TCP server, close the COM port.
    void finishConnection();

    void UpdateDependentControls();
    void SaveSettingsFile();
    void LoadSettingsFile();

    ParameterPresenter& parameters() { return *m_parameters; }
    ConnectionController& connection() { return *m_connection; }
    TransferLoops& transfer() { return *m_loops; }
    MainPanelController& panel() { return *m_panel; }
    ParamsController& params() { return *m_params; }
    RecorderController& recorder() { return *m_recorder; }
    CalibrationController& calibration() { return *m_calibration; }
    GraphDataController& graphData() { return *m_graphData; }
    MqttController& mqtt() { return *m_mqtt; }
    QualityController& quality() { return *m_quality; }
    /// What the settings file gave at start-up.
    const app::SettingsReadReport& settingsReport() const { return m_settingsReport; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InitApplicationGui();
    void ShowBranding();
    /// The stored size and position, limited to the screen; called before and after the
    /// window is shown (the frame around it is known only then).
    void applyPanelPlacement(bool shown);
    void showStatus(const QString& text);
    void appendLog(const QString& text);
    void setMillimetreSwitch(int value);

    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    std::unique_ptr<ParameterPresenter> m_parameters;
    std::unique_ptr<ConnectionController> m_connection;
    std::unique_ptr<TransferLoops> m_loops;
    std::unique_ptr<MainPanelController> m_panel;
    std::unique_ptr<ParamsController> m_params;
    std::unique_ptr<RecorderController> m_recorder;
    std::unique_ptr<CalibrationController> m_calibration;
    std::unique_ptr<GraphDataController> m_graphData;
    std::unique_ptr<MqttController> m_mqtt; ///< after m_loops: ends before them
    std::unique_ptr<QualityController> m_quality;
    std::unique_ptr<PanelHelp> m_panelHelp;
    app::SettingsReadReport m_settingsReport;
    bool m_starting = false; ///< run() is inside startup()
    bool m_running = false;
    bool m_closing = false;
};

} // namespace kvox::gui
