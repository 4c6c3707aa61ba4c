#include "ConnectionController.h"

#include "app/AppSettings.h"
#include "app/Session.h"
#include "gui/link/HardwareInfoFileDialog.h"
#include "gui/measure/ParameterFrames.h"
#include "gui/popups/Popups.h"
#include "gui/widgets/Rings.h"
#include "gui/window/MainWindow.h"
#include "gui/window/ModelView.h"
#include "link/Orders.h"

#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTimer>

namespace kvox::gui {

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kRed = 0xFF0000;
constexpr int kRetryMs = 25;

const char* const kWaitingText = "Waiting for the running exchange to end ...";

const char* const kHelpTryToConnect =
    "TRY TO CONNECT BUTTON:\nOutputs a serial data-frame to sensor and\nwaiting for an echo! The data-frame is sent\n"
    "with the preset baudrate and rs232port port number.";
const char* const kHelpDisconnect = "DISCONNECT:\nDisconnect and close transmisson port.";
const char* const kHelpAccept =
    "ACCEPT COM SETTINGS BUTTON:\nExit the CONNECT-popup-window !\nStore actual settings for baudrate and com port "
    "number.";
const char* const kHelpGenerate =
    "GENERATE HARDWARE INFO:\nGenerate a hardware-specific info-file of sensor settings: firwmware version, parameter "
    "settings, calibration data.";
const char* const kHelpChangeBaud =
    "CHANGE BAUDRATE:\nChange baudrate at sensor hardware: \nATTENTION: Baudrate is stored in volatile RAM.\nActivate "
    "SEND + EEPROM for nonvolatile change!";
const char* const kHelpComType = "COMUNICATION PROTOCOL:\nSelect the type of the data-transfer:\n\nRS-232: 3-wire "
                                 "serial RS-232 interface. \nTCP/IP: "
                                 "data transfer via network protocol.";
const char* const kHelpComPort = "SELECT-COM-PORT [1..256]:\nNumerical input to select a valid port number for the "
                                 "RS232 COM port.\nValid COM: 1 ... "
                                 "256";
const char* const kHelpBaudRate =
    "SELECT BAUDRATE:\nSelect a valid baudrate for rs-232 data transfer at sensor hardware.";
#ifdef Q_OS_WIN
const char* const kHelpDevice = "SERIAL DEVICE:\nThe serial port by its name, e.g. COM3.\n"
                                "Empty: the port given by the COM-PORT number.";
#else
const char* const kHelpDevice =
    "SERIAL DEVICE:\nThe serial port by its path, e.g. /dev/ttyUSB0 or a name under /dev/serial/by-id.\n"
    "Empty: the port given by the COM-PORT number.";
#endif

} // namespace

