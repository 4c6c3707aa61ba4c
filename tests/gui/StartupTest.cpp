// The program against the simulator over TCP loopback: start-up with a good sensor, the
// identification verdicts, the checks on receipt, the settings file, the command line,
// TRY TO CONNECT / DISCONNECT and the close sequence. Settings live in a temporary
// KVOXDX_HOME; popups are answered by ScriptedPopups.

#include "FreePort.h"
#include "ProgramFixture.h"
#include "Simulator.h"
#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "app/Identification.h"
#include "app/Session.h"
#include "files/IniFile.h"
#include "gui/link/ConnectionController.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/measure/TransferLoops.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/widgets/Rings.h"
#include "gui/window/MainWindow.h"
#include "link/Orders.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace kvox;
using gui::MainWindow;
using gui::ringValue;

namespace {

// Runs the program from its first start against a simulator reached over TCP loopback, and checks
// the command-line and identification rules on their own. Most tests start the simulator with
// startSim, add faults where needed, start the program with startProgram, and then read the
// window, the session's link state, the connection log and the prompts recorded by popups.
// startProgram returns 1 for a connected, accepted sensor and 0 otherwise, as the tests compare
// it. Table-driven tests release controller, window, session and sim at the end of each pass, so
// the next pass gets a new program and a new simulator. Close tests instead call controller->run
// and act through timers inside the event loop.
class StartupTest : public test::GuiFixture {
protected:
    QString statusLine() { return window->ui().statusLine->text(); }
    QString log() { return window->connectionPage()->ui().connectionLog->toPlainText(); }
    // Black while the sensor is usable and red once the controls are locked, as the tests compare
    // it.
    QColor statusColour() { return window->ui().statusLine->palette().color(QPalette::WindowText); }
    /// The sensor controls that LockSensorControls dims, all enabled?
    std::vector<bool> sensorControlsEnabled()
    {
        auto& m = window->ui();
        return {m.sendButton->isEnabled(),
                m.getButton->isEnabled(),
                m.videoButton->isEnabled(),
                m.runButton->isEnabled(),
                m.resetButton->isEnabled(),
                window->evaluationPage()->ui().teachButton->isEnabled(),
                window->calibStepsPage()->ui().writeXfButton->isEnabled(),
                window->calibStepsPage()->ui().discardButton->isEnabled()};
    }
    // True only when every control in the list has the wanted state.
    bool allSensorControls(bool enabled)
    {
        for (bool e : sensorControlsEnabled())
            if (e != enabled)
                return false;
        return true;
    }
    // Reads a combo box's item texts in index order, so that whole ring lists can be compared with
    // one expectation.
    std::vector<QString> ringLabels(const QComboBox* ring)
    {
        std::vector<QString> labels;
        for (int i = 0; i < ring->count(); ++i)
            labels.push_back(ring->itemText(i));
        return labels;
    }
    // Counts only Message prompts, so other prompt kinds do not affect the popup checks.
    int messageCount() const
    {
        int n = 0;
        for (const auto& p : popups.prompts())
            n += p.kind == gui::ScriptedPopups::Kind::Message ? 1 : 0;
        return n;
    }
};

// --- start-up with a good sensor -------------------------------------------------------

TEST_F(StartupTest, GoodSensorOpensOnTheEvaluationPageWithModelCalibrationAndParameters)
{
    sim::SensorIdentity id = sim::SensorIdentity::forModel(800845);
    // A fixed serial number lets the log check below look for its exact line.
    id.serialNumber = 4711;
    startSim(id);
    ASSERT_EQ(startProgram(tcpArgs()), 1);

    EXPECT_EQ(window->ui().mainTab->currentIndex(), MainWindow::kEvaluationPage);
    EXPECT_EQ(session->link.state().SensorRejected, 0);
    // "K-VOX-DX.V412.R01 SIMULATOR 2026": the text up to the second dot, three blanks and
    // the fourth token.
    const QString idText = QStringLiteral("K-VOX-DX.V412   SIMULATOR");
    EXPECT_EQ(session->data.FirmwareIdText, idText);
    EXPECT_EQ(statusLine(), idText);
    EXPECT_EQ(window->ui().statusLine->toolTip(), QString::fromStdString(id.firmwareText));
    // The log holds the short identification text and, on the next line, the serial number from
    // the identity.
    EXPECT_TRUE(log().contains(idText + QStringLiteral("\nSerial-No:4711\n"))) << log().toStdString();
    EXPECT_TRUE(popups.prompts().empty());
    EXPECT_TRUE(allSensorControls(true));
    EXPECT_EQ(statusColour(), QColor(Qt::black));
    EXPECT_TRUE(window->connectionPage()->ui().acceptComSettingsButton->isEnabled());

    // Model text and the ring lists of the K-VOX-DX-50 (family 402078, firmware 4.12, three
    // outputs).
    const QStringList text = window->calibrationPage()->ui().modelTextBox->toPlainText().split(QLatin1Char('\n'));
    // The model text has to have at least four lines before its first four are compared.
    ASSERT_GE(text.size(), 4);
    EXPECT_EQ(text.mid(0, 4), (QStringList{QStringLiteral("-------- K-VOX-DX-50 --------"),
                                           QStringLiteral("6144 subpixel - pixel-pitch = 7.938\u00b5m"),
                                           QStringLiteral("working range = 48.8 mm"),
                                           QStringLiteral("resolution    = +/- 8 \u00b5m")}));
    using Labels = std::vector<QString>;
    EXPECT_EQ(ringLabels(window->videoPage()->ui().ccdModeRing), (Labels{"NORMAL-SPEED", "DOUBLE-SPEED"}));
    EXPECT_EQ(
        ringLabels(window->videoPage()->ui().trigModeRing),
        (Labels{"NOT USED", "TRIGG-IN0 L/H", "TRIGG-IN0 HIGH", "SAVE VTHD->EE", "OUTPUT WIDTH", "LASER-ON-IN0 HIGH"}));
    EXPECT_EQ(ringLabels(window->evaluationPage()->ui().averageRing),
              (Labels{"  1", "  2", "  4", "  8", " 16", " 32", " 64", "128", "256", "512"}));
    EXPECT_EQ(
        ringLabels(window->evaluationPage()->ui().intTriggerModeRing),
        (Labels{"DISABLE OBJECT-TRIGG", "ENABLE DRAK-PIX-TRIGG", "ENABLE LIGHT-PIX-TRIGG", "ENABLE DIRT-PART-TRIGG"}));
    EXPECT_EQ(ringLabels(window->evaluationPage()->ui().outputModeRing),
              (Labels{"[ - ]OUT0, [+]OUT1, [OK]OUT2", "[TRG]OUT0, [+]OUT1, [OK]OUT2", "[TRG]OUT0, [-]OUT1, [OK]OUT2",
                      "[DRT]OUT0, [PRT]OUT1, [OK]OUT2"}));

    // Calibration record, set A, and the slope in force.
    const calibration::CalibrationRecord cal = sim->model().calibrationRecord();
    const auto& xf = window->xflashPage()->ui();
    EXPECT_EQ(session->data.CalibrationRecord, cal);
    // The slope is stored times 16384. For example, a stored 130056 gives 130056 / 16384 = 7.938
    // um per pixel.
    EXPECT_DOUBLE_EQ(session->UmPerPixel, cal.UmSlopeX16384 / 16384.0);
    EXPECT_EQ(xf.serialNumberSpin->value(), cal.SerNo);
    EXPECT_EQ(ringValue(xf.hwTypeRing), cal.HwType);
    EXPECT_EQ(xf.xfRangeSpin->value(), cal.UmRange);
    EXPECT_NEAR(xf.xfSlopeSpin->value(), cal.UmSlopeX16384 / 16384.0, 1e-6);

    // Parameter frame from RAM reached the controls. Every field of the simulator's factory
    // set lies within its check on receipt, so the set arrives as the sensor holds it.
    EXPECT_EQ(session->data.ParameterRecord, sim->model().ram());
    // 6144 is the pixel count of this model, as its model text states.
    EXPECT_EQ(window->ui().edgeRightSpin->value(), 6144);
    EXPECT_EQ(window->videoPage()->ui().powerSlider->value(), 500);
}

// --- identification verdicts -----------------------------------------------------------

struct VerdictCase {
    // Label used by SCOPED_TRACE, and used to pick out one case in the loop.
    const char* name;
    const char* firmwareText;
    int16_t version;
    // Length of the firmware-info reply the simulator sends. Only 72 bytes gives a verdict; 71
    // gives none.
    uint16_t infoLength;
    // Value startProgram must return: 1 when accepted, 0 when rejected or when no verdict was
    // made.
    int result;
    const char* popup; ///< "" = no popup
    const char* status;
    // Whether the sensor controls must be dimmed and the status line red.
    bool locked;
};

// The shown status is the firmware text up to its second dot, three blanks and the fourth token;
// "X.V410.R01 SIM 2026" becomes "X.V410   SIM". Accepted versions run from 410 to 419. Lower and
// higher versions are rejected with a hint at the matching older or newer software. Other prefixes
// are rejected, some with a popup and some silently.
const VerdictCase kVerdicts[] = {
    {"dx410", "K-VOX-DX.V410.R01 SIM 2026", 410, 72, 1, "", "K-VOX-DX.V410   SIM", false},
    {"dx419", "K-VOX-DX.V419.R01 SIM 2026", 419, 72, 1, "", "K-VOX-DX.V419   SIM", false},
    {"qft12", "QFT12.V412.R01 SIM 2026", 412, 72, 1,
     "Orvane QFT-TOOL firmware-version detected!\nPlease use QFT-TOOL-V4.x software!", "QFT12.V412   SIM", false},
    {"mr", "K-VOX-MR.V412.R01 SIM 2026", 412, 72, 0,
     "Incompatible hardware detected!\nPlease use K-VOX-MR-Zudar software version!",
     "Please use K-VOX-MR-Zudar software version!", true},
    {"pq", "K-VOX-PQ.V412.R01 SIM 2026", 412, 72, 0,
     "Incompatible hardware detected!\nPlease use K-VOX-PQ-Zudar software version!",
     "Please use K-VOX-PQ-Zudar software version!", true},
    {"chromat", "CHROMAT.V412.R01 SIM 2026", 412, 72, 0,
     "Incompatible hardware detected!\nPlease use CHROMAT-Zudar software version!",
     "Please use CHROMAT-Zudar software version!", true},
    {"other", "OTHER-SENSOR.V1.R1 SIM 2026", 412, 72, 0, "", "OTHER-SENSOR.V1   SIM", true},
    {"dx399", "K-VOX-DX.V399.R01 SIM 2026", 399, 72, 0,
     "Incompatible hardware detected!\nPlease use K-VOX-DX-Zudar software version 3.x !",
     "Please use K-VOX-DX-Zudar Version 3.x !", true},
    {"dx400", "K-VOX-DX.V400.R01 SIM 2026", 400, 72, 0,
     "Incompatible hardware detected!\nPlease use K-VOX-DX-Zudar software version 4.0 !",
     "Please use K-VOX-DX-Zudar Version 4.0 !", true},
    {"dx409", "K-VOX-DX.V409.R01 SIM 2026", 409, 72, 0,
     "Incompatible hardware detected!\nPlease use K-VOX-DX-Zudar software version 4.0 !",
     "Please use K-VOX-DX-Zudar Version 4.0 !", true},
    {"dx420", "K-VOX-DX.V420.R01 SIM 2026", 420, 72, 0,
     "Incompatible or newer firmware detected!\nPlease use K-VOX-DX-Zudar software version newer than V4.1 !",
     "Please use K-VOX-DX-Zudar Version newer than V4.1 !", true},
    // A 71-byte firmware reply: no verdict, the controls stay as they were (enabled).
    {"short71", "K-VOX-DX.V412.R01 SIM 2026", 412, 71, 0, "", "Timeout/Error reading firmware-info!", false},
};

TEST_F(StartupTest, IdentificationVerdicts)
{
    for (const VerdictCase& c : kVerdicts) {
        SCOPED_TRACE(c.name);
        sim::SensorIdentity id;
        id.firmwareText = c.firmwareText;
        id.firmwareVersion = c.version;
        id.firmwareInfoLength = c.infoLength;
        // Each pass starts a new simulator with this case's identity.
        startSim(id);
        // Prompts are cleared so that messageCount counts only this pass's popups.
        popups.clear();
        const int r = startProgram(tcpArgs());

        EXPECT_EQ(r, c.result);
        EXPECT_EQ(window->ui().mainTab->currentIndex(),
                  c.result == 1 ? MainWindow::kEvaluationPage : MainWindow::kConnectionPage);
        if (*c.popup) {
            ASSERT_EQ(messageCount(), 1);
            EXPECT_EQ(popups.prompts()[0].title, QStringLiteral("Attention !!!"));
            EXPECT_EQ(popups.prompts()[0].text, QString::fromLatin1(c.popup));
        } else {
            EXPECT_EQ(messageCount(), 0);
        }
        EXPECT_EQ(statusLine(), QString::fromLatin1(c.status));
        // Only a full 72-byte reply gives a verdict that sets the control states.
        if (c.infoLength == 72) {
            EXPECT_TRUE(allSensorControls(!c.locked));
        } else {
            // No verdict: the controls keep the states the window started with.
            MainWindow fresh;
            auto& f = fresh.ui();
            EXPECT_EQ(
                sensorControlsEnabled(),
                (std::vector<bool>{f.sendButton->isEnabled(), f.getButton->isEnabled(), f.videoButton->isEnabled(),
                                   f.runButton->isEnabled(), f.resetButton->isEnabled(),
                                   fresh.evaluationPage()->ui().teachButton->isEnabled(),
                                   fresh.calibStepsPage()->ui().writeXfButton->isEnabled(),
                                   fresh.calibStepsPage()->ui().discardButton->isEnabled()}));
        }
        EXPECT_EQ(statusColour(), c.locked ? QColor(Qt::red) : QColor(Qt::black));
        if (c.result == 1) {
            EXPECT_EQ(session->link.state().SensorRejected, 0);
            EXPECT_TRUE(log().contains(QStringLiteral("Serial-No:")));
        } else if (c.infoLength == 72) {
            EXPECT_EQ(session->link.state().SensorRejected, 1);
            EXPECT_FALSE(log().contains(QStringLiteral("Serial-No:")));
        }
        // This one case must also write its status to the log as a line of its own.
        if (QString::fromLatin1(c.name) == QLatin1String("chromat")) {
            EXPECT_TRUE(log().contains(QString::fromLatin1(c.status) + QLatin1Char('\n')));
        }
        // Everything is released here, so the next pass builds a new program against a new
        // simulator.
        controller.reset();
        window.reset();
        session.reset();
        sim.reset();
    }
}

TEST_F(StartupTest, SilentSensorLocksTheControlsAndShowsTheConnectionPage)
{
    startSim();
    // Dropping the echo order means the sensor never answers the first check of the connection.
    sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Drop, link::kOrderEcho));
    EXPECT_EQ(startProgram(tcpArgs()), 0);
    EXPECT_EQ(window->ui().mainTab->currentIndex(), MainWindow::kConnectionPage);
    // Nothing came back: the wait ran out, said in the words of the TCP line.
    EXPECT_EQ(statusLine(), QStringLiteral("Echo-Check-Error:Timeout TCP-Server-error!"));
    // The same error text appears exactly twice in the log.
    EXPECT_EQ(log().count(QStringLiteral("Echo-Check-Error:Timeout TCP-Server-error!")), 2) << log().toStdString();
    EXPECT_TRUE(allSensorControls(false));
    EXPECT_EQ(statusColour(), QColor(Qt::red));
    EXPECT_FALSE(window->connectionPage()->ui().acceptComSettingsButton->isEnabled());
    // The sensor counts as rejected even though no identification was ever read.
    EXPECT_EQ(session->link.state().SensorRejected, 1);
    EXPECT_TRUE(popups.prompts().empty());
}

