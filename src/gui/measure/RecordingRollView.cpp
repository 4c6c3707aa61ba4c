#include "RecordingRollView.h"

#include "gui/measure/LoopService.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/window/MainWindow.h"
#include "measure/DisplayTypes.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kvox::gui {

namespace {

using Axis = PlotWidget::Axis;

/// Zoom per notch of the mouse wheel (120 eighths of a degree) and per + or - key.
constexpr double kWheelZoom = 1.25;
constexpr double kKeyZoom = 2.0;
/// A sideways notch or an arrow key moves by this part of the rows in view.
constexpr double kScrollPart = 0.1;

const char* const kRecordingToolTip = "Recording: the wheel zooms, dragging or the scroll bar moves, a double click "
                                      "shows the whole file; RUN returns to the live values";
const char* const kHelpScrollBar = "RECORDING-SCROLL-BAR:\nMoves through the recording shown in the\nroll graph. The "
                                   "mouse wheel over the graph\nzooms, dragging moves, a double click\nshows the whole "
                                   "file. RUN returns the\ngraph to the live values.";

QColor colourOf(uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

} // namespace

RecordingRollView::RecordingRollView(MainWindow& window, const LoopService& loops, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_loops(loops)
{
    auto& ui = m_window.ui();
    ui.rollGraph->installEventFilter(this);
    QScrollBar* bar = ui.recordingScrollBar;
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (active())
            setSpan({static_cast<std::size_t>(std::max(value, 0)), m_span.count});
    });
    // The span's text takes the room ZOOM and ROLL-MODE leave; it never widens the window.
    ui.recordingSpanLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui.graphControlLayout->setStretchFactor(ui.recordingSpanLabel, 1);
    ui.recordingSpanLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter); // clipped at its end, if at all
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this,
            [this] { m_window.showHelp(QString::fromLatin1(kHelpScrollBar), m_window.ui().recordingScrollBar); });
}

RecordingRollView::~RecordingRollView()
{
    m_window.ui().rollGraph->removeEventFilter(this);
}

bool RecordingRollView::showRecording(recorder::RecordedFile file, QString* why)
{
    if (m_loops.loopActive()) {
        if (why)
            *why = QStringLiteral("the roll graph stays live while RUN, VIDEO or a recording runs");
        return false;
    }
    auto& ui = m_window.ui();
    PlotWidget* roll = ui.rollGraph;
    if (!active()) {
        m_liveToolTip = roll->toolTip();
        m_liveFocus = roll->focusPolicy();
    }
    m_file = std::move(file);
    m_dragging = false;

    ui.videoGraph->hide();
    ui.videoAxisCaption->hide();
    ui.rawToggle->hide();
    ui.zoomToggle->hide();
    ui.rollModeLabel->hide();
    roll->show();
    ui.recordingScrollBar->show();
    ui.recordingSpanLabel->show();

    roll->clearStripChartMode();
    roll->setAxisCaption(Axis::X, recorder::recordingAxisCaption(*m_file));
    roll->setAxisCaption(Axis::Y, m_file->column);
    roll->setAxisDecimals(Axis::X, 0);
    roll->setAxisDecimals(Axis::Y, -1);
    roll->setToolTip(QString::fromLatin1(kRecordingToolTip));
    roll->setFocusPolicy(Qt::ClickFocus);
    setSpan(recorder::wholeRecording(m_file->values.size()));
    return true;
}

bool RecordingRollView::leave()
{
    if (!active())
        return false;
    m_file.reset();
    m_span = {};
    m_dragging = false;
    auto& ui = m_window.ui();
    PlotWidget* roll = ui.rollGraph;
    roll->deleteAllPlots();
    roll->setAxisCaption(Axis::X, QString());
    roll->setAxisDecimals(Axis::X, -1);
    roll->setToolTip(m_liveToolTip);
    roll->setFocusPolicy(m_liveFocus);
    roll->unsetCursor();
    ui.recordingScrollBar->hide();
    ui.recordingSpanLabel->hide();
    ui.recordingSpanLabel->clear();
    ui.zoomToggle->show();
    ui.rollModeLabel->show();
    emit spanChanged();
    return true;
}

