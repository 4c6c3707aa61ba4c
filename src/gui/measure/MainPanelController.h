#pragma once
// The main panel's controls: the wiring of RUN, STOP and VIDEO to the loops
// (`TransferLoops`), RESET, SEND, GET, the memory target, E-BEG/E-END, the mm/pixel switch,
// the zoom and raw toggles, the help of these controls, and the TEACH button of the
// evaluation page.
//
// SEND, GET, TEACH and RESET talk to the sensor at once, or are deferred to the running loop,
// or refused, as the loops decide (`TransferLoops::performNow`, whose header states the
// rules). SEND and GET with the FILE target write or read the parameter file instead (no
// exchange). Texts go to the status line through the loops' `showStatus`.
//
// GUI thread only.

#include "gui/popups/Popups.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QEvent;
class QWidget;

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class ParameterPresenter;
class TransferLoops;

class MainPanelController : public QObject {
    Q_OBJECT
public:
    MainPanelController(app::Session& session, MainWindow& window, Popups& popups, ParameterPresenter& parameters,
                        TransferLoops& loops, QObject* parent = nullptr);
    ~MainPanelController() override;

    // --- the controls' actions (also used by tests and the command line) ---------------
    void resetCommit();
    void sendPressed();
    void sendCommit();
    void getPressed();
    void getCommit();
    void teachPressed();
    void teachCommit();
    /// Keeps the RAM/EEPROM/FILE group and `MemoryTarget` consistent.
    void memoryRadioChanged();
    void edgeLeftCommit();
    void edgeRightCommit();
    void millimetreSwitchChanged(bool millimetres);
    void rawToggleChanged(bool on);
    /// Shows the help text of `control` (one of the main panel's controls) at its place.
    /// False when the control has no help.
    bool showHelpFor(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectControls();
    void showStatus(const QString& text);
    /// The file dialog of the parameter file, for saving or loading.
    FileRequest parameterFileRequest(FileDialogMode mode) const;
    /// Status-line tool tip after a parameter-file SEND or GET (`failure` empty on success).
    void showFileOutcomeTip(const QString& failure);

    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    ParameterPresenter& m_parameters;
    TransferLoops& m_loops;
};

} // namespace kvox::gui
