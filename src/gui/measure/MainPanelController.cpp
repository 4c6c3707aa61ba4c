#include "MainPanelController.h"

#include "app/Session.h"
#include "files/ParameterFile.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/measure/TransferLoops.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/window/MainWindow.h"
#include "hardware/ModelCatalogue.h"

#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QSpinBox>

namespace kvox::gui {

namespace {

const char* const kParameterFileTitle = "K-VOX-DX-Series Parameter-File";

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

} // namespace

MainPanelController::MainPanelController(app::Session& session, MainWindow& window, Popups& popups,
                                         ParameterPresenter& parameters, TransferLoops& loops, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
    , m_parameters(parameters)
    , m_loops(loops)
{
    connectControls();
}

MainPanelController::~MainPanelController() = default;

void MainPanelController::showStatus(const QString& text)
{
    m_loops.showStatus(text);
}

// --- wiring --------------------------------------------------------------------------------

void MainPanelController::connectControls()
{
    auto& ui = m_window.ui();
    connect(ui.runButton, &QPushButton::pressed, &m_loops, &TransferLoops::runPressed);
    connect(ui.runButton, &QPushButton::clicked, &m_loops, &TransferLoops::RunTransfer);
    connect(ui.stopButton, &QPushButton::pressed, &m_loops, &TransferLoops::stopPressed);
    connect(ui.stopButton, &QPushButton::clicked, &m_loops, &TransferLoops::stopCommit);
    ui.stopButton->installEventFilter(this);
    connect(ui.videoButton, &QPushButton::pressed, &m_loops, &TransferLoops::videoPressed);
    connect(ui.videoButton, &QPushButton::clicked, &m_loops, &TransferLoops::videoCommit);
    connect(ui.resetButton, &QPushButton::clicked, this, &MainPanelController::resetCommit);
    connect(ui.sendButton, &QPushButton::pressed, this, &MainPanelController::sendPressed);
    connect(ui.sendButton, &QPushButton::clicked, this, &MainPanelController::sendCommit);
    connect(ui.getButton, &QPushButton::pressed, this, &MainPanelController::getPressed);
    connect(ui.getButton, &QPushButton::clicked, this, &MainPanelController::getCommit);
    for (QRadioButton* radio : {ui.ramRadio, ui.eepromRadio, ui.fileRadio})
        connect(radio, &QRadioButton::toggled, this, &MainPanelController::memoryRadioChanged);
    // A numeric commits on Enter, on leaving it and on its arrows, not on every keystroke.
    ui.edgeLeftSpin->setKeyboardTracking(false);
    ui.edgeRightSpin->setKeyboardTracking(false);
    connect(ui.edgeLeftSpin, &QSpinBox::valueChanged, this, &MainPanelController::edgeLeftCommit);
    connect(ui.edgeRightSpin, &QSpinBox::valueChanged, this, &MainPanelController::edgeRightCommit);
    connect(ui.millimeterSwitch, &QAbstractButton::toggled, this, &MainPanelController::millimetreSwitchChanged);
    connect(ui.rawToggle, &QAbstractButton::toggled, this, &MainPanelController::rawToggleChanged);

    QPushButton* teach = m_window.evaluationPage()->ui().teachButton;
    connect(teach, &QPushButton::pressed, this, &MainPanelController::teachPressed);
    connect(teach, &QPushButton::clicked, this, &MainPanelController::teachCommit);
    connect(&m_session.commands, &link::Commands::setpointTaught, this, [this](uint16_t pixels) {
        auto& ev = m_window.evaluationPage()->ui();
        {
            const QSignalBlocker block(ev.teachValueSpin);
            ev.teachValueSpin->setValue(pixels);
        }
        ev.setpointMmReadout->setValue(m_session.data.CalibrationRecord.pixelsToMm(pixels));
        m_window.ui().linePositionGraph->setGraphCursor(1, pixels, 0.75);
    });

    m_window.installHelp(this,
                         {ui.runButton, ui.stopButton, ui.videoButton, ui.resetButton, ui.millimeterSwitch,
                          ui.zoomToggle, ui.sendButton, ui.getButton, ui.edgeLeftSpin, ui.edgeRightSpin, ui.rollGraph,
                          ui.videoGraph},
                         [this](QWidget* control) { return showHelpFor(control); });
}

bool MainPanelController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window.ui().stopButton && event->type() == QEvent::KeyPress) {
        // Any key pressed while STOP has the focus stops a running loop.
        m_session.TransferState() = 1;
        return false;
    }
    return QObject::eventFilter(watched, event);
}

