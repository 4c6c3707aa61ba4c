#include "MainController.h"

#include "app/InitApplication.h"
#include "app/PanelFit.h"
#include "app/Session.h"
#include "gui/calibration/CalibrationController.h"
#include "gui/link/ConnectionController.h"
#include "gui/measure/GraphDataController.h"
#include "gui/measure/MainPanelController.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/measure/RecordingRollView.h"
#include "gui/measure/TransferLoops.h"
#include "gui/mqtt/MqttController.h"
#include "gui/params/ParamsController.h"
#include "gui/popups/Popups.h"
#include "gui/quality/QualityController.h"
#include "gui/recorder/RecorderController.h"
#include "gui/widgets/Rings.h"
#include "gui/window/MainWindow.h"
#include "gui/window/PanelHelp.h"
#include "hardware/ModelCatalogue.h"
#include "measure/VideoDisplay.h"
#include "params/ParameterRules.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QMouseEvent>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <climits>

namespace kvox::gui {

namespace {

constexpr int kCloseDrainMs = 500;
/// Size of Qt's pixmap cache. The style caches the drawn frames of spin boxes and other
/// controls keyed by their palette, and every change of a display's tolerance colour makes
/// a new palette: in a long RUN the cache fills up to its limit with pictures that are
/// never drawn again (Qt's default of 10 MB is reached only after about an hour). The
/// window's own working set is far smaller, so a small limit keeps the resident size flat.
constexpr int kPixmapCacheKb = 2048;
constexpr int kLogMaxLines = 5000;

// Neutral vendor lines of the header band.
const char* const kVendorName = "K-VOX-DX sensor program";
const char* const kVendorPhone = "Service: see the sensor's manual";
const char* const kVendorWeb = "Command line: kvoxdx --help";

} // namespace

MainController::MainController(app::Session& session, MainWindow& window, Popups& popups, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
{
    m_parameters = std::make_unique<ParameterPresenter>(session, window, popups);
    m_connection = std::make_unique<ConnectionController>(session, window, popups, *m_parameters);
    m_loops = std::make_unique<TransferLoops>(session, window, *m_parameters);
    m_panel = std::make_unique<MainPanelController>(session, window, popups, *m_parameters, *m_loops);
    m_params = std::make_unique<ParamsController>(session, window, popups, *m_loops);
    m_recorder = std::make_unique<RecorderController>(session, window, popups, *m_loops);
    m_calibration = std::make_unique<CalibrationController>(session, window, popups, *m_loops);
    m_graphData = std::make_unique<GraphDataController>(session, window, popups, *m_loops);
    m_mqtt = std::make_unique<MqttController>(session, window, *m_loops);
    m_mqtt->followRecorder(*m_recorder);
    m_quality = std::make_unique<QualityController>(session, window, popups, *m_loops, *m_recorder);
    m_quality->setRecordingDisplay(&m_loops->recordingView());
    m_quality->setEventPublisher([this](mqtt::Event e) { m_mqtt->publisher().publishEvent(std::move(e)); });
    // Last: the help of every place that no controller explains.
    m_panelHelp = std::make_unique<PanelHelp>(window);
    m_connection->setUpdateDependentControls([this] { UpdateDependentControls(); });
    m_connection->setSaveSettings([this] { SaveSettingsFile(); });

    auto& link = m_session.link;
    connect(&link, &link::Link::statusShown, this, &MainController::showStatus);
    connect(&link, &link::Link::logAppended, this, &MainController::appendLog);
    connect(&link, &link::Link::comPortShown, this, [this](int port) { m_window.ui().comPortDisplay->setValue(port); });
    connect(&link, &link::Link::waitCursor, this, [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    connect(&link, &link::Link::serverClosed, this, [this] {
        showStatus(m_session.link.state().StatusText);
        appendLog(m_session.link.state().StatusText.text() + QLatin1Char('\n'));
    });
    connect(&m_session.commands, &link::Commands::firmwareInfoRead, this,
            [this](const QString& full) { m_window.ui().statusLine->setToolTip(full); });

    m_window.connectionPage()->ui().connectionLog->setMaximumBlockCount(kLogMaxLines);
    QPixmapCache::setCacheLimit(kPixmapCacheKb);
    m_window.installEventFilter(this);
}

MainController::~MainController()
{
    m_window.removeEventFilter(this);
}

void MainController::showStatus(const QString& text)
{
    QString t = text;
    while (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    m_window.ui().statusLine->setText(t);
}

void MainController::appendLog(const QString& text)
{
    QPlainTextEdit* log = m_window.connectionPage()->ui().connectionLog;
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    // Each line keeps the colour it was written in: a later failure colours what follows,
    // not the lines before it.
    QTextCharFormat format;
    format.setForeground(log->palette().color(QPalette::Text));
    cursor.insertText(text, format);
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

// --- start-up ----------------------------------------------------------------------

void MainController::ShowBranding()
{
    auto& m = m_window.ui();
    m.vendorNameLabel->setText(QString::fromLatin1(kVendorName));
    m.vendorPhoneLabel->setText(QString::fromLatin1(kVendorPhone));
    m.vendorWebLabel->setText(QString::fromLatin1(kVendorWeb));
    m.productNameLabel->setText(m_session.ProductName);
    m.firmwareIdLabel->setText(m_session.data.FirmwareIdText);
    for (QLabel* l : {m.vendorNameLabel, m.vendorPhoneLabel, m.vendorWebLabel, m.productNameLabel, m.firmwareIdLabel})
        l->setToolTip(m_session.BuildString);
}

void MainController::setMillimetreSwitch(int value)
{
    m_session.MillimetreMode = value == 1 ? 1 : 0;
    const QSignalBlocker block(m_window.ui().millimeterSwitch);
    m_window.ui().millimeterSwitch->setValue(m_session.MillimetreMode);
    m_window.ui().videoGraph->setAxisDecimals(PlotWidget::Axis::X, m_session.MillimetreMode == 1 ? 1 : 0);
}

void MainController::LoadSettingsFile()
{
    auto& settings = m_session.settings;
    m_settingsReport = app::loadSettingsFile(m_session.paths.settingsPath, settings);
    if (m_settingsReport.damaged) {
        // The file is about to be replaced: say so, and where the old one was kept.
        showStatus(m_settingsReport.statusText);
        appendLog(m_settingsReport.statusText + QLatin1Char('\n') + m_settingsReport.detail + QLatin1Char('\n'));
    }
    settings.giveConnection(m_session.link.state());
    m_connection->setIpList(settings.IpList);
    if (m_settingsReport.millimetreFound)
        setMillimetreSwitch(settings.MillimetreMode);
    m_connection->showLinkSettings();
    if (!m_settingsReport.qualityFaults.isEmpty()) {
        const QString text =
            QStringLiteral("Quality limits of the settings file not taken - sensor tolerance in force!");
        showStatus(text);
        appendLog(text + QLatin1Char('\n') + m_settingsReport.qualityFaults.join(QLatin1Char('\n')) +
                  QLatin1Char('\n'));
    }
    m_quality->restoreSettings();
}

void MainController::applyPanelPlacement(bool shown)
{
    auto& panel = m_session.settings.Panel;
    if (!m_settingsReport.panelMaxFound)
        return;
    if (panel.maximised) {
        if (!shown)
            m_window.setWindowState(m_window.windowState() | Qt::WindowMaximized);
        return;
    }
    app::PanelRequest request;
    request.left = panel.left;
    request.top = panel.top;
    request.width = panel.width;
    request.height = panel.height;
    request.positionGiven = m_settingsReport.panelPositionFound;
    request.sizeGiven = m_settingsReport.panelSizeFound;
    // The screen that holds the stored panel's centre, else the primary one.
    const auto centre = [](int32_t edge, int32_t length) {
        return static_cast<int>(std::clamp<int64_t>(int64_t{edge} + length / 2, INT_MIN, INT_MAX));
    };
    QScreen* screen =
        request.positionGiven
            ? QGuiApplication::screenAt(QPoint(centre(panel.left, panel.width), centre(panel.top, panel.height)))
            : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The frame is known only once the window is shown (and framed): the second pass keeps
    // it on the screen as well.
    const QMargins frame = m_window.windowHandle() ? m_window.windowHandle()->frameMargins() : QMargins();
    const QRect fitted = app::fitPanelToScreen(request, m_window.geometry(), m_window.minimumSizeHint(),
                                               screen ? screen->availableGeometry() : QRect(0, 0, 780, 548), frame);
    // The file stores the client area (without the frame): setGeometry places exactly that,
    // where move() would place the frame there and the window would creep down by its title
    // bar on every start.
    if (fitted != m_window.geometry()) {
        if (request.positionGiven)
            m_window.setGeometry(fitted);
        else
            m_window.resize(fitted.size());
    }
    // What was applied is what the file keeps.
    panel.left = fitted.x();
    panel.top = fitted.y();
    panel.width = fitted.width();
    panel.height = fitted.height();
}

void MainController::InitApplicationGui()
{
    auto& s = m_session;
    m_window.setWindowTitle(QStringLiteral("K-VOX-DX-Series CONTROL-PANEL"));
    ShowBranding();
    s.paths.ensureDirectories();
    LoadSettingsFile();

    auto& rec = m_window.recorderPage()->ui();
    rec.recorderPathText->setPlainText(s.RecorderPath);
    rec.startDateDisplay->setText(QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy")));

    const auto& r = s.data.ParameterRecord;
    PlotWidget* line = m_window.ui().linePositionGraph;
    line->deleteAllPlots();
    line->setGraphCursor(1, r[measure::kTeachValue], 1.0);
    line->setGraphCursor(2, r[measure::kEvalBegin], 1.0);
    line->setGraphCursor(3, r[measure::kEvalEnd], 1.0);
    const QColor green(0x00, 0xFF, 0x00);
    line->plotRectangle(static_cast<double>(r[measure::kTeachValue]) - r[measure::kLowerTolerance], 0.0,
                        static_cast<double>(r[measure::kTeachValue]) + r[measure::kUpperTolerance], 0.25, green, green);
    m_connection->setTextColour(0x000000);
}

int MainController::startup(const app::CommandLine& options)
{
    auto& s = m_session;
    auto& st = s.link.state();
    app::InitApplication(s);
    InitApplicationGui();

    app::applyCommandLine(options, st);
    if (options.anyArgument)
        m_connection->showLinkSettings();

    int result = 0;
    int opened = 0;
    if (st.CommType == link::kCommRs232) {
        st.ComPortOpen = s.link.OpenComPort(st.ComPort, st.BaudRate);
        opened = st.ComPortOpen;
    } else {
        st.TcpConnected = s.link.ConnectTcp();
        opened = st.TcpConnected;
    }
    if (opened == 1)
        result = m_connection->IdentifySensor();
    if (result == 1)
        m_window.connectionPage()->ui().acceptComSettingsButton->setEnabled(true);
    m_window.ui().mainTab->setCurrentIndex(result == 1 ? MainWindow::kEvaluationPage : MainWindow::kConnectionPage);

    UpdateDependentControls();

    applyPanelPlacement(false);
    if (!m_closing) { // closed while starting: the window stays closed
        m_window.show();
        applyPanelPlacement(true);
        m_window.activateWindow();
        m_window.ui().stopButton->setFocus();
    }
    return result;
}

int MainController::run(const app::CommandLine& options)
{
    m_starting = true;
    const int accepted = startup(options);
    m_starting = false;
    if (m_closing) {
        // The window was closed while the start-up waited for the sensor: finish the close
        // now that the start-up is done, and end without entering the event loop.
        closeSequence();
        finishConnection();
        return 0;
    }
    if (accepted == 1 && (options.run || options.video))
        QTimer::singleShot(0, this, [this, video = options.video] {
            if (video)
                m_loops->VideoTransfer();
            else
                m_loops->RunTransfer();
        });
    m_running = true;
    const int status = QApplication::exec();
    m_running = false;
    finishConnection();
    return status;
}

// --- dependent controls ------------------------------------------------------------

void MainController::UpdateDependentControls()
{
    auto& s = m_session;
    auto& st = s.link.state();
    auto& m = m_window.ui();
    auto& ev = m_window.evaluationPage()->ui();
    auto& vp = m_window.videoPage()->ui();
    auto& rec = m_window.recorderPage()->ui();

    m_connection->applyTransportLayout(st.CommType, false);
    m.comPortDisplay->setValue(st.ComPort);
    m.ipAddressDisplay->setText(st.IpAddress);

    const int hwMode = ringValue(vp.hardwareModeRing);
    const bool tolerancesEnabled = hwMode >= 0 && params::toleranceNumericsEnabled(static_cast<uint16_t>(hwMode));
    ev.upperTolSpin->setEnabled(tolerancesEnabled);
    ev.lowerTolSpin->setEnabled(tolerancesEnabled);

    const int trigger = std::max(0, ringValue(ev.intTriggerModeRing));
    const int output = std::max(0, ringValue(ev.outputModeRing));
    applyTriggerDisplay(m_window, params::internalTriggerRules(static_cast<uint16_t>(trigger), s.model.OutputVariant,
                                                               static_cast<uint16_t>(output)));

    const int thdMode = std::max(0, ringValue(vp.videoThdModeRing));
    if (thdMode == 0) {
        vp.refreshThresholdButton->setEnabled(false);
    } else {
        vp.refreshThresholdButton->setEnabled(true);
        // Only a sensor on an open line can answer; no second exchange while one waits.
        if (s.link.lineOpen() && st.SensorRejected == 0 && !s.link.busy() && s.commands.ReadVideo(1) == 1) {
            s.video.takeSensorCurve();
            showStatus(s.data.FirmwareIdText);
        }
    }

    m_recorder->applyModeRules(std::max(0, ringValue(rec.rs232ModeRing)));

    const auto& r = s.data.ParameterRecord;
    m.upperTolMmDisplay->setValue(s.data.CalibrationRecord.pixelsToMm(r[measure::kUpperTolerance]));
    m.lowerTolMmDisplay->setValue(s.data.CalibrationRecord.pixelsToMm(r[measure::kLowerTolerance]));
}

// --- settings and shutdown ---------------------------------------------------------

void MainController::SaveSettingsFile()
{
    auto& st = m_session.link.state();
    auto& c = m_window.connectionPage()->ui();
    m_connection->takeTransportFromPage();
    st.IpAddress = c.ipAddressCombo->currentText();
    st.TcpPortText = c.tcpPortEdit->text();

    auto& settings = m_session.settings;
    const int32_t tcpPort = settings.TcpPort;
    settings.takeConnection(st);
    settings.TcpPort = tcpPort; // not part of the file
    settings.IpList = m_connection->ipList();
    settings.Panel.maximised = m_window.isMaximized();
    const QRect g = m_window.geometry();
    settings.Panel.left = g.x();
    settings.Panel.top = g.y();
    settings.Panel.width = g.width();
    settings.Panel.height = g.height();
    settings.MillimetreMode = static_cast<uint16_t>(m_window.ui().millimeterSwitch->value() == 1 ? 1 : 0);

    m_session.paths.ensureDirectories();
    app::saveSettingsFile(m_session.paths.settingsPath, settings);
}

void MainController::closeSequence()
{
    auto& st = m_session.link.state();
    m_session.TransferState() = 1;
    st.StopRequest = 1;
    SaveSettingsFile();
    m_session.link.delayWithEvents(kCloseDrainMs);
    if (st.ComPortOpen > 0) {
        if (m_session.link.serialLine().inputQueueLength() > 0)
            m_session.link.serialLine().flushInput();
        if (m_session.link.serialLine().outputQueueLength() > 0)
            m_session.link.serialLine().flushOutput();
    }
    if (m_running)
        QCoreApplication::exit(0);
}

void MainController::finishConnection()
{
    auto& st = m_session.link.state();
    if (st.TcpConnected > 0)
        m_session.link.DisconnectFromTcpServer();
    if (st.ComPortOpen > 0)
        m_session.link.CloseCom();
}

bool MainController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window) {
        if (event->type() == QEvent::Close && !m_closing) {
            m_closing = true;
            if (m_starting) {
                // Inside one of the start-up's waits: end the waits and the loops now; the
                // rest of the close follows once the start-up has returned (see run).
                m_session.TransferState() = 1;
                m_session.link.state().StopRequest = 1;
            } else {
                closeSequence();
            }
        } else if (event->type() == QEvent::MouseButtonDblClick &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            m_window.restoreDefaultGeometry();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kvox::gui