// Only the lines written by the failed connect may turn red; the lines from the good start-up must
// stay black.
TEST_F(StartupTest, AFailedConnectionColoursOnlyTheLinesItWrites)
{
    startSim();
    ASSERT_EQ(startProgram(tcpArgs()), 1);
    QTextDocument* doc = window->connectionPage()->ui().connectionLog->document();
    // Counted before the failure, so the blocks the good start-up wrote can be told apart from
    // later ones.
    const int goodLines = doc->blockCount();
    ASSERT_GT(goodLines, 2);
    // The sensor stops answering: TRY TO CONNECT fails and locks the controls (red).
    sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Drop, link::kOrderEcho));
    window->connectionPage()->ui().tryToConnectButton->click();
    EXPECT_EQ(statusColour(), QColor(Qt::red));
    ASSERT_GT(doc->blockCount(), goodLines);
    // Colour of a block's first fragment. A block with no explicit foreground yields an invalid
    // QColor, which never equals black, so the loop below requires an explicit black.
    auto colourOf = [](const QTextBlock& b) {
        const QTextCharFormat f = b.begin().fragment().charFormat();
        return f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor();
    };
    // Checks the blocks up to the last good one and skips empty blocks, which have no fragment to
    // take a colour from.
    for (QTextBlock b = doc->begin(); b.isValid() && b.blockNumber() < goodLines - 1; b = b.next()) {
        if (!b.text().isEmpty()) {
            EXPECT_EQ(colourOf(b), QColor(Qt::black)) << b.text().toStdString();
        }
    }
    // The last occurrence is taken, so the line found is the one written by this connect.
    const auto at = doc->toPlainText().lastIndexOf(QStringLiteral("Echo-Check-Error"));
    const QTextBlock failure = doc->findBlock(static_cast<int>(at));
    ASSERT_TRUE(failure.isValid()) << log().toStdString();
    EXPECT_EQ(colourOf(failure), QColor(Qt::red)) << failure.text().toStdString();
}

