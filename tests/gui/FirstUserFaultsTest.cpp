// Faults a first user met, with the whole program against the simulator over TCP loopback:
// the roll graph's axis after RUN, STOP, DISCONNECT, TRY TO CONNECT, RUN (pixels and mm);
// the branding tool tips; a working address joining the recent-address list; the status
// line's tool tip (the firmware information) kept by successful parameter-file SEND and GET.

#include "ProgramFixture.h"
#include "Simulator.h"
#include "TempHome.h"
#include "app/CommandLine.h"
#include "app/Session.h"
#include "gui/link/ConnectionController.h"
#include "gui/measure/TransferLoops.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/window/MainWindow.h"

#include <QComboBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace kvox;
using gui::MainWindow;
using gui::PlotWidget;

namespace {

class FirstUser : public kvox::test::ProgramFixture {};

TEST_F(FirstUser, RollGraphAxisFollowsTheSensorAfterAReconnect)
{
    auto& c = window->connectionPage()->ui();
    const double pixels = session->data.HardwareInfo.PixelCount;
    ASSERT_GT(pixels, 1000.0);
    for (const bool millimetres : {false, true}) {
        SCOPED_TRACE(millimetres ? "mm" : "pixel");
        if (millimetres)
            window->ui().millimeterSwitch->setValue(1);
        runFrames(3);
        c.disconnectButton->click();
        c.tryToConnectButton->click();
        ASSERT_EQ(session->link.state().TcpConnected, 1);
        runFrames(3);
        const gui::AxisRange y = window->ui().rollGraph->axisRange(PlotWidget::Axis::Y);
        EXPECT_EQ(y.min, 0.0);
        EXPECT_EQ(y.max, millimetres ? std::ceil(session->model.RangeMm) : pixels);
    }
}

TEST_F(FirstUser, BrandingLinesShowTheBuildText)
{
    auto& m = window->ui();
    for (QLabel* l : {m.vendorNameLabel, m.vendorPhoneLabel, m.vendorWebLabel, m.productNameLabel, m.firmwareIdLabel})
        EXPECT_EQ(l->toolTip(), QStringLiteral("Build: V4.1.0  15/Oct/2015"));
}

TEST_F(FirstUser, AWorkingAddressJoinsTheRecentList)
{
    auto& c = window->connectionPage()->ui();
    controller->connection().setIpList({QStringLiteral("10.0.0.1")});
    c.ipAddressCombo->setEditText(QStringLiteral("127.0.0.1"));
    c.tryToConnectButton->click();
    ASSERT_EQ(session->link.state().TcpConnected, 1);
    ASSERT_EQ(c.ipAddressCombo->count(), 2);
    EXPECT_EQ(c.ipAddressCombo->itemText(0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.ipAddressCombo->itemText(1), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(c.ipAddressCombo->currentText(), QStringLiteral("127.0.0.1"));

    // A failing address does not join.
    sim.reset();
    c.ipAddressCombo->setEditText(QStringLiteral("127.0.0.2"));
    c.tryToConnectButton->click();
    EXPECT_EQ(c.ipAddressCombo->count(), 2);
}

TEST_F(FirstUser, FileSendAndGetKeepTheFirmwareToolTip)
{
    const QString firmware = session->data.firmwareInfoText();
    ASSERT_FALSE(firmware.isEmpty());
    QLabel* status = window->ui().statusLine;
    ASSERT_EQ(status->toolTip(), firmware);
    window->ui().fileRadio->click();
    const QString path = home.filePath(QStringLiteral("para.ini"));

    popups.queueFile(2, path);
    window->ui().sendButton->click();
    EXPECT_EQ(status->text(), QStringLiteral("Parameter saved to file!"));
    EXPECT_EQ(status->toolTip(), firmware);

    popups.queueFile(1, path);
    window->ui().getButton->click();
    EXPECT_EQ(status->toolTip(), firmware);

    // A failure's reason replaces it; the next success brings it back.
    const QString missing = home.filePath(QStringLiteral("missing.ini"));
    popups.queueFile(1, missing);
    window->ui().getButton->click();
    EXPECT_EQ(status->toolTip(), QStringLiteral("file does not exist: ") + missing);
    popups.queueFile(1, path);
    window->ui().getButton->click();
    EXPECT_EQ(status->toolTip(), firmware);
}

} // namespace