void RecordingRollView::setSpan(recorder::RecordingSpan span)
{
    if (!active())
        return;
    const std::size_t rows = m_file->values.size();
    m_span = recorder::clampSpan(span, rows);
    QScrollBar* bar = m_window.ui().recordingScrollBar;
    {
        const QSignalBlocker block(bar);
        bar->setRange(0, static_cast<int>(rows - m_span.count));
        bar->setPageStep(static_cast<int>(std::max<std::size_t>(m_span.count, 1)));
        bar->setSingleStep(static_cast<int>(std::max<std::size_t>(m_span.count / 10, 1)));
        bar->setValue(static_cast<int>(m_span.first));
    }
    const QString text = recorder::recordingSpanText(*m_file, m_span);
    m_window.ui().recordingSpanLabel->setText(text);
    m_window.ui().recordingSpanLabel->setToolTip(text);
    redraw();
    emit spanChanged();
}

void RecordingRollView::zoom(double factor, double anchor)
{
    if (active())
        setSpan(recorder::zoomSpan(m_span, m_file->values.size(), factor, anchor));
}

void RecordingRollView::scrollBy(std::int64_t rows)
{
    if (active())
        setSpan(recorder::scrollSpan(m_span, m_file->values.size(), rows));
}

void RecordingRollView::showWhole()
{
    if (active())
        setSpan(recorder::wholeRecording(m_file->values.size()));
}

void RecordingRollView::redraw()
{
    m_redrawQueued = false;
    if (!active())
        return;
    PlotWidget* roll = m_window.ui().rollGraph;
    const int columns = std::max(1, static_cast<int>(std::lround(roll->mapping().area().width())));
    const recorder::RecordingPlot plot = recorder::recordingPlot(m_file->values, m_span, columns);
    roll->deleteAllPlots();
    roll->setAxisManual(Axis::X, plot.xAxis.min, plot.xAxis.max);
    roll->setAxisManual(Axis::Y, plot.yAxis.min, plot.yAxis.max);
    roll->plotXY(plot.x.data(), plot.y.data(), static_cast<int>(plot.x.size()), colourOf(measure::kColourRed));
}

measure::GraphReadout RecordingRollView::readout(double x) const
{
    if (!active())
        return {};
    return recorder::recordingReadout(*m_file, m_span, x);
}

double RecordingRollView::anchorAt(double pixelX) const
{
    const QRectF area = m_window.ui().rollGraph->mapping().area();
    return area.width() > 0 ? std::clamp((pixelX - area.left()) / area.width(), 0.0, 1.0) : 0.5;
}

bool RecordingRollView::handleKey(int key)
{
    const auto step = static_cast<std::int64_t>(std::max(1.0, std::round(kScrollPart * double(m_span.count))));
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(kKeyZoom, 0.5);
        return true;
    case Qt::Key_Minus:
        zoom(1.0 / kKeyZoom, 0.5);
        return true;
    case Qt::Key_Left:
        scrollBy(-step);
        return true;
    case Qt::Key_Right:
        scrollBy(step);
        return true;
    case Qt::Key_Home:
        setSpan({0, m_span.count});
        return true;
    case Qt::Key_End:
        setSpan({m_file->values.size(), m_span.count});
        return true;
    default:
        return false;
    }
}

bool RecordingRollView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window.ui().rollGraph || !active())
        return QObject::eventFilter(watched, event);
    PlotWidget* roll = m_window.ui().rollGraph;
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        const bool sideways = delta.y() == 0 || (wheel->modifiers() & Qt::ShiftModifier);
        const double notches = double(sideways ? (delta.x() != 0 ? delta.x() : delta.y()) : delta.y()) / 120.0;
        if (sideways)
            scrollBy(-static_cast<std::int64_t>(std::lround(notches * kScrollPart * double(m_span.count))));
        else
            zoom(std::pow(kWheelZoom, notches), anchorAt(wheel->position().x()));
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        m_dragging = true;
        m_dragX = mouse->position().x();
        m_dragFirst = m_span.first;
        roll->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragging)
            break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const double width = std::max(1.0, roll->mapping().area().width());
        const double rows = (m_dragX - mouse->position().x()) / width * double(m_span.count);
        setSpan(recorder::scrollSpan({m_dragFirst, m_span.count}, m_file->values.size(),
                                     static_cast<std::int64_t>(std::lround(rows))));
        break; // the readout follows the pointer too
    }
    case QEvent::MouseButtonRelease:
        if (m_dragging && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_dragging = false;
            roll->unsetCursor();
            return true;
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            showWhole();
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (handleKey(static_cast<QKeyEvent*>(event)->key()))
            return true;
        break;
    case QEvent::Resize:
        // The plot area has its new width once the widget has handled the resize.
        if (!m_redrawQueued) {
            m_redrawQueued = true;
            QMetaObject::invokeMethod(this, &RecordingRollView::redraw, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kvox::gui
