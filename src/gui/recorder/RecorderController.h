#pragma once
// The recorder page: the file button, the RS-232 mode ring with its enable rules, the
// number of samples and the interval with the duration estimate, START RECORD and STOP
// RECORD, the start date and time, the sample counter, the duration and the recorder
// message, and the help texts of the ring and the two inputs.
//
// File type: DAT writes the recorder's text file, CSV the spreadsheet form that
// `kvoxdx-cli record --format csv` writes (the same core writer).
//
// Recording. `StartRecord` runs a whole recording inside the call (the button's click):
// the overwrite question, the header, the loop of `recorder::Recording` over the link,
// and the end texts. The loop blocks in the event loop between samples, so STOP RECORD,
// STOP and closing the window act inside it by setting `TransferState` to 1. While it
// runs, RUN, VIDEO, TEACH and START RECORD are dimmed; the loops (`LoopService`) count
// the recording as a loop on the stack, so RUN and VIDEO are refused, and every other
// order to the sensor (SEND, GET, RESET, REFRESH VIDEO-THD, the calibration orders) is
// refused with the recorder's busy text rather than kept for a later loop. START RECORD is
// refused while RUN or VIDEO runs or an exchange waits; the reason stays in the status line
// for a few seconds (a notice of the loops), where the running loop's texts would replace it
// at once. A recording that ends on a failed exchange leaves the readouts shown as stale.
//
// Each sample is shown like any measurement (the loops'
// `showMeasurement`); the widgets follow at most 50 times a second and always after the
// last sample, so that a high trigger rate is not slowed down by painting. Each sample and
// the start and end of a recording are also signalled (for publishing).
//
// GUI thread only.

#include "gui/popups/Popups.h"
#include "gui/recorder/RecordingEvents.h"
#include "recorder/Recording.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <optional>

class QWidget;
class QEvent;

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class LoopService;

/// Status text of START RECORD pressed while another loop runs.
inline const char* const kRecorderLoopRunningText = "Data-Transfer running - press STOP first!";
/// Recorder message while the RS-232-Mode ring shows a mode other than the one last sent.
inline const char* const kModeNotSentText = "mode on the page not sent - press SEND first";

class RecorderController : public RecordingEvents, private recorder::RecorderView {
    Q_OBJECT
public:
    RecorderController(app::Session& session, MainWindow& window, Popups& popups, LoopService& loops,
                       QObject* parent = nullptr);
    ~RecorderController() override;

    // --- the controls' actions (also used by tests) ---------------------------------
    void fileButtonCommit();
    /// The file type ring (DAT or CSV): a recorder path with the other type's suffix
    /// follows the choice; the next recording writes the chosen form.
    void fileTypeChanged();
    /// True when the file type ring shows CSV (the spreadsheet form of `record --format csv`).
    bool csvChosen() const;
    void modeRingChanged();
    /// The RS-232 mode rules for the recorder's controls (also `UpdateDependentControls`).
    /// START RECORD stays dimmed while a recording runs.
    void applyModeRules(int mode);
    void sampleCountChanged();
    void intervalChanged();
    /// START RECORD: a whole recording; returns when it has ended or was not started.
    void StartRecord();
    void stopRecordCommit();
    /// Shows the help text of the ring, the number of samples or the interval.
    bool showHelpFor(QWidget* control);

    bool recording() const { return m_recording; }
    /// The last recording (null before the first).
    const recorder::Recording* lastRecording() const { return m_last.get(); }

signals:
    /// Every text this controller puts into the status line.
    void statusShown(const QString& text);

private:
    // RecorderView
    void showMessage(const QString& text, uint32_t colour) override;
    void showStatus(const QString& text) override;
    void sampleTaken(const Sample& sample) override;
    void showDuration(const recorder::Duration& duration) override;
    void setIn0Lamp(bool on) override;
    void log(const QString& text) override;

    void showStatusNow(const QString& text);
    void setButtonsForRecording(bool recording);
    /// Puts what the loop left pending into the widgets, now or within 20 ms.
    void schedulePresent();
    void present();

    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    LoopService& m_loops;
    std::unique_ptr<recorder::Recording> m_last;
    bool m_recording = false;
    /// The ring's mode differs from the mode last sent: the recorder message says so
    /// while the recording runs (the loop follows the mode sent, not the ring).
    bool m_modeNotSent = false;

    struct Pending {
        std::optional<QString> message;
        uint32_t messageColour = 0;
        std::optional<QString> status;
        std::optional<uint32_t> counter;
        bool measurement = false;
    };
    Pending m_pending;
    std::optional<bool> m_in0Lamp; ///< the IN0 lamp as the recording drives it
    QElapsedTimer m_presentClock;
    QTimer m_presentTimer;
};

} // namespace kvox::gui