TEST_F(StartupTest, NoServerOpensOnTheConnectionPageWithTheConnectError)
{
    startSim();
    const quint16 port = sim->tcpPort();
    sim.reset(); // nothing listens there now
    EXPECT_EQ(startProgram({QStringLiteral("I=127.0.0.1"), QStringLiteral("P=%1").arg(port)}), 0);
    EXPECT_EQ(window->ui().mainTab->currentIndex(), MainWindow::kConnectionPage);
    EXPECT_EQ(session->link.state().TcpConnected, 0);
    // The expected text is built with the same port, so the status line has to report the exact
    // address and reason.
    const QString refused = QStringLiteral("FailedToConnect - 127.0.0.1:%1: connection refused").arg(port);
    EXPECT_EQ(statusLine(), refused);
    EXPECT_TRUE(log().contains(refused + QLatin1Char('\n')));
}

// --- checks on receipt -------------------------------------------------------------------

TEST_F(StartupTest, ReceivedParametersAreCheckedInOrderAndShown)
{
    startSim();
    measure::ParameterRecord& ram = sim->model().ram();
    // Each field is set outside the range the program checks on receipt, so the value it puts in
    // place can be checked below. For example, power 1001 arrives as 500, and filter type 65
    // arrives as 2.
    ram[measure::kPower] = 1001;
    ram[measure::kFilterType] = 65;
    ram[measure::kEvalEnd] = 0;
    ram[measure::kEvalBegin] = 7000; // above the 6144 pixels
    ram[measure::kUpperTolerance] = 0;
    // Without an upper bound, 9000 passes unchanged, while the upper tolerance of 0 is raised to
    // 1.
    ram[measure::kLowerTolerance] = 9000; // no upper bound
    // With threshold mode 0 the fixed threshold is the one checked: 5 is raised to 10, and the
    // refresh button stays dimmed.
    ram[measure::kVideoThdMode] = 0;
    ram[measure::kVideoThdFix] = 5;
    ram[measure::kPowerMode] = 7;
    // Para25 has no check, so its value has to pass through unchanged and travel back to the
    // sensor.
    ram[measure::kPara25] = 0xBEEF;
    // 12345 um appears as 12.345 mm on the set-point control.
    ram.umSetpoint = 12345;
    ASSERT_EQ(startProgram(tcpArgs()), 1);

    const auto& r = session->data.ParameterRecord;
    EXPECT_EQ(r[measure::kPower], 500);
    EXPECT_EQ(r[measure::kFilterType], 2);
    EXPECT_EQ(r[measure::kEvalEnd], 256);
    EXPECT_EQ(r[measure::kEvalBegin], 1);
    EXPECT_EQ(r[measure::kUpperTolerance], 1);
    EXPECT_EQ(r[measure::kLowerTolerance], 9000);
    EXPECT_EQ(r[measure::kVideoThdFix], 10);
    EXPECT_EQ(r[measure::kPowerMode], 1);
    EXPECT_EQ(r[measure::kPara25], 0xBEEF);

    auto& vp = window->videoPage()->ui();
    auto& ev = window->evaluationPage()->ui();
    EXPECT_EQ(vp.powerSlider->value(), 500);
    EXPECT_EQ(ringValue(vp.filterTypeRing), 2);
    EXPECT_EQ(window->ui().edgeRightSpin->value(), 256);
    EXPECT_EQ(window->ui().edgeLeftSpin->value(), 1);
    EXPECT_EQ(ev.upperTolSpin->value(), 1);
    EXPECT_EQ(ev.lowerTolSpin->value(), 9000);
    EXPECT_EQ(vp.videoThresholdSlider->value(), 10);
    EXPECT_FALSE(vp.refreshThresholdButton->isEnabled());
    EXPECT_DOUBLE_EQ(vp.setpointMmSpin->value(), 12.345);
    // 12345 um at 130056 / 16384 um per pixel (the simulator's slope of 7.938 um) is 1555.2.
    EXPECT_EQ(session->SetpointPixel, 1555);
    // Cursor 3 of the line-position graph follows the corrected evaluation end, 256.
    EXPECT_EQ(window->ui().linePositionGraph->graphCursor(3), QPointF(256, 0.75));

    // The controls go back into the record unchanged; Para25 travels back to the sensor.
    const measure::ParameterRecord shown = r;
    // Taking the controls back into the record must reproduce the corrected record exactly.
    controller->parameters().ControlsToParameters();
    EXPECT_EQ(session->data.ParameterRecord, shown);
    controller->parameters().SendParameterFrame(app::kTargetRam);
    EXPECT_EQ(statusLine(), QStringLiteral("Transmission successful - Line Ok!"));
    EXPECT_EQ(sim->model().ram(), shown);

    // The file target reads the frame from file rather than from the sensor, and says so in the
    // status line.
    controller->parameters().GetParameterFrame(app::kTargetFile);
    EXPECT_EQ(statusLine(), QStringLiteral("Parameter-frame received from file!"));
}

