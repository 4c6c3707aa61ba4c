#pragma once
// Interface: what controllers outside measure/ may ask of the RUN and VIDEO loops
// (`TransferLoops`, whose header states the loop rules), and what they learn from them.
//
// Ask: an exchange run at once or kept for the running loop (`runOrDefer`), the calibration
// orders the loop sends for the calibration flags (`setCalibrationOrder`), whether a loop is
// on the stack or a recording refuses orders, a recording's own loop counted as one
// (`enterLoop`/`leaveLoop`), a RUN started by another page. Show: a frame, a video profile
// or stale readouts as the loops show them. Learn: each frame shown and taken, each status
// text, and the end of a transfer.
//
// GUI thread only.

#include "measure/VideoDisplay.h"

#include <QObject>
#include <QString>

#include <functional>

namespace kvox::gui {

/// Status text of RUN or VIDEO pressed while the previous loop is still finishing its pass.
inline const char* const kLoopStillEndingText = "Data-Transfer still ending - please try again!";

/// How long a notice (`LoopService::showNotice`) stays in the status line while a loop runs.
inline constexpr int kNoticeMs = 3000;

/// Status text of an order to the sensor pressed while a recording runs.
inline const char* const kRecorderBusyText = "LINE BUSY! Data-Recorder active - press STOP RECORD first!";

class LoopService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// True while RUN or VIDEO (or a recording) is on the stack.
    virtual bool loopActive() const = 0;
    /// True, with the recorder's busy text in the status line, while a recording runs.
    virtual bool refusedWhileRecording() = 0;
    /// Runs `exchange` at once, keeps it for the running loop, or refuses it (false).
    virtual bool runOrDefer(std::function<void()> exchange) = 0;
    /// The calibration order (0 stop, 1 start, 2 save) that the loops perform for the
    /// calibration flags; empty: the flags are only cleared.
    virtual void setCalibrationOrder(std::function<void(int mode)> order) = 0;
    /// A recording runs inside the caller until `leaveLoop`: it counts as a loop on the stack.
    virtual void enterLoop() = 0;
    virtual void leaveLoop() = 0;
    /// The RUN loop; returns when it has ended.
    virtual void RunTransfer() = 0;
    /// Shows `text` (why a control cannot act now) in the status line and keeps it there for
    /// `kNoticeMs` against the running texts of RUN and VIDEO, which would replace it within
    /// a frame; a failure or the end of a loop still replaces it.
    virtual void showNotice(const QString& text) = 0;

    /// Shows `MeasurementValues` in the displays, lamps and the line-position graph.
    virtual void showMeasurement() = 0;
    /// The measurement readouts as stale, until the next frame shown.
    virtual void showReadoutsStale() = 0;
    /// Draws signal and threshold over x, n points each, into the video graph.
    virtual void PlotVideo(const measure::VideoTable& signal, const measure::VideoTable& threshold, const double* x,
                           int n) = 0;

signals:
    /// Every text the loops put into the status line.
    void statusShown(const QString& text);
    /// A loop has shown one more frame.
    void frameShown();
    /// RUN has taken one more frame into `MeasurementValues` (publishing follows it).
    void measurementTaken();
    /// A transfer has ended (a loop's end, or STOP): RUN, VIDEO and GET are enabled again.
    void transferEnded();
};

} // namespace kvox::gui
