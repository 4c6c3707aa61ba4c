#include "TransferLoops.h"

#include "app/Session.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/measure/RecordingRollView.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/widgets/Rings.h"
#include "gui/widgets/WidgetValues.h"
#include "gui/window/MainWindow.h"
#include "hardware/ModelCatalogue.h"
#include "measure/MeasurementView.h"
#include "measure/RollGraph.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>

namespace kvox::gui {

namespace {

using measure::kColourDarkGreen;
using measure::kColourRed;

constexpr int kVideoPoints = measure::kVideoPoints;
/// Text colour of the readouts after a failed loop, until the next good frame.
constexpr uint32_t kColourStaleText = 0x808080;
/// Shortest time between two updates of the widgets during RUN: 50 per second.
constexpr qint64 kPresentIntervalMs = 20;

const char* const kStoppedText = "Data-Transfer Stopped!";
const char* const kEndTimeoutText = "Timeout RS232 Line!";
const char* const kRs232TimeoutText = "Timeout RS232-Line!";
const char* const kTcpTimeoutText = "Timeout TCP-Server-error!";
/// The failure text of a loop's exchange, by transport: on the serial line the time-out
/// text, or the device-lost text when the device went away (a time-out would hide why
/// nothing answers); over TCP the server-error text.
QString loopFailureText(link::Link& link)
{
    if (link.state().CommType != link::kCommRs232)
        return QString::fromLatin1(kTcpTimeoutText);
    return QString::fromLatin1(link.serialLost() ? link::kSerialLostText : kRs232TimeoutText);
}

/// The end text after a failed loop, by transport (the serial one keeps its own spelling).
QString loopEndFailureText(link::Link& link)
{
    if (link.state().CommType != link::kCommRs232)
        return QString::fromLatin1(kTcpTimeoutText);
    return QString::fromLatin1(link.serialLost() ? link::kSerialLostText : kEndTimeoutText);
}

} // namespace

TransferLoops::TransferLoops(app::Session& session, MainWindow& window, ParameterPresenter& parameters, QObject* parent)
    : LoopService(parent)
    , m_session(session)
    , m_window(window)
    , m_parameters(parameters)
    , m_forwardText(QStringLiteral("Transmission successful  ---> Line Ok!"))
    , m_backwardText(QStringLiteral("Transmission successful <---  Line Ok!"))
    , m_recording(std::make_unique<RecordingRollView>(window, *this))
{
    // The rate display shows "-" for a frame without a period.
    QDoubleSpinBox* rate = m_window.ui().rateDisplay;
    rate->setMinimum(-1.0);
    rate->setSpecialValueText(QStringLiteral("-"));
}

TransferLoops::~TransferLoops() = default;

// --- status line ---------------------------------------------------------------------------

void TransferLoops::showStatus(const QString& text)
{
    m_session.link.state().StatusText.set(text);
    m_window.ui().statusLine->setText(text);
    emit statusShown(text);
}

void TransferLoops::showNotice(const QString& text)
{
    showStatus(text);
    m_noticeClock.start();
}

void TransferLoops::setAlarmColours(bool red)
{
    const QColor colour = red ? rgb(kColourRed) : QColor(Qt::black);
    setTextColour(m_window.ui().statusLine, QPalette::WindowText, colour);
    setTextColour(m_window.connectionPage()->ui().connectionLog, QPalette::Text, colour);
}

// --- RUN, STOP, VIDEO ----------------------------------------------------------------------

void TransferLoops::runPressed()
{
    leaveRecording();
    m_window.ui().rollGraph->setStripChart(measure::RollBuffer::kTraces, measure::RollBuffer::kPointsPerScreen);
    setAlarmColours(false);
}

void TransferLoops::prepareRunPanel()
{
    auto& ui = m_window.ui();
    ui.videoGraph->hide();
    ui.videoAxisCaption->hide();
    ui.rawToggle->hide();
    ui.rollGraph->show();
    ui.rollModeLabel->show();
    ui.zoomToggle->show();
    ui.runButton->setEnabled(false);
    ui.videoButton->setEnabled(false);
    ui.getButton->setEnabled(false);
    m_window.videoPage()->ui().refreshThresholdButton->setEnabled(false);
}

void TransferLoops::prepareVideoPanel()
{
    leaveRecording();
    auto& ui = m_window.ui();
    ui.rollGraph->hide();
    ui.zoomToggle->hide();
    ui.rollModeLabel->hide();
    ui.rawToggle->show();
    ui.videoGraph->show();
    ui.videoAxisCaption->show();
    ui.runButton->setEnabled(false);
    ui.videoButton->setEnabled(false);
    ui.getButton->setEnabled(false);
    m_window.videoPage()->ui().refreshThresholdButton->setEnabled(false);
}

void TransferLoops::failLoop(const QString& text)
{
    m_window.ui().mainTab->setCurrentIndex(MainWindow::kConnectionPage);
    setAlarmColours(true);
    showStatus(text);
    m_session.TransferState() = -1;
}

QList<QAbstractSpinBox*> TransferLoops::readouts()
{
    auto& ui = m_window.ui();
    return {ui.eLeftDisplay,     ui.eRightDisplay,     ui.pixelValueDisplay, ui.triggerPixelDisplay,
            ui.mainValueDisplay, ui.aux1Display,       ui.aux2Display,       ui.rateDisplay,
            ui.mmValueDisplay,   ui.upperTolMmDisplay, ui.lowerTolMmDisplay};
}

void TransferLoops::showReadoutsStale()
{
    // The last values stay readable, but neither black nor in a tolerance colour: they are
    // no longer the sensor's.
    for (QAbstractSpinBox* r : readouts())
        setTextColour(r, QPalette::Text, rgb(kColourStaleText));
    for (QAbstractSpinBox* r : {static_cast<QAbstractSpinBox*>(m_window.ui().mmValueDisplay),
                                static_cast<QAbstractSpinBox*>(m_window.ui().pixelValueDisplay)})
        setBackground(r, measure::kColourIdle);
    m_shown.toleranceColour = measure::kColourIdle;
    m_readoutsStale = true;
}

void TransferLoops::showReadoutsCurrent()
{
    const QColor text = QApplication::palette().color(QPalette::Text);
    for (QAbstractSpinBox* r : readouts())
        setTextColour(r, QPalette::Text, text);
    m_readoutsStale = false;
}

bool TransferLoops::canStartLoop()
{
    if (m_loopDepth > 0) {
        showStatus(QString::fromLatin1(kLoopStillEndingText));
        return false;
    }
    if (m_session.link.busy()) {
        showStatus(QString::fromLatin1(link::kLineBusyText));
        return false;
    }
    return true;
}

void TransferLoops::RunTransfer()
{
    auto& link = m_session.link;
    if (!canStartLoop())
        return;
    runPressed();
    prepareRunPanel();
    selectMemoryTarget(app::kTargetRam);
    int32_t& state = m_session.TransferState();
    state = 0;
    m_direction = false;
    ++m_loopDepth;
    m_runActive = true;
    do {
        if (m_session.commands.ReadMeasurement() != 1) {
            failLoop(loopFailureText(link));
            break;
        }
        // Every frame goes into the state and the roll history; the widgets show the newest
        // frame at most every kPresentIntervalMs (and always the last one of the loop).
        const QString& text = m_direction ? m_backwardText : m_forwardText;
        m_direction = !m_direction;
        link.state().StatusText.set(text);
        emit statusShown(text);
        rollFrame();
        emit measurementTaken();
        if (!m_presentClock.isValid() || m_presentClock.elapsed() >= kPresentIntervalMs)
            presentFrame();
        ++m_frames;
        emit frameShown();
        serveDeferredRequests();
        if (link.state().StopRequest == 1) {
            state = 1;
            break;
        }
    } while (state == 0);
    if (m_unpresented)
        presentFrame();
    m_runActive = false;
    --m_loopDepth;
    EndTransfer();
}

measure::RollGraphInputs TransferLoops::rollInputs() const
{
    measure::RollGraphInputs in;
    in.pixelCount = pixelCount();
    in.setpointPixel = m_session.SetpointPixel;
    in.millimetreMode = m_session.MillimetreMode == 1;
    in.zoom = m_window.ui().zoomToggle->isChecked();
    return in;
}

void TransferLoops::rollFrame()
{
    const auto& data = m_session.data;
    m_rollView = measure::UpdateRollGraph(m_session.roll, data.MeasurementValues, data.ParameterRecord, m_session.model,
                                          data.CalibrationRecord, rollInputs());
    m_unpresented = true;
}

void TransferLoops::presentFrame()
{
    if (!noticeHeld())
        m_window.ui().statusLine->setText(m_session.link.state().StatusText.text());
    showMeasurement();
    presentRollGraph();
    m_presentClock.start();
    m_unpresented = false;
}

void TransferLoops::stopPressed()
{
    m_session.TransferState() = 1;
}

void TransferLoops::stopCommit()
{
    m_session.TransferState() = 1;
    EndTransfer();
}

void TransferLoops::prepareVideoAxes()
{
    auto& ui = m_window.ui();
    const bool mm = m_session.MillimetreMode == 1;
    const auto& model = m_session.model;
    ui.videoGraph->setAxisManual(PlotWidget::Axis::Y, 1.0, model.VideoFullScale);
    if (mm) {
        ui.videoGraph->setAxisManual(PlotWidget::Axis::X, 0.0, model.RangeMm);
        ui.videoAxisCaption->setText(QStringLiteral("Linear-image-sensor [mm]"));
    } else {
        ui.videoGraph->setAxisManual(PlotWidget::Axis::X, 1.0, pixelCount());
        ui.videoAxisCaption->setText(QStringLiteral("Linear-image-sensor [pixel]"));
    }
    ui.videoGraph->refresh();
    setAlarmColours(false);
}

void TransferLoops::videoPressed()
{
    prepareVideoAxes();
}

void TransferLoops::videoCommit()
{
    VideoTransfer();
}

void TransferLoops::VideoTransfer()
{
    auto& link = m_session.link;
    if (!canStartLoop())
        return;
    prepareVideoAxes();
    selectMemoryTarget(app::kTargetRam);
    prepareVideoPanel();
    m_direction = false;
    int32_t& state = m_session.TransferState();
    state = 0;
    ++m_loopDepth;
    auto& video = m_session.video;
    do {
        if (m_session.commands.ReadMeasurement() != 1) {
            showStatus(loopFailureText(link));
            state = -1;
            break;
        }
        if (m_session.commands.ReadVideo(0) != 1) {
            failLoop(loopFailureText(link));
            break;
        }
        const QString& running = m_direction ? m_backwardText : m_forwardText;
        m_direction = !m_direction;
        if (noticeHeld()) {
            m_session.link.state().StatusText.set(running);
            emit statusShown(running);
        } else {
            showStatus(running);
        }
        showMeasurement();
        const bool raw = m_window.ui().rawToggle->isChecked();
        const measure::ThresholdTable drawn =
            video.prepareLoopFrame(thresholdMode(), raw, m_session.model.VideoFullScale);
        PlotVideo(video.VideoSignal, video.table(drawn), videoX(), kVideoPoints);
        ++m_frames;
        emit frameShown();
        serveDeferredRequests();
        if (link.state().StopRequest == 1) {
            state = 1;
            break;
        }
        // The only event processing of its own: once per pass, it never blocks.
        QCoreApplication::processEvents();
    } while (state == 0);
    --m_loopDepth;
    EndTransfer();
}

void TransferLoops::EndTransfer()
{
    auto& ui = m_window.ui();
    ui.videoButton->setEnabled(true);
    ui.runButton->setEnabled(true);
    ui.getButton->setEnabled(true);
    m_window.evaluationPage()->ui().teachButton->setEnabled(true);
    int32_t& state = m_session.TransferState();
    if (state == 0 || state == 1)
        showStatus(QString::fromLatin1(kStoppedText));
    else if (state == -1) {
        showStatus(loopEndFailureText(m_session.link));
        showReadoutsStale(); // after the loop's last frame has been shown
    }
    m_window.videoPage()->ui().refreshThresholdButton->setEnabled(thresholdMode() != 0);
    if (state == 0)
        state = 1;
    emit transferEnded();
}

// --- deferred requests ---------------------------------------------------------------------

void TransferLoops::serveDeferredRequests()
{
    auto& t = m_session.transfer;
    if (t.SendPending) {
        t.SendPending = false;
        m_parameters.SendParameterFrame(m_session.MemoryTarget);
    }
    if (t.GetPending) {
        t.GetPending = false;
        m_parameters.GetParameterFrame(m_session.MemoryTarget);
    }
    if (t.TeachPending) {
        t.TeachPending = false;
        m_session.commands.TeachSetpoint();
    }
    if (t.ResetPending) {
        t.ResetPending = false;
        m_session.commands.ResetOutputs();
    }
    if (m_deferredExchange) {
        const std::function<void()> exchange = std::move(m_deferredExchange);
        m_deferredExchange = nullptr;
        exchange();
    }
    if (t.CalibSavePending) {
        t.CalibSavePending = false;
        if (m_calibrationOrder)
            m_calibrationOrder(2);
    }
    if (t.CalibStartPending) {
        t.CalibStartPending = false;
        if (m_calibrationOrder)
            m_calibrationOrder(1);
    }
    if (t.CalibStopPending) {
        t.CalibStopPending = false;
        if (m_calibrationOrder)
            m_calibrationOrder(0);
        m_session.TransferState() = 1;
    }
}

bool TransferLoops::refusedWhileRecording()
{
    if (m_recordingDepth == 0)
        return false;
    showStatus(QString::fromLatin1(kRecorderBusyText));
    return true;
}

bool TransferLoops::runOrDefer(std::function<void()> exchange)
{
    if (refusedWhileRecording())
        return false;
    if (m_loopDepth > 0) {
        m_deferredExchange = std::move(exchange);
        return true;
    }
    if (m_session.link.busy()) {
        showStatus(QString::fromLatin1(link::kLineBusyText));
        return false;
    }
    exchange();
    return true;
}

void TransferLoops::setPending(Request request, bool on)
{
    auto& t = m_session.transfer;
    switch (request) {
    case Request::Send:
        t.SendPending = on;
        break;
    case Request::Get:
        t.GetPending = on;
        break;
    case Request::Teach:
        t.TeachPending = on;
        break;
    case Request::Reset:
        t.ResetPending = on;
        break;
    }
}

bool TransferLoops::performNow(Request request)
{
    if (refusedWhileRecording()) {
        // The recording's loop serves no flag, and the next RUN might come much later.
        setPending(request, false);
        return false;
    }
    if (m_session.TransferState() != 1 || m_loopDepth > 0) {
        setPending(request, true);
        return false;
    }
    if (m_session.link.busy()) {
        // No loop will serve a flag, and a second exchange may not start inside the wait.
        setPending(request, false);
        showStatus(QString::fromLatin1(link::kLineBusyText));
        return false;
    }
    setPending(request, false);
    return true;
}

// --- memory target, unit ----------------------------------------------------------------------

void TransferLoops::selectMemoryTarget(int32_t target)
{
    auto& ui = m_window.ui();
    QRadioButton* on = target == app::kTargetFile     ? ui.fileRadio
                       : target == app::kTargetEeprom ? ui.eepromRadio
                                                      : ui.ramRadio;
    for (QRadioButton* radio : {ui.ramRadio, ui.eepromRadio, ui.fileRadio}) {
        const QSignalBlocker block(radio);
        radio->setChecked(radio == on);
    }
    m_session.MemoryTarget = on == ui.fileRadio     ? app::kTargetFile
                             : on == ui.eepromRadio ? app::kTargetEeprom
                                                    : app::kTargetRam;
}

void TransferLoops::showInNewUnit()
{
    // The readouts and the roll graph's axis follow at once, also after STOP: the last frame
    // is shown again in the new unit. While RUN is stopped the history is converted too, with
    // the factor new points are stored with; while RUN runs its older points keep their unit
    // until they have rolled out.
    if (!m_runActive)
        m_session.roll.convertTo(m_session.MillimetreMode == 1, m_session.model.MmPerPixel);
    const auto& data = m_session.data;
    m_rollView = measure::rollGraphView(data.MeasurementValues, data.ParameterRecord, m_session.model,
                                        data.CalibrationRecord, rollInputs());
    presentRollGraph();
    if (m_measurementShown) {
        const bool stale = m_readoutsStale;
        showMeasurement();
        if (stale)
            showReadoutsStale();
    }
    if (m_session.TransferState() == 1)
        redrawVideo(measure::VideoOccasion::MillimetreSwitch);
}

} // namespace kvox::gui