// --- TRY TO CONNECT and DISCONNECT --------------------------------------------------------

TEST_F(StartupTest, DisconnectDimsAndTryToConnectReconnects)
{
    startSim();
    ASSERT_EQ(startProgram(tcpArgs()), 1);
    auto& c = window->connectionPage()->ui();

    c.disconnectButton->click();
    EXPECT_EQ(statusLine(), QStringLiteral("SENSOR DISCONNECTED!"));
    EXPECT_TRUE(log().endsWith(QStringLiteral("SENSOR DISCONNECTED!\n")));
    EXPECT_EQ(session->link.state().TcpConnected, 0);
    // Disconnecting leaves StopRequest at 0.
    EXPECT_EQ(session->link.state().StopRequest, 0);
    EXPECT_FALSE(window->ui().runButton->isEnabled());
    EXPECT_FALSE(window->ui().stopButton->isEnabled());

    // Reconnecting runs identification again, which is why the status line shows the short
    // firmware text.
    c.tryToConnectButton->click();
    EXPECT_EQ(session->link.state().TcpConnected, 1);
    EXPECT_TRUE(window->ui().runButton->isEnabled());
    EXPECT_TRUE(window->ui().stopButton->isEnabled());
    EXPECT_TRUE(c.acceptComSettingsButton->isEnabled());
    EXPECT_TRUE(log().contains(QStringLiteral("TRY TO CONNECT! ...\n")));
    EXPECT_EQ(statusLine(), QStringLiteral("K-VOX-DX.V412   SIMULATOR"));

    // An edited port text dims the accept button until the next good connect.
    c.tcpPortEdit->setText(QString::number(test::releasedTcpPort()));
    // The modified flag and the editingFinished signal are both set, as a user's edit would set
    // them.
    c.tcpPortEdit->setModified(true);
    emit c.tcpPortEdit->editingFinished();
    EXPECT_FALSE(c.acceptComSettingsButton->isEnabled());

    // A failing connect keeps the sensor controls as they are and dims accept.
    c.tryToConnectButton->click();
    EXPECT_EQ(session->link.state().TcpConnected, 0);
    EXPECT_EQ(session->link.state().SensorRejected, 1);
    EXPECT_FALSE(c.acceptComSettingsButton->isEnabled());
    // Unlike a failed start-up, a failing reconnect leaves RUN enabled.
    EXPECT_TRUE(window->ui().runButton->isEnabled());
}

