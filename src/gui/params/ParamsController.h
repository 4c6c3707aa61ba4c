#pragma once
// The parameter controls of the evaluation and video pages and their help popups.
//
// Each control checks what is entered and keeps its dependants consistent (the rules are the
// core's, params/ParameterRules.h): the tolerance and teach inputs correct out-of-range values
// and update the millimetre readouts; the internal-trigger ring sets the output ring, the
// trigger-pixel input and the main panel's trigger display; the hardware-mode ring dims the
// tolerance inputs; the evaluation- and measurement-mode rings set the main panel's mode texts;
// the CCD-mode ring replaces the resolution line of the model text box; the threshold slider
// redraws the threshold line (FIXED) or the preview curve (AUTO) at once, with or without VIDEO
// running; the threshold-mode ring switches slider, REFRESH VIDEO-THD and the drawn curve.
// Values reach the record and the sensor only with SEND, except TEACH and REFRESH VIDEO-THD.
//
// One exchange at a time. TEACH goes through the loops (`LoopService`: at once when idle,
// otherwise served by the running loop). REFRESH VIDEO-THD asks for confirmation, then stores
// the threshold (RAM or EEPROM by the target switch), pauses 0.2 s with the line held (the
// window stays alive, other exchanges are refused meanwhile), re-reads the sensor's curve and
// redraws; while a loop is on the stack that exchange is handed to the loop, and while another
// exchange waits it is refused with the busy text.
//
// Help. A right click on any control of the two pages (also a dimmed one) shows its help text
// to the right of the tab control, level with the control, and never Qt's context menu.
//
// GUI thread only.

#include <QObject>
#include <QString>

#include <cstdint>
#include <initializer_list>

class QDoubleSpinBox;
class QEvent;
class QSpinBox;
class QWidget;

namespace kvox::app {
class Session;
}

namespace kvox::params {
struct TriggerDisplay;
}

namespace kvox::gui {

class MainWindow;

/// Puts an internal-trigger display (output ring, trigger-pixel input, the main panel's
/// trigger display, label and lamps) into the window. Also used by the dependent-controls
/// update after a connection.
void applyTriggerDisplay(MainWindow& window, const params::TriggerDisplay& display);
class Popups;
class LoopService;

class ParamsController : public QObject {
    Q_OBJECT
public:
    ParamsController(app::Session& session, MainWindow& window, Popups& popups, LoopService& loops,
                     QObject* parent = nullptr);
    ~ParamsController() override;

    // --- the controls' actions (also used by tests) -----------------------------------------
    void evalModeChanged();
    void internalTriggerChanged();
    void upperToleranceChanged();
    void lowerToleranceChanged();
    void teachValueCommit();
    void hardwareModeCommit();
    void measureModeChanged();
    void ccdModeChanged();
    /// Mouse-down on the threshold slider, and any change the user makes to it: in AUTO a
    /// running loop ends after its pass.
    void thresholdSliderPressed();
    void thresholdSliderCommit();
    void thresholdModeCommit();
    void saveThresholdCommit();

    /// Shows the help text of `control` (a control of the evaluation or video page) next to
    /// it. False when the control has no help.
    bool showHelpFor(QWidget* control);
    /// The callback name that identifies `control`'s help, empty for none.
    QString helpKey(const QWidget* control) const;

signals:
    void statusShown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectControls();
    void registerHelp(QWidget* control, const char* callback);
    void showStatus(const QString& text);
    uint16_t thresholdMode() const;
    int pixelCount() const;
    double pixelsToMm(uint16_t pixels) const;
    /// Puts a corrected tolerance into its input and its millimetres into the readouts.
    void showTolerance(QSpinBox* input, uint16_t pixels, std::initializer_list<QDoubleSpinBox*> readouts);
    /// The store, pause, re-read and redraw of REFRESH VIDEO-THD.
    void storeThreshold(uint16_t percent, bool toRam);
    void plotThresholdPreview();

    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    LoopService& m_loops;
};

} // namespace kvox::gui
