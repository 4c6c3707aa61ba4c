#pragma once
// The RUN and VIDEO loops, the service of their deferred requests, and the measurement,
// roll-graph and video displays they drive. RUN, STOP and VIDEO enter here; the other
// controls of the main panel are `MainPanelController`'s, and other controllers reach the
// loops through `LoopService`.
//
// Loops. `RunTransfer` and `VideoTransfer` are loops inside the call that started them
// (a button's click, or the command line). They repeat while `TransferState` is 0; the
// link's waits process the GUI thread's events, so STOP and the other buttons act inside
// them. The RUN loop processes no events of its own; the VIDEO loop processes the pending
// events once per pass. Neither ever spins: every pass waits for the sensor's replies.
//
// One exchange at a time. While a loop is on the stack (running, or stopped but finishing
// its pass), SEND, GET, TEACH and RESET set their deferred flag (`performNow`) and the loop
// serves it after its next frame, in the order SEND, GET, TEACH, RESET, calibration save,
// calibration start, calibration stop. While a recording runs (its loop serves no requests,
// and in triggered mode an exchange would take the sensor's trigger frames off the line) they
// are refused instead, with `kRecorderBusyText` in the status line; so are the exchanges of
// other controllers (`runOrDefer`, `refusedWhileRecording`). The same deferral happens when
// `TransferState` is not 1 (as after a failed loop, -1). With
// no loop and `TransferState` 1 they talk to the sensor at once, unless another exchange
// (a connection, for instance) is still waiting for its reply: then they are refused with
// `kLineBusyText` in the status line. RUN and VIDEO are refused while a loop is still on
// the stack or an exchange waits (`kLoopStillEndingText`, `kLineBusyText`).
//
// Texts are shown in the status line (and left in the link's StatusText); texts of the
// command wrappers reach the status line through the link's `statusShown` signal, which
// the application connects.
//
// RUN puts every frame into `MeasurementValues`, StatusText and the roll history; the
// widgets (status line, displays, lamps, both graphs) show the newest frame at most 50
// times a second and always after the loop's last frame, since a screen shows no more and
// painting each of thousands of frames a second would slow the line down. A presentation
// is the measurement view (computed by the core, then only the widgets whose value
// changed are touched) and the roll graph (the whole 600-value history re-plotted into
// the strip chart). VIDEO shows every frame (two transactions and a profile each). Graph
// repaints are coalesced by Qt (update(), never repaint()).
//
// GUI thread only.

#include "gui/measure/LoopService.h"
#include "link/SensorData.h"
#include "measure/DisplayTypes.h"
#include "measure/RollGraph.h"
#include "measure/VideoDisplay.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QAbstractSpinBox;

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class ParameterPresenter;
class RecordingRollView;

class TransferLoops : public LoopService {
    Q_OBJECT
public:
    TransferLoops(app::Session& session, MainWindow& window, ParameterPresenter& parameters, QObject* parent = nullptr);
    ~TransferLoops() override;

    /// The RUN loop; returns when it has ended. Prepares the roll graph as RUN's mouse-down
    /// does, so that it can be started from the command line as well.
    void RunTransfer() override;
    /// The VIDEO loop; returns when it has ended. Prepares the video graph's axes as VIDEO's
    /// mouse-down does and selects RAM, so that it can be started from the command line.
    void VideoTransfer();
    /// Common end of both loops (also STOP's commit): buttons enabled again, the end text,
    /// REFRESH VIDEO-THD by the threshold mode, `TransferState` 0 becomes 1; then
    /// `transferEnded`.
    void EndTransfer();

    // --- RUN, STOP and VIDEO (the buttons' press and click) ----------------------------
    void runPressed();
    void stopPressed();
    void stopCommit();
    void videoPressed();
    void videoCommit();
    /// Selects a memory target (1 RAM, 2 EEPROM, 3 FILE) as the radio buttons do.
    void selectMemoryTarget(int32_t target);

    /// Shows `MeasurementValues` in the displays, lamps and the line-position graph.
    void showMeasurement() override;
    /// Rolls `MeasurementValues` into the roll history and shows the roll graph.
    void updateRollGraph();
    /// Draws signal (red) and threshold (dark green) over x, n points each (n <= 256), with
    /// manual refresh: the graph is repainted once.
    void PlotVideo(const measure::VideoTable& signal, const measure::VideoTable& threshold, const double* x,
                   int n) override;
    /// Redraws the video graph with the current tables, the x table in use and the threshold
    /// of `occasion` (the mm/pixel switch, for example).
    void redrawVideo(measure::VideoOccasion occasion);
    /// After the mm/pixel switch: the roll graph's axis and the last frame's readouts at once
    /// in the new unit (also after STOP), the video graph too while no loop runs; while RUN
    /// is not running the roll history is converted into the new unit as well.
    void showInNewUnit();

    /// Performs the deferred requests whose flags are set, in table order. Each flag is
    /// cleared before its request runs, so that a press during that exchange is kept for
    /// the next frame.
    void serveDeferredRequests();

