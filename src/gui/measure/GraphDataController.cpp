#include "GraphDataController.h"

#include "app/Session.h"
#include "export/GraphTables.h"
#include "gui/measure/RecordingRollView.h"
#include "gui/measure/TransferLoops.h"
#include "gui/popups/FileExport.h"
#include "gui/widgets/HoverReadout.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/window/MainWindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStyle>

#include <vector>

namespace kvox::gui {

namespace {

const char* const kHelpExport = "EXPORT-BUTTON:\nSave the video profile, the roll history\nor the line position as "
                                "CSV file, or a graph\nas PNG picture (keyboard: Ctrl+E).";

struct ExportItem {
    GraphExport what;
    const char* menuText;
    const char* name;     ///< what the status line calls it
    const char* fileName; ///< proposed file name
    bool csv;
};

constexpr ExportItem kItems[] = {
    {GraphExport::VideoCsv, "&Video profile as CSV...", "Video profile", "K-VOX-DX-video.csv", true},
    {GraphExport::VideoPng, "Video &graph as PNG...", "Video graph", "K-VOX-DX-video.png", false},
    {GraphExport::RollCsv, "&Roll history as CSV...", "Roll history", "K-VOX-DX-roll.csv", true},
    {GraphExport::RollPng, "R&oll graph as PNG...", "Roll graph", "K-VOX-DX-roll.png", false},
    {GraphExport::LineCsv, "&Line position as CSV...", "Line position", "K-VOX-DX-line.csv", true},
    {GraphExport::LinePng, "L&ine-position graph as PNG...", "Line-position graph", "K-VOX-DX-line.png", false},
};

const ExportItem& itemOf(GraphExport what)
{
    for (const ExportItem& item : kItems)
        if (item.what == what)
            return item;
    return kItems[0];
}

uint32_t rgbOf(const QColor& c)
{
    return static_cast<uint32_t>(c.rgb()) & 0xFFFFFFu;
}

} // namespace

GraphDataController::GraphDataController(app::Session& session, MainWindow& window, Popups& popups,
                                         TransferLoops& loops, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
    , m_loops(loops)
{
    auto& ui = m_window.ui();
    m_menu = new QMenu(ui.exportButton);
    for (const ExportItem& item : kItems) {
        QAction* action = m_menu->addAction(QString::fromLatin1(item.menuText));
        const GraphExport what = item.what;
        connect(action, &QAction::triggered, this, [this, what] { exportGraph(what); });
        if (what == GraphExport::VideoPng || what == GraphExport::RollPng)
            m_menu->addSeparator();
    }
    ui.exportButton->setIcon(m_window.style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui.exportButton->setMenu(m_menu);
    ui.exportButton->setPopupMode(QToolButton::InstantPopup);
    ui.exportButton->setContextMenuPolicy(Qt::DefaultContextMenu);
    ui.exportButton->installEventFilter(this);

    m_shortcut = new QAction(QStringLiteral("Export"), &m_window);
    m_shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    m_shortcut->setShortcutContext(Qt::WindowShortcut);
    m_window.addAction(m_shortcut);
    connect(m_shortcut, &QAction::triggered, this, [this] { m_window.ui().exportButton->showMenu(); });
    ui.exportButton->setToolTip(QStringLiteral("Save graph data as CSV or a graph as PNG (Ctrl+E)"));

    m_videoReadout = new HoverReadout(ui.videoGraph, [this](const QPointF& p) {
        const auto& plot = m_loops.lastVideoPlot();
        return measure::videoReadout(plot.x, plot.n, plot.signal, plot.threshold, m_session.model.VideoXPixel,
                                     plot.x == m_session.model.VideoXMm.data(), p.x());
    });
    m_rollReadout = new HoverReadout(ui.rollGraph, [this](const QPointF& p) {
        const RecordingRollView& recording = m_loops.recordingView();
        return recording.active() ? recording.readout(p.x()) : measure::rollReadout(m_session.roll, p.x());
    });
    connect(&m_loops.recordingView(), &RecordingRollView::spanChanged, this, [this] { m_rollReadout->refresh(); });
    connect(&m_loops, &TransferLoops::frameShown, this, [this] {
        m_videoReadout->refresh();
        m_rollReadout->refresh();
    });
}

GraphDataController::~GraphDataController()
{
    m_window.ui().exportButton->removeEventFilter(this);
    delete m_videoReadout;
    delete m_rollReadout;
}

bool GraphDataController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window.ui().exportButton && event->type() == QEvent::ContextMenu) {
        m_window.showHelp(QString::fromLatin1(kHelpExport), m_window.ui().exportButton);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void GraphDataController::showStatus(const QString& text)
{
    m_session.link.state().StatusText.set(text);
    m_window.ui().statusLine->setText(text);
}

QByteArray GraphDataController::csvContent(GraphExport what, QString* reason) const
{
    auto& ui = m_window.ui();
    switch (what) {
    case GraphExport::VideoCsv: {
        const auto& plot = m_loops.lastVideoPlot();
        if (plot.n <= 0) {
            if (reason)
                *reason = QStringLiteral("no video profile yet - press VIDEO first");
            return {};
        }
        return dataexport::toCsv(dataexport::videoProfileTable(m_session.model.VideoXPixel, m_session.model.VideoXMm,
                                                               plot.signal, plot.threshold, plot.n));
    }
    case GraphExport::RollCsv:
        if (m_loops.recordingView().active()) {
            if (reason)
                *reason = QStringLiteral("the roll graph shows a recording - its data are the recorded file");
            return {};
        }
        if (m_session.roll.storedPoints() == 0) {
            if (reason)
                *reason = QStringLiteral("no roll history yet - press RUN first");
            return {};
        }
        return dataexport::toCsv(dataexport::rollHistoryTable(m_session.roll));
    case GraphExport::LineCsv: {
        using Kind = dataexport::LineGraphElement::Kind;
        const PlotWidget* line = ui.linePositionGraph;
        std::vector<dataexport::LineGraphElement> elements;
        const Kind cursors[] = {Kind::PositionCursor, Kind::EvalBeginCursor, Kind::EvalEndCursor};
        for (int n = 1; n <= 3; ++n) {
            const double x = line->graphCursor(n).x();
            elements.push_back({cursors[n - 1], x, x});
        }
        for (int i = 0; i < line->rectangleCount(); ++i) {
            const PlotWidget::Rect& r = line->rectangle(i);
            elements.push_back({dataexport::rectangleKind(rgbOf(r.fill)), r.x1, r.x2});
        }
        return dataexport::toCsv(dataexport::lineGraphTable(elements));
    }
    default:
        return {};
    }
}

bool GraphDataController::exportGraph(GraphExport what)
{
    const ExportItem& item = itemOf(what);
    const QString name = QString::fromLatin1(item.name);
    auto& ui = m_window.ui();

    // Take the data before the dialog: what was on screen when the user asked.
    QByteArray content;
    if (item.csv) {
        QString reason;
        content = csvContent(what, &reason);
        if (content.isEmpty()) {
            showStatus(QStringLiteral("%1 not saved: %2!").arg(name, reason));
            return false;
        }
    } else {
        PlotWidget* graph = what == GraphExport::VideoPng  ? ui.videoGraph
                            : what == GraphExport::RollPng ? ui.rollGraph
                                                           : ui.linePositionGraph;
        // The video and roll graphs share one place; a hidden one is drawn at the other's size.
        if (!graph->isVisible() && (graph == ui.videoGraph || graph == ui.rollGraph)) {
            const PlotWidget* shown = graph == ui.videoGraph ? ui.rollGraph : ui.videoGraph;
            graph->resize(shown->size());
        }
        content = pngBytes(graph->toImage());
        if (content.isEmpty()) {
            showStatus(QStringLiteral("%1 not saved: the graph cannot be drawn!").arg(name));
            return false;
        }
    }

    m_session.paths.ensureDirectories();
    const ExportResult result =
        exportToFile(m_popups, m_session.paths.projectDir, QString::fromLatin1(item.fileName), content);
    showStatus(result.statusText(name));
    return result.saved;
}

} // namespace kvox::gui