TEST_F(StartupTest, HelpTextsOfTheConnectionButtons)
{
    startSim();
    ASSERT_EQ(startProgram(tcpArgs()), 1);
    auto& c = window->connectionPage()->ui();
    // Help texts are shown through the buttons' context-menu signal, which a right click would
    // send.
    emit c.tryToConnectButton->customContextMenuRequested(QPoint());
    EXPECT_EQ(window->helpPanel()->text(),
              QStringLiteral("TRY TO CONNECT BUTTON:\nOutputs a serial data-frame to sensor and\nwaiting for an echo! "
                             "The data-frame is sent\nwith the preset baudrate and rs232port port number."));
    emit c.disconnectButton->customContextMenuRequested(QPoint());
    EXPECT_EQ(window->helpPanel()->text(), QStringLiteral("DISCONNECT:\nDisconnect and close transmisson port."));
}

TEST_F(StartupTest, AddressEntryKeepsTenMostRecentFirst)
{
    startSim();
    ASSERT_EQ(startProgram(tcpArgs()), 1);
    auto& c = window->connectionPage()->ui();
    // Eleven addresses are committed so the list has to drop its oldest entry.
    for (int i = 1; i <= 11; ++i) {
        c.ipAddressCombo->setEditText(QStringLiteral("10.0.0.%1").arg(i));
        controller->connection().ipAddressCommitted();
    }
    ASSERT_EQ(c.ipAddressCombo->count(), 10);
    EXPECT_EQ(c.ipAddressCombo->itemText(0), QStringLiteral("10.0.0.11"));
    EXPECT_EQ(c.ipAddressCombo->itemText(9), QStringLiteral("10.0.0.2"));
    // Committing an address already in the list moves it to the top without adding a second copy.
    c.ipAddressCombo->setEditText(QStringLiteral("10.0.0.9"));
    controller->connection().ipAddressCommitted();
    EXPECT_EQ(c.ipAddressCombo->count(), 10);
    EXPECT_EQ(c.ipAddressCombo->itemText(0), QStringLiteral("10.0.0.9"));
    // Committing a new address dims the accept button.
    EXPECT_FALSE(c.acceptComSettingsButton->isEnabled());
}