    /// An order of the main panel that talks to the sensor.
    enum class Request { Send, Get, Teach, Reset };
    /// A request from a button: at once, deferred, or refused (see the header comment).
    /// Returns true when it is to be performed at once.
    bool performNow(Request request);

    /// The calibration order (0 stop, 1 start, 2 save) that the loops perform for the
    /// calibration flags; set by the calibration pages. Without one the flags are only cleared.
    void setCalibrationOrder(std::function<void(int mode)> order) override { m_calibrationOrder = std::move(order); }

    /// An exchange of another controller (storing the video threshold, for instance): run at
    /// once when no loop is on the stack and no exchange waits; kept for the loop, which runs
    /// it after the deferred requests of its next frame, while RUN or VIDEO is on the stack (a
    /// newer one replaces one not yet run); refused with `kRecorderBusyText` while a recording
    /// runs and with `kLineBusyText` when an exchange waits without a loop. Returns false only
    /// when refused.
    bool runOrDefer(std::function<void()> exchange) override;

    /// What the last `PlotVideo` drew: copies of both curves, the x table and the count.
    struct VideoPlot {
        measure::VideoTable signal{};
        measure::VideoTable threshold{};
        const double* x = nullptr;
        int n = 0;
    };
    const VideoPlot& lastVideoPlot() const { return m_lastVideoPlot; }

    /// True while RUN or VIDEO is on the stack (running or finishing its pass).
    bool loopActive() const override { return m_loopDepth > 0; }
    void showNotice(const QString& text) override;
    /// A recording runs inside the caller: until `leaveLoop`, RUN and VIDEO are refused, and so
    /// are SEND, GET, TEACH, RESET and the other controllers' exchanges (`kRecorderBusyText`).
    void enterLoop() override
    {
        ++m_loopDepth;
        ++m_recordingDepth;
    }
    void leaveLoop() override
    {
        --m_loopDepth;
        --m_recordingDepth;
    }
    /// True, with `kRecorderBusyText` in the status line, while a recording runs: an order to
    /// the sensor is then refused rather than kept for a later loop.
    bool refusedWhileRecording() override;
    /// The measurement readouts of the main panel as stale (grey text, no tolerance colour)
    /// after a loop ended on a failed exchange; the next frame shown makes them current.
    void showReadoutsStale() override;
    bool readoutsStale() const { return m_readoutsStale; }
    /// Frames shown by the loops since the program started.
    uint64_t framesShown() const { return m_frames; }

    /// Puts `text` into the status line and the link's StatusText (`statusShown`).
    void showStatus(const QString& text);

    /// A recorded file in the roll graph (opened on the QUALITY page); RUN and VIDEO end it,
    /// and RUN's roll history is then shown again.
    RecordingRollView& recordingView() { return *m_recording; }

private:
    /// False, with the reason in the status line, while a loop is still ending or an
    /// exchange waits; a new loop then does not start.
    bool canStartLoop();
    void setAlarmColours(bool red);
    measure::RollGraphInputs rollInputs() const;
    /// Rolls the frame into the roll history (every frame).
    void rollFrame();
    /// Puts the newest frame into the widgets: status line, displays, both graphs.
    void presentFrame();
    void presentRollGraph();
    /// Ends a recording shown in the roll graph and shows the roll history again.
    void leaveRecording();
    void prepareRunPanel();
    void prepareVideoPanel();
    void prepareVideoAxes();
    void setPending(Request request, bool on);
    void failLoop(const QString& text);
    void showReadoutsCurrent();
    /// The main panel's measurement readouts.
    QList<QAbstractSpinBox*> readouts();
    int16_t pixelCount() const;
    uint16_t thresholdMode() const;
    const double* videoX() const;

    app::Session& m_session;
    MainWindow& m_window;
    ParameterPresenter& m_parameters;
    std::function<void(int)> m_calibrationOrder;
    std::function<void()> m_deferredExchange;

    int m_loopDepth = 0;
    int m_recordingDepth = 0;
    bool m_runActive = false; ///< the RUN loop is on the stack (it pushes roll points)
    bool m_direction = false;
    uint64_t m_frames = 0;
    const QString m_forwardText;
    const QString m_backwardText;

    /// Colours and labels last applied, so that a frame touches only what changes.
    struct Shown {
        uint32_t toleranceColour = 0;
        uint32_t triggerColour = 0;
        double lineXMax = -1.0;
        int16_t rollDecimals = -1;
        const char* rollCaption = nullptr;
    };
    Shown m_shown;
    VideoPlot m_lastVideoPlot;
    measure::RollGraphView m_rollView;
    std::unique_ptr<RecordingRollView> m_recording;
    QElapsedTimer m_presentClock;
    QElapsedTimer m_noticeClock; ///< started by showNotice
    /// A notice is held: the loops' running texts leave the status line alone.
    bool noticeHeld() const { return m_noticeClock.isValid() && m_noticeClock.elapsed() < kNoticeMs; }
    bool m_unpresented = false;
    bool m_readoutsStale = false;
    bool m_measurementShown = false; ///< a frame has reached the readouts
};

} // namespace kvox::gui
