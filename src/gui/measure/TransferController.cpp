#include "TransferController.h"

#include "gui/window/MainWindow.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/popups/Popups.h"
#include "gui/widgets/Rings.h"
#include "app/Session.h"
#include "files/ParameterFile.h"
#include "hardware/ModelCatalogue.h"
#include "measure/MeasurementView.h"
#include "measure/RollGraph.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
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
const char* const kParameterFileTitle = "K-VOX-DX-Series Parameter-File";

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

// Help texts of the main panel's controls.
const char* const kHelpRun =
    "RUN-BUTTON:\nStart the continuosly serial RS232-data-\ntransfer between PC and sensor...\nA "
    "frame of 16 meas.-values is transferred!";
const char* const kHelpStop = "STOP-BUTTON:\nStop the serial RS232-data-transfer\nbetween PC and sensor.";
const char* const kHelpVideo = "VIDEO-BUTTON:\nTransfer video-signal (pixel information)\n= intensity profile of the "
                               "linear-image sensor\nvia the serial communication interface to the PC.";
const char* const kHelpReset = "RESET-BUTTON:\nReset the actual maxima und minima\nvalues at the analog output /PIN8/ "
                               "of the sensor.\nNo software/hardware reset is done !";
const char* const kHelpMillimetre =
    "MM/PIXEL SWITCH:\nWith this switch, the scaling of the Y-axis can be \nswitched between [mm] or [pixel].";
const char* const kHelpZoom = "ZOOM-TOGGLE-BUTTON:\nActivate / Deactivate automatic zoom function of the y-axis.  The "
                              "y-axis is scaled automatically to the measurement-values.";
const char* const kHelpSend = "SEND-BUTTON:\nSend parameter-frame to EEPROM- or\nRAM-memory of the sensor!";
const char* const kHelpGet = "GET-BUTTON:\nGet parameter-frame of sensor\nfrom EEPROM- or RAM-memory ...";
const char* const kHelpEdgeLeft =
    "E-BEG:\nSet evaluation begin at the sensor.\nThe evaluation is starting with this pixel!";
const char* const kHelpEdgeRight = "E-END:\nSet evaluation end at the sensor\nThe evaluation ends with this pixel!";
const char* const kHelpRollGraph =
    "ROLL-GRAPH-WINDOW:\nVisualizes the actual measurement value\nin pixel. The Graph is displayed in a\n'roll-mode', "
    "the latest value is rolling from\nthe left (index=100) to the right.";
const char* const kHelpVideoGraph =
    "VIDEO-GRAPH-WINDOW:\nVisualizes the actual video signal\nof the linear-image-sensor. The video signal\nrepresents "
    "the analog-value of each pixel.";

QColor rgb(uint32_t colour)
{
    return QColor(static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>(colour & 0xFF));
}

void setSpin(QSpinBox* w, int v)
{
    if (w->value() != v)
        w->setValue(v);
}

/// Sets value and decimals, touching the widget only when what it shows changes.
void setSpin(QDoubleSpinBox* w, double v, int decimals)
{
    if (w->decimals() != decimals)
        w->setDecimals(decimals);
    const double half = 0.5 * std::pow(10.0, -decimals);
    if (!(std::abs(w->value() - v) < half))
        w->setValue(v);
}

void setBackground(QWidget* w, uint32_t colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, rgb(colour));
    w->setPalette(p);
}

void setTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour)
{
    QPalette p = w->palette();
    if (p.color(role) == colour)
        return;
    p.setColor(role, colour);
    w->setPalette(p);
}

} // namespace