// --- settings file ---------------------------------------------------------------------------

TEST_F(StartupTest, SettingsFileAloneChoosesTheTransportAndOptionsOverrideIt)
{
    startSim();
    app::AppSettings s;
    s.CommType = 1;
    s.IpAddress = QStringLiteral("127.0.0.1");
    s.TcpPortText = QString::number(sim->tcpPort());
    for (int i = 0; i < 12; ++i)
        s.IpList << QStringLiteral("192.168.1.%1").arg(i);
    app::AppSettings twelve = s;
    files::IniFile ini;
    app::putSettings(ini, s);
    // The count and entries 11 and 12 are written directly, so the file holds twelve addresses
    // whatever putSettings writes. The program shows only ten of them.
    ini.putInt(QStringLiteral("IP ADDRESSES"), QStringLiteral("LIST ITEMS"), 12);
    for (int i = 11; i <= 12; ++i)
        ini.putString(QStringLiteral("IP ADDRESSES"), QStringLiteral("IP ADDR %1").arg(i),
                      QStringLiteral("192.168.1.%1").arg(i - 1));
    ASSERT_TRUE(ini.writeToFile(home.filePath(QStringLiteral("DX-Zudar.ini"))));

    // No arguments: the file decides, and the transport ring shows it.
    ASSERT_EQ(startProgram({}), 1);
    EXPECT_EQ(session->link.state().CommType, link::kCommTcp);
    EXPECT_EQ(ringValue(window->connectionPage()->ui().comTypeRing), 1);
    EXPECT_EQ(window->connectionPage()->ui().ipAddressCombo->count(), 10);
    // The TCP transport hides the baud-rate ring and shows the address display.
    EXPECT_FALSE(window->connectionPage()->ui().baudRateRing->isVisibleTo(window.get()));
    EXPECT_TRUE(window->ui().ipAddressDisplay->isVisibleTo(window.get()));
    controller.reset();
    window.reset();
    session.reset();

    // C followed by I: TCP/IP in the end, COM port 3 still stored.
    ASSERT_EQ(startProgram({QStringLiteral("C=3"), QStringLiteral("I=127.0.0.1")}), 1);
    EXPECT_EQ(session->link.state().CommType, link::kCommTcp);
    EXPECT_EQ(session->link.state().ComPort, 3);
    EXPECT_EQ(window->connectionPage()->ui().comPortSpin->value(), 3);
}

