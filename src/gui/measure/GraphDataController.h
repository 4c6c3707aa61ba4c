#pragma once
// Data out of the main panel's graphs: the EXPORT button (and Ctrl+E) saves the video
// profile, the roll history and the line-position graph as CSV, and each graph as PNG;
// hovering over the video and roll graphs shows the value under the pointer.
//
// Files: chosen with the file dialog of `Popups` (start folder: the working folder;
// an existing file is overwritten only after the "ATTENTION!" question), written whole or
// not at all (QSaveFile). CSV as dataexport::toCsv writes it (UTF-8, RFC 4180, decimal
// point whatever the locale; columns in export/GraphTables.h). The outcome is shown in
// the status line. Exporting talks to no sensor, so it works during RUN and VIDEO: it
// saves what the graphs show at that moment.
//
// Readouts: the video graph's from the profile last drawn (TransferLoops'
// lastVideoPlot), the roll graph's from the roll history (`Session::roll`), or from the
// recording it shows (RecordingRollView); both are re-read after every frame a loop shows,
// the roll graph's also when the recording is zoomed or scrolled. While the roll graph shows
// a recording its CSV is refused (the data are the recorded file); its PNG is what it shows.
//
// The right click on the graphs and on EXPORT keeps showing help. GUI thread only.

#include "gui/widgets/HoverReadout.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QAction;

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class Popups;
class TransferLoops;

enum class GraphExport { VideoCsv, VideoPng, RollCsv, RollPng, LineCsv, LinePng };

class GraphDataController : public QObject {
    Q_OBJECT
public:
    GraphDataController(app::Session& session, MainWindow& window, Popups& popups, TransferLoops& loops,
                        QObject* parent = nullptr);
    ~GraphDataController() override;

    /// Asks for a file and saves `what` there. True when the file was written.
    bool exportGraph(GraphExport what);

    QMenu* exportMenu() const { return m_menu; }
    /// The window action that opens the export menu (Ctrl+E).
    QAction* menuShortcut() const { return m_shortcut; }
    HoverReadout* videoReadout() const { return m_videoReadout; }
    HoverReadout* rollReadout() const { return m_rollReadout; }

    /// The contents of a CSV export as they would be written now (empty when there is no
    /// data yet; `reason` then says why).
    QByteArray csvContent(GraphExport what, QString* reason = nullptr) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStatus(const QString& text);

    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    TransferLoops& m_loops;
    QMenu* m_menu = nullptr;
    QAction* m_shortcut = nullptr;
    QPointer<HoverReadout> m_videoReadout; ///< children of the graphs, removed with this controller
    QPointer<HoverReadout> m_rollReadout;
};

} // namespace kvox::gui