ConnectionController::ConnectionController(app::Session& session, MainWindow& window, Popups& popups,
                                           ParameterFrames& parameters, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
    , m_parameters(parameters)
{
    auto& c = m_window.connectionPage()->ui();
    connect(c.tryToConnectButton, &QPushButton::pressed, this, &ConnectionController::tryToConnectPressed);
    connect(c.tryToConnectButton, &QPushButton::clicked, this, &ConnectionController::TryToConnect);
    connect(c.disconnectButton, &QPushButton::pressed, this, &ConnectionController::disconnectPressed);
    connect(c.disconnectButton, &QPushButton::clicked, this, &ConnectionController::Disconnect);
    connect(c.acceptComSettingsButton, &QPushButton::pressed, this, &ConnectionController::acceptPressed);
    connect(c.acceptComSettingsButton, &QPushButton::clicked, this, &ConnectionController::AcceptComSetting);
    connect(c.changeBaudRateButton, &QPushButton::pressed, this, &ConnectionController::changeBaudRatePressed);
    connect(c.changeBaudRateButton, &QPushButton::clicked, this, &ConnectionController::ChangeBaudRate);
    connect(c.generateHwInfoButton, &QPushButton::pressed, this, [this] { m_session.TransferState() = 1; });
    connect(c.generateHwInfoButton, &QPushButton::clicked, this, &ConnectionController::GenerateHardwareInfoFile);
    connect(c.comTypeRing, qOverload<int>(&QComboBox::activated), this, &ConnectionController::comTypeCommitted);
    connect(c.ipAddressCombo->lineEdit(), &QLineEdit::returnPressed, this, &ConnectionController::ipAddressCommitted);
    connect(c.ipAddressCombo, qOverload<int>(&QComboBox::activated), this, &ConnectionController::ipAddressCommitted);
    connect(c.tcpPortEdit, &QLineEdit::editingFinished, this, [this] {
        QLineEdit* e = m_window.connectionPage()->ui().tcpPortEdit;
        if (e->isModified()) {
            e->setModified(false);
            portNumberCommitted();
        }
    });

    wireHelp(c.tryToConnectButton, QString::fromLatin1(kHelpTryToConnect));
    wireHelp(c.disconnectButton, QString::fromLatin1(kHelpDisconnect));
    wireHelp(c.acceptComSettingsButton, QString::fromLatin1(kHelpAccept));
    wireHelp(c.generateHwInfoButton, QString::fromLatin1(kHelpGenerate));
    wireHelp(c.changeBaudRateButton, QString::fromLatin1(kHelpChangeBaud));
    wireHelp(c.comTypeRing, QString::fromLatin1(kHelpComType));
    wireHelp(c.comPortSpin, QString::fromLatin1(kHelpComPort));
    wireHelp(c.baudRateRing, QString::fromLatin1(kHelpBaudRate));
    wireHelp(c.comDeviceCombo, QString::fromLatin1(kHelpDevice));
}

void ConnectionController::wireHelp(QWidget* control, const QString& text)
{
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(control, &QWidget::customContextMenuRequested, this,
            [this, control, text] { m_window.showHelp(text, control); });
}

void ConnectionController::showStatusText(const QString& text)
{
    m_window.ui().statusLine->setText(text);
}

bool ConnectionController::deferWhileBusy(void (ConnectionController::*action)())
{
    if (!m_session.link.busy() && m_operations == 0)
        return false;
    showStatusText(QString::fromLatin1(kWaitingText));
    QTimer::singleShot(kRetryMs, this, action);
    return true;
}

// --- identification ----------------------------------------------------------------

int ConnectionController::IdentifySensor()
{
    ++m_operations;
    const auto done = qScopeGuard([this] { --m_operations; });
    return app::IdentifySensor(m_session, *this);
}

void ConnectionController::showConnectionPage()
{
    m_window.ui().mainTab->setCurrentIndex(MainWindow::kConnectionPage);
}

void ConnectionController::dimAcceptButton()
{
    m_window.connectionPage()->ui().acceptComSettingsButton->setEnabled(false);
}

void ConnectionController::setTextColour(uint32_t rgb)
{
    const QColor colour(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                        static_cast<int>(rgb & 0xFF));
    QWidget* status = m_window.ui().statusLine;
    QPalette p = status->palette();
    p.setColor(QPalette::WindowText, colour);
    status->setPalette(p);
    QWidget* log = m_window.connectionPage()->ui().connectionLog;
    QPalette q = log->palette();
    q.setColor(QPalette::Text, colour);
    log->setPalette(q);
}

void ConnectionController::LockSensorControls(uint16_t lock)
{
    const bool enabled = lock == 0;
    auto& m = m_window.ui();
    for (QWidget* w :
         {static_cast<QWidget*>(m.sendButton), static_cast<QWidget*>(m.getButton), static_cast<QWidget*>(m.videoButton),
          static_cast<QWidget*>(m.runButton), static_cast<QWidget*>(m.resetButton),
          static_cast<QWidget*>(m_window.evaluationPage()->ui().teachButton),
          static_cast<QWidget*>(m_window.calibStepsPage()->ui().writeXfButton),
          static_cast<QWidget*>(m_window.calibStepsPage()->ui().discardButton)})
        w->setEnabled(enabled);
    setTextColour(enabled ? kBlack : kRed);
}

void ConnectionController::messagePopup(const QString& title, const QString& text)
{
    m_popups.messagePopup(title, text);
}

void ConnectionController::modelFitted(const hardware::ModelFit& fit)
{
    applyModelFit(m_window, fit);
    {
        const QSignalBlocker block(m_window.ui().millimeterSwitch);
        m_window.ui().millimeterSwitch->setValue(m_session.MillimetreMode);
    }
}

void ConnectionController::showCalibrationRecord()
{
    m_parameters.showCalibrationSetA();
}

void ConnectionController::getParameterFrameRam()
{
    m_parameters.GetParameterFrame(app::kTargetRam);
}

void ConnectionController::setConnectedControlsEnabled(bool enabled)
{
    auto& m = m_window.ui();
    for (QWidget* w :
         {static_cast<QWidget*>(m.videoButton), static_cast<QWidget*>(m.runButton), static_cast<QWidget*>(m.stopButton),
          static_cast<QWidget*>(m.sendButton), static_cast<QWidget*>(m.getButton),
          static_cast<QWidget*>(m_window.recorderPage()->ui().startRecordButton),
          static_cast<QWidget*>(m_window.evaluationPage()->ui().teachButton),
          static_cast<QWidget*>(m_window.calibStepsPage()->ui().writeXfButton),
          static_cast<QWidget*>(m_window.calibStepsPage()->ui().discardButton)})
        w->setEnabled(enabled);
}

// --- page settings -----------------------------------------------------------------

void ConnectionController::applyTransportLayout(uint16_t commType, bool tcpOnlyElement)
{
    const bool tcp = commType == link::kCommTcp;
    auto& c = m_window.connectionPage()->ui();
    auto& m = m_window.ui();
    c.ipAddressCombo->setVisible(tcp);
    c.tcpPortEdit->setVisible(tcp);
    c.baudRateRing->setVisible(!tcp);
    c.comPortSpin->setVisible(!tcp);
    c.changeBaudRateButton->setVisible(!tcp);
    c.comDeviceCombo->setVisible(!tcp);
    c.comDeviceInfo->setVisible(!tcp);
    m.comPortDisplay->setVisible(!tcp);
    m.comPortDisplayCaption->setVisible(!tcp);
    m.ipAddressDisplay->setVisible(tcp);
    m.ipAddressDisplayCaption->setVisible(tcp);
    if (tcpOnlyElement)
        c.tcpOnlyLabel->setVisible(tcp);
}

void ConnectionController::showLinkSettings()
{
    const auto& st = m_session.link.state();
    auto& c = m_window.connectionPage()->ui();
    {
        const QSignalBlocker b1(c.comTypeRing);
        setRingValue(c.comTypeRing, st.CommType);
    }
    c.comPortSpin->setValue(st.ComPort);
    {
        const QSignalBlocker b2(c.baudRateRing);
        setRingValue(c.baudRateRing, st.BaudRate);
    }
    c.ipAddressCombo->setEditText(st.IpAddress);
    c.tcpPortEdit->setText(st.TcpPortText);
    c.tcpPortEdit->setModified(false);
    m_window.connectionPage()->setSerialDevice(st.ComDevice);
}

void ConnectionController::takeTransportFromPage()
{
    auto& st = m_session.link.state();
    auto& c = m_window.connectionPage()->ui();
    const int type = ringValue(c.comTypeRing);
    if (type == link::kCommRs232 || type == link::kCommTcp)
        st.CommType = static_cast<uint16_t>(type);
    st.ComPort = static_cast<uint16_t>(c.comPortSpin->value());
    const int baud = ringValue(c.baudRateRing);
    if (baud >= 0 && baud <= 4)
        st.BaudRate = static_cast<uint16_t>(baud);
    st.ComDevice = m_window.connectionPage()->serialDevice();
}

QStringList ConnectionController::ipList() const
{
    QStringList list;
    const QComboBox* combo = m_window.connectionPage()->ui().ipAddressCombo;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

void ConnectionController::setIpList(const QStringList& list)
{
    QComboBox* combo = m_window.connectionPage()->ui().ipAddressCombo;
    const QSignalBlocker block(combo);
    const QString text = combo->currentText();
    combo->clear();
    combo->addItems(list.mid(0, app::kMaxIpListItems));
    combo->setEditText(text);
}

// --- callbacks ---------------------------------------------------------------------

void ConnectionController::comTypeCommitted()
{
    const int type = ringValue(m_window.connectionPage()->ui().comTypeRing);
    applyTransportLayout(type == link::kCommTcp ? link::kCommTcp : link::kCommRs232, true);
}

void ConnectionController::ipAddressCommitted()
{
    dimAcceptButton();
    const QString text = m_window.connectionPage()->ui().ipAddressCombo->currentText();
    m_session.link.state().IpAddress = text;
    QStringList list = ipList();
    app::rememberIpAddress(list, text);
    setIpList(list);
}

void ConnectionController::portNumberCommitted()
{
    dimAcceptButton();
}

void ConnectionController::tryToConnectPressed()
{
    m_session.TransferState() = 1;
}

void ConnectionController::TryToConnect()
{
    if (deferWhileBusy(&ConnectionController::TryToConnect))
        return;
    ++m_operations;
    const auto done = qScopeGuard([this] { --m_operations; });
    auto& s = m_session;
    auto& st = s.link.state();
    auto& c = m_window.connectionPage()->ui();

    s.TransferState() = 1;
    setTextColour(kBlack);
    showStatusText(QStringLiteral("TRY TO CONNECT! ..."));
    s.link.appendLog(QStringLiteral("TRY TO CONNECT! ...\n"));

    takeTransportFromPage();
    st.IpAddress = c.ipAddressCombo->currentText();
    st.TcpPortText = c.tcpPortEdit->text();
    st.TcpPort = link::leadingDecimal(st.TcpPortText);

    s.link.delayWithEvents(200);

    if (st.ComPortOpen > 0) {
        s.link.serialLine().flushOutput();
        s.link.serialLine().flushInput();
        s.link.CloseCom();
    }
    if (st.TcpConnected > 0)
        s.link.DisconnectFromTcpServer();

    applyTransportLayout(st.CommType, false);

    int opened = 0;
    if (st.CommType == link::kCommRs232) {
        st.ComPortOpen = s.link.OpenComPort(st.ComPort, st.BaudRate);
        opened = st.ComPortOpen;
    } else {
        st.TcpConnected = s.link.ConnectTcp();
        opened = st.TcpConnected;
    }

    if (opened == 1) {
        if (st.CommType == link::kCommTcp) {
            // A working address joins the recent ones as an entered one does.
            QStringList list = ipList();
            app::rememberIpAddress(list, st.IpAddress);
            setIpList(list);
        }
        --m_operations; // the identification counts itself
        const int r = IdentifySensor();
        ++m_operations;
        if (r == 1) {
            setConnectedControlsEnabled(true);
            c.acceptComSettingsButton->setEnabled(true);
            if (m_updateDependentControls)
                m_updateDependentControls();
            st.SensorRejected = 0;
        }
    } else {
        dimAcceptButton();
        st.SensorRejected = 1;
    }
}

void ConnectionController::disconnectPressed()
{
    auto& st = m_session.link.state();
    showStatusText(QStringLiteral("DISCONNECTION ..."));
    if (st.ComPortOpen > 0 || st.TcpConnected > 0) {
        m_session.TransferState() = 1;
        st.StopRequest = 1;
    }
}

void ConnectionController::Disconnect()
{
    if (deferWhileBusy(&ConnectionController::Disconnect))
        return;
    ++m_operations;
    const auto done = qScopeGuard([this] { --m_operations; });
    auto& s = m_session;
    auto& st = s.link.state();

    s.link.delayWithEvents(100);
    if (st.ComPortOpen > 0) {
        s.link.serialLine().flushInput();
        s.link.serialLine().flushOutput();
        s.link.CloseCom();
        st.StopRequest = 0;
    }
    if (st.TcpConnected > 0) {
        s.link.DisconnectFromTcpServer();
        st.StopRequest = 0;
    }
    showStatusText(QStringLiteral("SENSOR DISCONNECTED!"));
    s.link.appendLog(QStringLiteral("SENSOR DISCONNECTED!\n"));
    setConnectedControlsEnabled(false);
}

void ConnectionController::GenerateHardwareInfoFile()
{
    if (deferWhileBusy(&ConnectionController::GenerateHardwareInfoFile))
        return;
    ++m_operations;
    const auto done = qScopeGuard([this] { --m_operations; });
    gui::GenerateHardwareInfoFile(m_session, m_window, m_popups);
}

void ConnectionController::acceptPressed()
{
    m_session.TransferState() = 1;
}

void ConnectionController::AcceptComSetting()
{
    takeTransportFromPage();
    if (m_saveSettings)
        m_saveSettings();
    m_window.ui().mainTab->setCurrentIndex(MainWindow::kEvaluationPage);
}

void ConnectionController::changeBaudRatePressed()
{
    m_session.TransferState() = 1;
    showStatusText(QStringLiteral("Try to change baudrate..."));
    m_session.link.appendLog(QStringLiteral("Try to change baudrate...\n"));
}

void ConnectionController::ChangeBaudRate()
{
    if (deferWhileBusy(&ConnectionController::ChangeBaudRate))
        return;
    ++m_operations;
    const auto done = qScopeGuard([this] { --m_operations; });
    auto& s = m_session;
    auto& st = s.link.state();
    auto& c = m_window.connectionPage()->ui();

    const int baud = ringValue(c.baudRateRing);
    if (baud >= 0 && baud <= 4)
        st.BaudRate = static_cast<uint16_t>(baud);
    st.ComPort = static_cast<uint16_t>(c.comPortSpin->value());

    s.link.BuildRequest(link::kOrderChangeBaudRate, st.BaudRate, nullptr, 0);
    if (s.link.Transact(8) != 1) {
        st.StatusText.set(QStringLiteral("Timeout: changing RS-232-baudrate..."));
    } else {
        showStatusText(QStringLiteral("Baudrate-change OK!"));
        s.link.appendLog(QStringLiteral("Baudrate-change OK!\n"));
        st.ComPortOpen = s.link.OpenComPort(st.ComPort, st.BaudRate);
        // Once more from closed, as the port's driver may keep the old rate on a plain reopen.
        s.link.serialLine().flushInput();
        s.link.serialLine().flushOutput();
        s.link.serialLine().close();
        const QString device = st.ComDevice.isEmpty() ? link::serialDeviceForPort(st.ComPort) : st.ComDevice;
        const int code = s.link.serialLine().open(device, link::baudRateForIndex(st.BaudRate));
        if (code >= 0) {
            s.link.serialLine().flushInput();
            s.link.serialLine().flushOutput();
            c.tryToConnectButton->setEnabled(true);
        } else {
            // The port is closed now: the link must not count it as open.
            st.StatusText.set(link::serialOpenErrorText(code));
            st.ComPortOpen = code;
        }
    }
    s.link.showStatus();
    st.StatusText.append(QStringLiteral("\n"));
    s.link.appendLog(st.StatusText);
}

} // namespace kvox::gui