TEST_F(StartupTest, CloseWhileConnectedSavesSettingsClosesTheLineAndExitsWithZero)
{
    startSim();
    makeProgram();
    // Close from inside the event loop, as a user would: once the start-up has shown the
    // window.
    QTimer poll;
    // The timer checks every 10 ms and acts once the window is visible, that is, after start-up.
    // It sets the millimetre switch so that saving the settings can be checked.
    QObject::connect(&poll, &QTimer::timeout, window.get(), [this, &poll] {
        if (!window->isVisible())
            return;
        poll.stop();
        window->ui().millimeterSwitch->setValue(1);
        window->close();
    });
    poll.start(10);
    const int status = controller->run(app::ParseCommandLine(tcpArgs()));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(session->link.state().TcpConnected, 0);
    // After closing, transfer state is 1 and StopRequest is 1.
    EXPECT_EQ(session->TransferState(), 1);
    EXPECT_EQ(session->link.state().StopRequest, 1);

    app::AppSettings read;
    const auto report = app::loadSettingsFile(home.filePath(QStringLiteral("DX-Zudar.ini")), read);
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(read.CommType, 1);
    EXPECT_EQ(read.IpAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(read.TcpPortText, QString::number(sim->tcpPort()));
    EXPECT_EQ(read.MillimetreMode, 1);
    // The saved panel width must match the window's width at close.
    EXPECT_TRUE(report.panelMaxFound);
    EXPECT_EQ(read.Panel.width, window->geometry().width());

    // The simulator sees the connection end.
    for (int i = 0; i < 50 && sim->connectionCount() > 0; ++i)
        session->link.delayWithEvents(20);
    EXPECT_EQ(sim->connectionCount(), 0);
}

TEST_F(StartupTest, RightDoubleClickRestoresTheDefaultSizeCentredWhileRunKeepsRunning)
{
    startSim();
    makeProgram();
    // RUN runs (--run); at its first frame with the window shown, the window has another size
    // and place and the user double-clicks it with the right button; three frames later the
    // window is closed.
    gui::TransferLoops& transfer = controller->transfer();
    // Zero means the click has not happened yet. Frames are counted with framesShown from then on.
    uint64_t clickedAt = 0;
    uint64_t framesAfterClick = 0;
    QSize sizeAfterClick;
    QPoint centreAfterClick;
    QPoint screenCentre;
    bool visibleAfterClick = false;
    int32_t stateAfterClick = -9;
    QObject::connect(&transfer, &gui::TransferLoops::frameShown, window.get(), [&] {
        const uint64_t n = transfer.framesShown();
        if (clickedAt == 0) {
            if (!window->isVisible())
                return;
            clickedAt = n;
            // The window is resized and moved first, so that the right double-click's restore is
            // observable.
            window->resize(640, 480);
            window->move(3, 4);
            QTest::mouseDClick(window.get(), Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
            sizeAfterClick = window->size();
            centreAfterClick = window->frameGeometry().center();
            screenCentre = window->screen()->availableGeometry().center();
            visibleAfterClick = window->isVisible();
            stateAfterClick = session->TransferState();
        } else if (n == clickedAt + 3) {
            framesAfterClick = n - clickedAt;
            window->close();
        }
    });
    QTimer guard; // should RUN end on its own, end the program rather than hang
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, window.get(), [this] { window->close(); });
    guard.start(20000);
    // --run starts RUN as part of start-up.
    const int status = controller->run(app::ParseCommandLine(tcpArgs() << QStringLiteral("--run")));
    EXPECT_EQ(status, 0);
    ASSERT_GT(clickedAt, 0u);
    // 780 x 548 is the default size the double-click restores.
    EXPECT_EQ(sizeAfterClick, QSize(780, 548));
    // Allows one pixel of rounding between the window's centre and the screen's centre.
    EXPECT_LE((centreAfterClick - screenCentre).manhattanLength(), 1)
        << centreAfterClick.x() << "," << centreAfterClick.y() << " vs " << screenCentre.x() << "," << screenCentre.y();
    EXPECT_TRUE(visibleAfterClick);
    EXPECT_EQ(stateAfterClick, 0);   // RUN still runs
    EXPECT_EQ(framesAfterClick, 3u); // and goes on until the window is closed
}

TEST_F(StartupTest, CloseDuringStartupEndsTheProgramOnceStartupIsDone)
{
    startSim();
    // The dropped echo keeps start-up waiting on the link, which is when the close must arrive.
    sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Drop, link::kOrderEcho));
    makeProgram();
    // The window is closed while the start-up waits for the sensor.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window.get(), [this, &poll] {
        // A busy link means start-up is inside its wait for the echo.
        if (!session->link.busy())
            return;
        poll.stop();
        window->close();
    });
    // Checking every millisecond lets the close arrive while the wait is still in progress.
    poll.start(1);
    // Should the program enter its event loop all the same, end it rather than hang. (The
    // start-up's waits process events without an event loop of their own.)
    bool enteredLoop = false;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, window.get(), [&] {
        // A loop level of 0 means no event loop is running, which is the case during start-up's
        // own waits. Only the program's main loop raises it, and then the guard exits with 1.
        if (QThread::currentThread()->loopLevel() == 0)
            return;
        enteredLoop = true;
        QCoreApplication::exit(1);
    });
    guard.start(10);
    const int status = controller->run(app::ParseCommandLine(tcpArgs()));
    EXPECT_FALSE(enteredLoop);
    // Closing during start-up still ends with status 0 and a hidden window. The line is closed,
    // the stop request is set and the settings file is written.
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(session->link.state().TcpConnected, 0);
    EXPECT_EQ(session->link.state().StopRequest, 1);
    app::AppSettings read;
    EXPECT_TRUE(app::loadSettingsFile(home.filePath(QStringLiteral("DX-Zudar.ini")), read).ok);
}

