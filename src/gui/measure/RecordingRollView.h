#pragma once
// A recorded file in the main panel's roll graph (`RecordingDisplay`), opened on the QUALITY
// page: every sample of the file, zoomed and scrolled over the whole file, until the next
// RUN or VIDEO returns the roll graph to the live strip chart (TransferLoops calls `leave`).
//
// What is drawn is computed by the core (recorder/RecordingGraph.h): the slice in view, every
// row or each pixel column's smallest and largest value, the axes, the texts. The x axis
// counts samples from 1; its caption gives the file's start time and interval, the label
// beside the graph the samples and times in view, the readout under the pointer a sample's
// time and value.
//
// Working it: the mouse wheel zooms about the pointer (1.25 times per notch; with Shift, or a
// sideways wheel, it scrolls), dragging with the left button moves the file, a double click
// shows the whole file, the scroll bar under the graph moves through it; with the graph
// focused (click) + and - zoom, Left and Right move by a tenth, Home and End go to either end.
// The right click stays the graph's help.
//
// While shown the graph is an x-y plot (not a strip chart), the video graph, the RAW, ZOOM and
// ROLL-MODE elements are hidden. A recording is refused while RUN, VIDEO or a recording runs.
//
// GUI thread only.

#include "gui/measure/RecordingDisplay.h"
#include "measure/GraphReadout.h"
#include "recorder/RecordingGraph.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace kvox::gui {

class LoopService;
class MainWindow;

class RecordingRollView : public QObject, public RecordingDisplay {
    Q_OBJECT
public:
    RecordingRollView(MainWindow& window, const LoopService& loops, QObject* parent = nullptr);
    ~RecordingRollView() override;

    bool showRecording(recorder::RecordedFile file, QString* why) override;
    /// Ends the recording view: the roll graph becomes a strip chart again (its history is
    /// then the caller's to plot), the scroll bar and span label hide, ZOOM and ROLL-MODE show.
    /// True when a recording was shown.
    bool leave();

    bool active() const { return m_file.has_value(); }
    /// The file shown; nullptr when none.
    const recorder::RecordedFile* file() const { return m_file ? &*m_file : nullptr; }
    recorder::RecordingSpan span() const { return m_span; }

    /// Shows `span` (moved into the file as needed).
    void setSpan(recorder::RecordingSpan span);
    /// Zoom by `factor` about `anchor` (0 left … 1 right edge of the plot area).
    void zoom(double factor, double anchor);
    void scrollBy(std::int64_t rows);
    void showWhole();
    /// Draws the span in view again (after a resize, or when another part set the axes).
    void redraw();
    /// The readout for the pointer at `x` (data units).
    measure::GraphReadout readout(double x) const;

signals:
    /// The rows in view have changed.
    void spanChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The pointer's place in the plot area, 0 left … 1 right.
    double anchorAt(double pixelX) const;
    bool handleKey(int key);

    MainWindow& m_window;
    const LoopService& m_loops;
    std::optional<recorder::RecordedFile> m_file;
    recorder::RecordingSpan m_span;
    bool m_dragging = false;
    double m_dragX = 0.0;
    std::size_t m_dragFirst = 0;
    bool m_redrawQueued = false;
    QString m_liveToolTip;
    Qt::FocusPolicy m_liveFocus = Qt::NoFocus;
};

} // namespace kvox::gui