bool MainPanelController::showHelpFor(QWidget* control)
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

// --- RESET, SEND, GET, TEACH -----------------------------------------------------------------

void MainPanelController::resetCommit()
{
    if (m_loops.performNow(TransferLoops::Request::Reset))
        m_session.commands.ResetOutputs();
}

void MainPanelController::sendPressed()
{
    showStatus(QStringLiteral("Transmit parameter-frame ..."));
}

FileRequest MainPanelController::parameterFileRequest(FileDialogMode mode) const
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

void MainPanelController::sendCommit()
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
    if (m_loops.performNow(TransferLoops::Request::Send))
        m_parameters.SendParameterFrame(m_session.MemoryTarget);
}

void MainPanelController::showFileOutcomeTip(const QString& failure)
{
    // The tool tip holds the firmware information; a failure's reason replaces it until the
    // next success.
    m_window.ui().statusLine->setToolTip(failure.isEmpty() ? m_session.data.firmwareInfoText() : failure);
}

void MainPanelController::getPressed()
{
    showStatus(QStringLiteral("Waiting for parameter-frame ..."));
}

void MainPanelController::getCommit()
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
        if (m_session.TransferState() == 1 && !m_loops.loopActive()) {
            m_session.transfer.GetPending = false;
            m_parameters.GetParameterFrame(app::kTargetFile);
        } else {
            m_session.transfer.GetPending = true;
        }
        return;
    }
    if (m_loops.performNow(TransferLoops::Request::Get))
        m_parameters.GetParameterFrame(m_session.MemoryTarget);
}

void MainPanelController::teachPressed()
{
    m_session.transfer.TeachPending = true;
}

void MainPanelController::teachCommit()
{
    if (m_loops.performNow(TransferLoops::Request::Teach))
        m_session.commands.TeachSetpoint();
}

// --- memory target, edges, switches ----------------------------------------------------------

void MainPanelController::memoryRadioChanged()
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

void MainPanelController::edgeLeftCommit()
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

void MainPanelController::edgeRightCommit()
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

void MainPanelController::millimetreSwitchChanged(bool millimetres)
{
    auto& ui = m_window.ui();
    const hardware::GraphScaling s =
        hardware::graphScaling(millimetres, m_session.model, m_session.data.HardwareInfo.PixelCount);
    m_session.MillimetreMode = s.millimetreMode ? 1 : 0;
    ui.rollGraph->setAxisManual(PlotWidget::Axis::Y, s.rollYMin, s.rollYMax);
    ui.videoGraph->setAxisManual(PlotWidget::Axis::X, s.videoXMin, s.videoXMax);
    ui.videoGraph->setAxisDecimals(PlotWidget::Axis::X, s.videoXLabelDecimals);
    ui.videoGraph->refresh();
    ui.videoAxisCaption->setText(
        QString::fromLatin1(s.videoAxisCaption.data(), static_cast<qsizetype>(s.videoAxisCaption.size())));
    for (QDoubleSpinBox* d : {ui.mainValueDisplay, ui.aux1Display, ui.aux2Display})
        d->setDecimals(s.measurementDisplayDecimals);
    m_loops.showInNewUnit();
}

void MainPanelController::rawToggleChanged(bool on)
{
    if (!on)
        return;
    const auto& record = m_session.data.ParameterRecord;
    m_session.video.rawToggleOn(m_session.model.VideoFullScale, record[measure::kVideoThdFix],
                                record[measure::kVideoThdAuto]);
}

} // namespace kvox::gui