// --- command line -------------------------------------------------------------------------------

struct CommandCase {
    QStringList args;
    int code;
    std::optional<uint16_t> commType;
    std::optional<QString> ip;
    std::optional<QString> portText;
    std::optional<uint16_t> baud;
    std::optional<uint16_t> comPort;
    // Expected number of entries in problems. A value that is out of range or unreadable counts as
    // one, and an address that is too long is dropped and counts as one.
    int problems;
};

TEST(CommandLineTest, OptionsAndTheirCodes)
{
    const CommandCase cases[] = {
        {{}, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        {{"I=192.168.0.10", "P=5001"}, 3, 1, QString("192.168.0.10"), QString("5001"), std::nullopt, std::nullopt, 0},
        {{"C=3", "I=10.0.0.1"}, 5, 1, QString("10.0.0.1"), std::nullopt, std::nullopt, 3, 0},
        {{"I=10.0.0.1", "b:2"}, 4, 0, QString("10.0.0.1"), std::nullopt, 2, std::nullopt, 0},
        {{"X=1", "C=4"}, 3, 0, std::nullopt, std::nullopt, std::nullopt, 4, 1}, // -1, then +4
        {{"CX12"}, 4, 0, std::nullopt, std::nullopt, std::nullopt, 12, 0},      // second character skipped
        {{"B=9"}, 3, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
        {{"C=0"}, 4, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
        {{"C=abc"}, 4, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
        {{"--bogus"}, -1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
        {{"I=" + QString(72, 'a')}, 1, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const app::CommandLine cl = app::ParseCommandLine(c.args);
        EXPECT_EQ(cl.code, c.code);
        EXPECT_EQ(cl.CommType, c.commType);
        EXPECT_EQ(cl.IpAddress, c.ip);
        EXPECT_EQ(cl.TcpPortText, c.portText);
        EXPECT_EQ(cl.BaudRate, c.baud);
        EXPECT_EQ(cl.ComPort, c.comPort);
        EXPECT_EQ(cl.problems.size(), c.problems);
    }
}

TEST(CommandLineTest, ProgramOptions)
{
    // Long options add no weight, so the code stays 0, while --device still picks the serial
    // transport.
    const app::CommandLine cl = app::ParseCommandLine(
        {QStringLiteral("--device"), QStringLiteral("/dev/pts/7"), QStringLiteral("--run"), QStringLiteral("--help")});
    EXPECT_EQ(cl.code, 0);
    EXPECT_TRUE(cl.run);
    EXPECT_FALSE(cl.video);
    EXPECT_TRUE(cl.help);
    EXPECT_EQ(cl.ComDevice, QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(cl.CommType, std::optional<uint16_t>(0));

    link::LinkState st;
    st.CommType = 1;
    // The command line overrides the link state: CommType 1 becomes 0 and the device path is
    // copied over.
    app::applyCommandLine(cl, st);
    EXPECT_EQ(st.CommType, 0);
    EXPECT_EQ(st.ComDevice, QStringLiteral("/dev/pts/7"));
    EXPECT_TRUE(app::commandLineUsage().contains(QStringLiteral("I=ADDRESS")));
}

TEST(IdentificationRulesTest, PrefixesAndFirmwareVersions)
{
    // Prefixes are matched case-sensitively, and in full: a shortened prefix and a lower-case one
    // are both rejected silently.
    EXPECT_EQ(app::prefixRuleFor(QStringLiteral("K-VOX-DX.V412   X")).verdict, app::PrefixVerdict::Accept);
    EXPECT_EQ(app::prefixRuleFor(QStringLiteral("QFT12.V412   X")).verdict, app::PrefixVerdict::AcceptWithHint);
    EXPECT_EQ(app::prefixRuleFor(QStringLiteral("K-VOX-D")).verdict, app::PrefixVerdict::RejectSilently);
    EXPECT_EQ(app::prefixRuleFor(QStringLiteral("k-vox-dx.V412")).verdict, app::PrefixVerdict::RejectSilently);
    // The boundaries checked are 399 and 400, 409 and 410, and 419 and 420.
    for (int16_t v : {int16_t(0), int16_t(399)})
        EXPECT_EQ(app::firmwareRuleFor(v).status, "Please use K-VOX-DX-Zudar Version 3.x !");
    for (int16_t v : {int16_t(400), int16_t(409)})
        EXPECT_EQ(app::firmwareRuleFor(v).status, "Please use K-VOX-DX-Zudar Version 4.0 !");
    for (int16_t v : {int16_t(410), int16_t(415), int16_t(419)})
        EXPECT_TRUE(app::firmwareRuleFor(v).accepted);
    EXPECT_EQ(app::firmwareRuleFor(420).status, "Please use K-VOX-DX-Zudar Version newer than V4.1 !");
}

} // namespace