TransferController::TransferController(app::Session& session, MainWindow& window, Popups& popups,
                                       ParameterPresenter& parameters, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
    , m_parameters(parameters)
    , m_forwardText(QStringLiteral("Transmission successful  ---> Line Ok!"))
    , m_backwardText(QStringLiteral("Transmission successful <---  Line Ok!"))
{
    // The rate display shows "-" for a frame without a period.
    QDoubleSpinBox* rate = m_window.ui().rateDisplay;
    rate->setMinimum(-1.0);
    rate->setSpecialValueText(QStringLiteral("-"));
    connectControls();
}

TransferController::~TransferController() = default;

// --- wiring --------------------------------------------------------------------------------

void TransferController::connectControls()
{
    auto& ui = m_window.ui();
    connect(ui.runButton, &QPushButton::pressed, this, &TransferController::runPressed);
    connect(ui.runButton, &QPushButton::clicked, this, &TransferController::RunTransfer);
    connect(ui.stopButton, &QPushButton::pressed, this, &TransferController::stopPressed);
    connect(ui.stopButton, &QPushButton::clicked, this, &TransferController::stopCommit);
    ui.stopButton->installEventFilter(this);
    connect(ui.videoButton, &QPushButton::pressed, this, &TransferController::videoPressed);
    connect(ui.videoButton, &QPushButton::clicked, this, &TransferController::videoCommit);
    connect(ui.resetButton, &QPushButton::clicked, this, &TransferController::resetCommit);
    connect(ui.sendButton, &QPushButton::pressed, this, &TransferController::sendPressed);
    connect(ui.sendButton, &QPushButton::clicked, this, &TransferController::sendCommit);
    connect(ui.getButton, &QPushButton::pressed, this, &TransferController::getPressed);
    connect(ui.getButton, &QPushButton::clicked, this, &TransferController::getCommit);
    for (QRadioButton* radio : {ui.ramRadio, ui.eepromRadio, ui.fileRadio})
        connect(radio, &QRadioButton::toggled, this, &TransferController::memoryRadioChanged);
    // A numeric commits on Enter, on leaving it and on its arrows, not on every keystroke.
    ui.edgeLeftSpin->setKeyboardTracking(false);
    ui.edgeRightSpin->setKeyboardTracking(false);
    connect(ui.edgeLeftSpin, &QSpinBox::valueChanged, this, &TransferController::edgeLeftCommit);
    connect(ui.edgeRightSpin, &QSpinBox::valueChanged, this, &TransferController::edgeRightCommit);
    connect(ui.millimeterSwitch, &QAbstractButton::toggled, this, &TransferController::millimetreSwitchChanged);
    connect(ui.rawToggle, &QAbstractButton::toggled, this, &TransferController::rawToggleChanged);

    QPushButton* teach = m_window.evaluationPage()->ui().teachButton;
    connect(teach, &QPushButton::pressed, this, &TransferController::teachPressed);
    connect(teach, &QPushButton::clicked, this, &TransferController::teachCommit);
    connect(&m_session.commands, &link::Commands::setpointTaught, this, [this](uint16_t pixels) {
        auto& ev = m_window.evaluationPage()->ui();
        {
            const QSignalBlocker block(ev.teachValueSpin);
            ev.teachValueSpin->setValue(pixels);
        }
        ev.setpointMmReadout->setValue(m_session.data.CalibrationRecord.pixelsToMm(pixels));
        m_window.ui().linePositionGraph->setGraphCursor(1, pixels, 0.75);
    });

    for (QWidget* w : std::initializer_list<QWidget*>{ui.runButton, ui.stopButton, ui.videoButton, ui.resetButton,
                                                      ui.millimeterSwitch, ui.zoomToggle, ui.sendButton, ui.getButton,
                                                      ui.edgeLeftSpin, ui.edgeRightSpin, ui.rollGraph, ui.videoGraph})
        installHelp(w);
}

void TransferController::installHelp(QWidget* control)
{
    control->installEventFilter(this);
    // A numeric's own text field would open its edit menu; let the numeric have the click.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(control))
        if (auto* edit = spin->findChild<QLineEdit*>()) {
            edit->setContextMenuPolicy(Qt::NoContextMenu);
            edit->installEventFilter(this);
        }
}

bool TransferController::eventFilter(QObject* watched, QEvent* event)
{
    auto& ui = m_window.ui();
    if (watched == ui.stopButton && event->type() == QEvent::KeyPress) {
        // Any key pressed while STOP has the focus stops a running loop.
        m_session.TransferState() = 1;
        return false;
    }
    if (event->type() == QEvent::ContextMenu) {
        QWidget* control = qobject_cast<QWidget*>(watched);
        if (control && qobject_cast<QLineEdit*>(control) && qobject_cast<QAbstractSpinBox*>(control->parentWidget()))
            control = control->parentWidget();
        if (control && showHelpFor(control))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool TransferController::showHelpFor(QWidget* control)
{
    auto& ui = m_window.ui();
    struct Entry {
        QWidget* control;
        const char* text;
        int top;   ///< added to the control's top
        int left;  ///< added to the control's left
        int width; ///< times the control's width added to left
    };
    const Entry entries[] = {
        {ui.runButton, kHelpRun, 25, 5, 1},
        {ui.stopButton, kHelpStop, 25, 5, 1},
        {ui.videoButton, kHelpVideo, 25, 5, 1},
        {ui.resetButton, kHelpReset, 25, 5, 1},
        {ui.millimeterSwitch, kHelpMillimetre, 25, 5, 1},
        {ui.zoomToggle, kHelpZoom, 25, 5, 1},
        {ui.sendButton, kHelpSend, -25, 15, 1},
        {ui.getButton, kHelpGet, -45, 15, 1},
        {ui.edgeLeftSpin, kHelpEdgeLeft, 0, 5, 1},
        {ui.edgeRightSpin, kHelpEdgeRight, 0, -200, -1},
        {ui.rollGraph, kHelpRollGraph, 25, 25, 0},
        {ui.videoGraph, kHelpVideoGraph, 25, 25, 0},
    };
    for (const Entry& e : entries) {
        if (e.control != control)
            continue;
        // The video graph shares the roll graph's place and takes its position from it.
        QWidget* place = control == ui.videoGraph ? ui.rollGraph : control;
        const QRect r = m_window.boundsInWindow(place);
        const int width = place->isVisible() || control != ui.videoGraph ? r.width() : 0;
        m_window.showHelpAt(QString::fromLatin1(e.text), QPoint(r.left() + e.width * width + e.left, r.top() + e.top));
        return true;
    }
    return false;
}

// --- status line ---------------------------------------------------------------------------

void TransferController::showStatus(const QString& text)
{
    m_session.link.state().StatusText.set(text);
    m_window.ui().statusLine->setText(text);
    emit statusShown(text);
}

void TransferController::setAlarmColours(bool red)
{
    const QColor colour = red ? rgb(kColourRed) : QColor(Qt::black);
    setTextColour(m_window.ui().statusLine, QPalette::WindowText, colour);
    setTextColour(m_window.connectionPage()->ui().connectionLog, QPalette::Text, colour);
}

// --- RUN, STOP, VIDEO ----------------------------------------------------------------------

void TransferController::runPressed()
{
    m_window.ui().rollGraph->setStripChart(measure::RollBuffer::kTraces, measure::RollBuffer::kPointsPerScreen);
    setAlarmColours(false);
}

void TransferController::prepareRunPanel()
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

void TransferController::prepareVideoPanel()
{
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

void TransferController::failLoop(const QString& text)
{
    m_window.ui().mainTab->setCurrentIndex(MainWindow::kConnectionPage);
    setAlarmColours(true);
    showStatus(text);
    m_session.TransferState() = -1;
}

QList<QAbstractSpinBox*> TransferController::readouts()
{
    auto& ui = m_window.ui();
    return {ui.eLeftDisplay,     ui.eRightDisplay,     ui.pixelValueDisplay, ui.triggerPixelDisplay,
            ui.mainValueDisplay, ui.aux1Display,       ui.aux2Display,       ui.rateDisplay,
            ui.mmValueDisplay,   ui.upperTolMmDisplay, ui.lowerTolMmDisplay};
}

void TransferController::showReadoutsStale()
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

void TransferController::showReadoutsCurrent()
{
    const QColor text = QApplication::palette().color(QPalette::Text);
    for (QAbstractSpinBox* r : readouts())
        setTextColour(r, QPalette::Text, text);
    m_readoutsStale = false;
}

bool TransferController::canStartLoop()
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

void TransferController::RunTransfer()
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
    --m_loopDepth;
    EndTransfer();
}

measure::RollGraphInputs TransferController::rollInputs() const
{
    measure::RollGraphInputs in;
    in.pixelCount = pixelCount();
    in.setpointPixel = m_session.SetpointPixel;
    in.millimetreMode = m_session.MillimetreMode == 1;
    in.zoom = m_window.ui().zoomToggle->isChecked();
    return in;
}

void TransferController::rollFrame()
{
    const auto& data = m_session.data;
    m_rollView = measure::UpdateRollGraph(m_session.roll, data.MeasurementValues, data.ParameterRecord, m_session.model,
                                          data.CalibrationRecord, rollInputs());
    m_unpresented = true;
}

void TransferController::presentFrame()
{
    m_window.ui().statusLine->setText(m_session.link.state().StatusText.text());
    showMeasurement();
    presentRollGraph();
    m_presentClock.start();
    m_unpresented = false;
}

void TransferController::stopPressed()
{
    m_session.TransferState() = 1;
}

void TransferController::stopCommit()
{
    m_session.TransferState() = 1;
    EndTransfer();
}

void TransferController::prepareVideoAxes()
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

void TransferController::videoPressed()
{
    prepareVideoAxes();
}

void TransferController::videoCommit()
{
    VideoTransfer();
}

void TransferController::VideoTransfer()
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
        showStatus(m_direction ? m_backwardText : m_forwardText);
        m_direction = !m_direction;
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

void TransferController::EndTransfer()
{
    auto& ui = m_window.ui();
    ui.videoButton->setEnabled(true);
    ui.runButton->setEnabled(true);
    m_window.recorderPage()->ui().startRecordButton->setEnabled(true);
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
}

// --- deferred requests ---------------------------------------------------------------------

void TransferController::serveDeferredRequests()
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

bool TransferController::refusedWhileRecording()
{
    if (m_recordingDepth == 0)
        return false;
    showStatus(QString::fromLatin1(kRecorderBusyText));
    return true;
}

bool TransferController::runOrDefer(std::function<void()> exchange)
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

void TransferController::setPending(Request request, bool on)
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

bool TransferController::performNow(Request request)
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

// --- RESET, SEND, GET, TEACH -----------------------------------------------------------------

void TransferController::resetCommit()
{
    if (performNow(Request::Reset))
        m_session.commands.ResetOutputs();
}

void TransferController::sendPressed()
{
    showStatus(QStringLiteral("Transmit parameter-frame ..."));
}

FileRequest TransferController::parameterFileRequest(FileDialogMode mode) const
{
    FileRequest request;
    request.title = QString::fromLatin1(kParameterFileTitle);
    request.startDir = m_session.paths.projectDir;
    request.defaultName = QString::fromLatin1(files::kParameterFileName);
    request.filter = QStringLiteral("*.ini");
    request.mode = mode;
    request.restrictExtension = true;
    return request;
}

void TransferController::sendCommit()
{
    if (m_session.MemoryTarget == app::kTargetFile) {
        m_parameters.ControlsToParameters();
        QString path = m_session.ParameterFilePath;
        const int chosen = m_popups.fileSelectPopup(parameterFileRequest(FileDialogMode::Save), path);
        if (chosen <= 0 || path.isEmpty()) {
            showStatus(QStringLiteral("Parameter saving to file failed!"));
            return;
        }
        m_session.ParameterFilePath = path;
        if (QFileInfo::exists(path) &&
            m_popups.confirmPopup(QStringLiteral("ATTENTION!"),
                                  QStringLiteral("Parameter-File already exists - overwrite ?")) == 0) {
            showStatus(QStringLiteral("Parameter not saved to file!"));
            return;
        }
        const files::FileResult result =
            files::saveParameterFile(path, m_session.data.ParameterRecord, m_session.data.CalibrationRecord);
        showStatus(result.statusText);
        showFileOutcomeTip(result.detail);
        return;
    }
    m_parameters.ControlsToParameters();
    if (performNow(Request::Send))
        m_parameters.SendParameterFrame(m_session.MemoryTarget);
}

void TransferController::showFileOutcomeTip(const QString& failure)
{
    // The tool tip holds the firmware information; a failure's reason replaces it until the
    // next success.
    m_window.ui().statusLine->setToolTip(failure.isEmpty() ? m_session.data.firmwareInfoText() : failure);
}

void TransferController::getPressed()
{
    showStatus(QStringLiteral("Waiting for parameter-frame ..."));
}

void TransferController::getCommit()
{
    if (m_session.MemoryTarget == app::kTargetFile) {
        QString path = m_session.ParameterFilePath;
        const int chosen = m_popups.fileSelectPopup(parameterFileRequest(FileDialogMode::Open), path);
        if (chosen <= 0 || path.isEmpty()) {
            showStatus(QStringLiteral("Parameter not read from file!"));
            return;
        }
        m_session.ParameterFilePath = path;
        const files::ParameterLoadResult result =
            files::loadParameterFile(m_session.data.ParameterRecord, m_session.data.CalibrationRecord, path);
        showStatus(result.statusText);
        showFileOutcomeTip(result.detail);
        if (!result.rejectedKeys.isEmpty())
            m_session.link.appendLog(result.statusText + QStringLiteral("\nOut of range: ") +
                                     result.rejectedKeys.join(u' ') + QLatin1Char('\n'));
        if (!result.ok)
            return; // nothing was read: the controls keep showing the record as it was
        // Reading the file is no exchange with the sensor: showing the record needs no wait.
        if (m_session.TransferState() == 1 && m_loopDepth == 0) {
            m_session.transfer.GetPending = false;
            m_parameters.GetParameterFrame(app::kTargetFile);
        } else {
            m_session.transfer.GetPending = true;
        }
        return;
    }
    if (performNow(Request::Get))
        m_parameters.GetParameterFrame(m_session.MemoryTarget);
}

void TransferController::teachPressed()
{
    m_session.transfer.TeachPending = true;
}

void TransferController::teachCommit()
{
    if (performNow(Request::Teach))
        m_session.commands.TeachSetpoint();
}

// --- memory target, edges, switches ----------------------------------------------------------

void TransferController::memoryRadioChanged()
{
    auto& ui = m_window.ui();
    int32_t target = app::kTargetRam;
    if (ui.fileRadio->isChecked())
        target = app::kTargetFile;
    else if (ui.eepromRadio->isChecked())
        target = app::kTargetEeprom;
    else if (!ui.ramRadio->isChecked()) {
        // The active button was switched off: RAM becomes (or stays) the target.
        const QSignalBlocker block(ui.ramRadio);
        ui.ramRadio->setChecked(true);
    }
    m_session.MemoryTarget = target;
}

void TransferController::selectMemoryTarget(int32_t target)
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

void TransferController::edgeLeftCommit()
{
    QSpinBox* spin = m_window.ui().edgeLeftSpin;
    const auto& info = m_session.data.HardwareInfo;
    int v = static_cast<uint16_t>(spin->value());
    if (v < info.EvalPixelMin) {
        v = info.EvalPixelMin;
        m_session.data.ParameterRecord[measure::kEvalBegin] = static_cast<uint16_t>(v);
    }
    if (v > info.EvalPixelMax) {
        v = info.EvalPixelMax - 1;
        m_session.data.ParameterRecord[measure::kEvalBegin] = static_cast<uint16_t>(v);
    }
    {
        const QSignalBlocker block(spin);
        spin->setValue(v);
    }
    m_window.ui().linePositionGraph->setGraphCursor(2, v, 1.0);
}

void TransferController::edgeRightCommit()
{
    QSpinBox* spin = m_window.ui().edgeRightSpin;
    const auto& info = m_session.data.HardwareInfo;
    int v = static_cast<uint16_t>(spin->value());
    if (v > info.EvalPixelMax) {
        v = info.EvalPixelMax;
        m_session.data.ParameterRecord[measure::kEvalEnd] = static_cast<uint16_t>(v);
    }
    if (v < info.EvalPixelMin) {
        v = info.EvalPixelMin + 1;
        m_session.data.ParameterRecord[measure::kEvalEnd] = static_cast<uint16_t>(v);
    }
    {
        const QSignalBlocker block(spin);
        spin->setValue(v);
    }
    m_window.ui().linePositionGraph->setGraphCursor(3, v, 1.0);
}

void TransferController::millimetreSwitchChanged(bool millimetres)
{
    auto& ui = m_window.ui();
    const hardware::GraphScaling s = hardware::graphScaling(millimetres, m_session.model, pixelCount());
    m_session.MillimetreMode = s.millimetreMode ? 1 : 0;
    ui.rollGraph->setAxisManual(PlotWidget::Axis::Y, s.rollYMin, s.rollYMax);
    ui.videoGraph->setAxisManual(PlotWidget::Axis::X, s.videoXMin, s.videoXMax);
    ui.videoGraph->setAxisDecimals(PlotWidget::Axis::X, s.videoXLabelDecimals);
    ui.videoGraph->refresh();
    ui.videoAxisCaption->setText(
        QString::fromLatin1(s.videoAxisCaption.data(), static_cast<qsizetype>(s.videoAxisCaption.size())));
    for (QDoubleSpinBox* d : {ui.mainValueDisplay, ui.aux1Display, ui.aux2Display})
        d->setDecimals(s.measurementDisplayDecimals);
    // The readouts and the roll graph's axis follow at once, also after STOP: the last frame
    // is shown again in the new unit (the roll history keeps the unit of each point).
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

void TransferController::rawToggleChanged(bool on)
{
    if (!on)
        return;
    const auto& record = m_session.data.ParameterRecord;
    m_session.video.rawToggleOn(m_session.model.VideoFullScale, record[measure::kVideoThdFix],
                                record[measure::kVideoThdAuto]);
}

// --- displays --------------------------------------------------------------------------------

int16_t TransferController::pixelCount() const
{
    return m_session.data.HardwareInfo.PixelCount;
}

uint16_t TransferController::thresholdMode() const
{
    const int v = ringValue(m_window.videoPage()->ui().videoThdModeRing);
    return static_cast<uint16_t>(v < 0 ? 0 : v);
}

const double* TransferController::videoX() const
{
    return measure::videoXTable(m_session.model, m_session.MillimetreMode == 1).data();
}

void TransferController::PlotVideo(const measure::VideoTable& signal, const measure::VideoTable& threshold,
                                   const double* x, int n)
{
    PlotWidget* g = m_window.ui().videoGraph;
    n = std::min(n, kVideoPoints);
    g->setAutoRefresh(false);
    g->deleteAllPlots();
    g->plotXY(x, signal.data(), n, rgb(kColourRed));
    g->plotXY(x, threshold.data(), n, rgb(kColourDarkGreen));
    g->refresh();
    m_lastVideoPlot.signal = signal;
    m_lastVideoPlot.threshold = threshold;
    m_lastVideoPlot.x = x;
    m_lastVideoPlot.n = n;
}

void TransferController::redrawVideo(measure::VideoOccasion occasion)
{
    const bool raw = m_window.ui().rawToggle->isChecked();
    const auto& video = m_session.video;
    PlotVideo(video.VideoSignal, video.table(measure::thresholdTableFor(occasion, thresholdMode(), raw)), videoX(),
              kVideoPoints);
}

void TransferController::showMeasurement()
{
    auto& ui = m_window.ui();
    auto& ev = m_window.evaluationPage()->ui();
    auto& steps = m_window.calibStepsPage()->ui();
    const auto& data = m_session.data;

    measure::MeasurementInputs in;
    in.pixelCount = pixelCount();
    in.setpointPixel = m_session.SetpointPixel;
    in.umPerPixel = m_session.UmPerPixel;
    in.millimetreMode = m_session.MillimetreMode == 1;
    in.calibStep1 = steps.step1Check->isChecked();
    in.calibStep2 = steps.step2Check->isChecked();
    const measure::MeasurementView v = measure::ShowMeasurement(data.MeasurementValues, data.ParameterRecord,
                                                                m_session.model, data.CalibrationRecord, in);
    if (m_readoutsStale)
        showReadoutsCurrent();
    m_measurementShown = true;

    setSpin(ui.eLeftDisplay, v.eLeft);
    setSpin(ui.eRightDisplay, v.eRight);
    setSpin(ui.pixelValueDisplay, v.mValuePixel);
    setSpin(ui.triggerPixelDisplay, v.triggerPixelCount);

    setSpin(ui.mainValueDisplay, v.value.value, v.value.decimals);
    setSpin(ui.aux1Display, v.aux1.value, v.aux1.decimals);
    setSpin(ui.aux2Display, v.aux2.value, v.aux2.decimals);

    if (v.rate.shown)
        setSpin(ui.rateDisplay, v.rate.value, v.rate.decimals);
    else
        setSpin(ui.rateDisplay, ui.rateDisplay->minimum(), ui.rateDisplay->decimals());

    // The teach value follows the sensor, except while the user is typing into it.
    if (!ev.teachValueSpin->hasFocus() && ev.teachValueSpin->value() != v.teachValue) {
        const QSignalBlocker block(ev.teachValueSpin);
        ev.teachValueSpin->setValue(v.teachValue);
    }

    if (v.inputLamps) {
        ui.in0Lamp->setOn(v.inputLamps->in0);
        ui.in1Lamp->setOn(v.inputLamps->in1);
        if (!v.inputLamps->in1Label.empty())
            ui.in1Lamp->setLabel(QLatin1StringView(v.inputLamps->in1Label.data(),
                                                   static_cast<qsizetype>(v.inputLamps->in1Label.size())));
    }
    ui.dirtLamp->setOn(v.dirtLamp);
    ui.particleLamp->setOn(v.particleLamp);
    if (v.trigger) {
        if (v.trigger->background != m_shown.triggerColour) {
            setBackground(ui.triggerPixelDisplay, v.trigger->background);
            m_shown.triggerColour = v.trigger->background;
        }
        ui.triggerLamp->setOn(v.trigger->lamp);
    }

    setSpin(ui.mmValueDisplay, v.valueMm, ui.mmValueDisplay->decimals());
    setSpin(ui.upperTolMmDisplay, v.upperToleranceMm, ui.upperTolMmDisplay->decimals());
    setSpin(ui.lowerTolMmDisplay, v.lowerToleranceMm, ui.lowerTolMmDisplay->decimals());
    setSpin(ev.upperTolMmReadout, v.upperToleranceMm, ev.upperTolMmReadout->decimals());
    setSpin(ev.lowerTolMmReadout, v.lowerToleranceMm, ev.lowerTolMmReadout->decimals());
    setSpin(ev.setpointMmReadout, v.setpointMm, ev.setpointMmReadout->decimals());

    if (v.toleranceColour != m_shown.toleranceColour) {
        setBackground(ui.mmValueDisplay, v.toleranceColour);
        setBackground(ui.pixelValueDisplay, v.toleranceColour);
        m_shown.toleranceColour = v.toleranceColour;
    }

    if (v.calibObject1)
        setSpin(steps.pixel1Display, *v.calibObject1);
    if (v.calibObject2)
        setSpin(steps.pixel2Display, *v.calibObject2);

    PlotWidget* line = ui.linePositionGraph;
    if (v.lineXAxis.max != m_shown.lineXMax) {
        line->setAxisManual(PlotWidget::Axis::X, v.lineXAxis.min, v.lineXAxis.max);
        m_shown.lineXMax = v.lineXAxis.max;
    }
    line->setGraphCursor(2, v.cursor2.x, v.cursor2.y);
    line->setGraphCursor(3, v.cursor3.x, v.cursor3.y);
    line->deleteAllPlots();
    line->setGraphCursor(1, v.cursor1.x, v.cursor1.y);
    for (int i = 0; i < v.rectCount; ++i) {
        const measure::PlotRect& r = v.rects[static_cast<std::size_t>(i)];
        line->plotRectangle(r.x1, r.y1, r.x2, r.y2, rgb(r.frameColour), rgb(r.fillColour));
    }
}

void TransferController::updateRollGraph()
{
    rollFrame();
    presentRollGraph();
}

void TransferController::presentRollGraph()
{
    auto& ui = m_window.ui();
    const measure::RollGraphView& v = m_rollView;

    const int decimals = ui.upperTolMmDisplay->decimals();
    setSpin(ui.upperTolMmDisplay, v.upperToleranceMm, decimals);
    setSpin(ui.lowerTolMmDisplay, v.lowerToleranceMm, decimals);

    PlotWidget* roll = ui.rollGraph;
    roll->setStripChart(measure::RollBuffer::kTraces, v.pointsPerScreen);
    if (v.yPrecision != m_shown.rollDecimals) {
        roll->setAxisDecimals(PlotWidget::Axis::Y, v.yPrecision);
        m_shown.rollDecimals = v.yPrecision;
    }
    if (v.yAxisName.data() != m_shown.rollCaption) {
        roll->setAxisCaption(PlotWidget::Axis::Y,
                             QString::fromLatin1(v.yAxisName.data(), static_cast<qsizetype>(v.yAxisName.size())));
        m_shown.rollCaption = v.yAxisName.data();
    }
    // Compared with what the graph shows: the identification and the mm/pixel switch set the
    // axis too, and a stale copy would keep their range for the whole next run.
    const AxisRange shownY = roll->axisRange(PlotWidget::Axis::Y);
    if (roll->isAxisAutomatic(PlotWidget::Axis::Y) || shownY.min != v.yAxis.min || shownY.max != v.yAxis.max)
        roll->setAxisManual(PlotWidget::Axis::Y, v.yAxis.min, v.yAxis.max);
    // The chart shows the whole history: 600 values, 101 points per screen.
    roll->clearStripChart();
    const auto values = m_session.roll.values();
    roll->plotStripChart(values.data(), static_cast<int>(values.size()));
}

} // namespace kvox::gui
