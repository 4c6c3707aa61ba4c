// The program on an RS-232 line whose sensor is the simulator's model, answered at once
// through an in-memory serial line: SEND and GET with the EEPROM, GET in automatic
// threshold mode, a successful TEACH, CHANGE BAUDRATE and ACCEPT COM SETTINGS. The line
// records every request and the rate it was opened at; single orders can be made to fail
// with an error reply.

#include "FakeSerialLine.h"
#include "ProgramFixture.h"
#include "QtPrinters.h"
#include "SensorModel.h"
#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "app/Session.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/widgets/Rings.h"
#include "gui/window/MainWindow.h"
#include "link/Frame.h"
#include "link/Orders.h"

#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using namespace kvox;
using gui::MainWindow;

namespace {

// Drives the program's windows against a sensor model through an in-memory serial line whose
// responder is answer(), so every frame the program writes is decoded, recorded in requests and
// replied to by the model. SetUp installs the responder, hands the line to the program and starts
// it. It then empties requests, so a test's expectations see only the traffic its own clicks
// cause. answer() reads failing and teachResult on every request, so a test can switch an error
// reply or a fixed teach result on or off between two clicks. Tests check the recorded orders, the
// model's RAM and EEPROM, the session and the status line.
class SensorOrdersTest : public test::GuiFixture {
protected:
    // Starts the program with C=1 and B=4 and requires start-up to return 1, the result the tests
    // treat as a connected sensor. The status line is streamed on failure so the reason shows in
    // the test output. B=4 is what leaves the line opened at 115200, as the baud-rate test asserts
    // first.
    void SetUp() override
    {
        auto serial = std::make_unique<test::FakeSerialLine>();
        // The unique_ptr is moved into makeProgram below, so the fixture keeps only this
        // non-owning pointer, used to read openedBaud and set openResult.
        line = serial.get();
        // The responder is installed before the program starts up, because start-up already sends
        // requests over this line.
        line->setResponder([this](test::FakeSerialLine& l, const QByteArray& request) { answer(l, request); });
        makeProgram(std::move(serial));
        // A fatal failure inside the makeProgram helper only returns from that helper, so SetUp
        // has to check for it and stop here.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(controller->startup(app::ParseCommandLine({QStringLiteral("C=1"), QStringLiteral("B=4")})), 1)
            << statusLine().toStdString();
        requests.clear();
    }
    /// The sensor's reply to one request: the model's, an error reply (param 2) for the
    /// orders in `failing`, or a fixed teach result when `teachResult` is set.
    void answer(test::FakeSerialLine& l, const QByteArray& request)
    {
        // A request is a header followed by a payload at kHeaderSize, which the model reads when
        // it handles the order.
        const auto* bytes = reinterpret_cast<const uint8_t*>(request.constData());
        const link::FrameHeader h = link::decodeHeader(bytes);
        // Failed orders are recorded too, so a test can see what was sent even when the reply was
        // an error.
        requests.push_back(h);
        std::vector<uint8_t> reply;
        // An order in failing gets the error reply and never reaches the model, so the model's
        // EEPROM, RAM and baud index keep their values for that request.
        if (failing.count(h.order))
            sim::SensorModel::errorReply(2, reply);
        else
            model.handleRequest(h, bytes + link::kHeaderSize, reply);
        // Replaces the model's TEACH reply with a bare frame built from teachResult and no
        // payload. The failing check keeps an error reply from being overwritten. Example:
        // teachResult 2500 yields a TEACH frame that the program turns into teach value 2500.
        if (h.order == link::kOrderTeach && teachResult > 0 && !failing.count(h.order)) {
            // assign leaves exactly one zeroed header in reply, so encodeFrame writes into owned
            // storage and no part of the model's reply is left behind.
            reply.assign(link::kHeaderSize, 0);
            link::encodeFrame(reply.data(), link::kOrderTeach, teachResult, nullptr, 0);
        }
        // The reply goes back on the same line the request arrived on.
        l.feed(QByteArray(reinterpret_cast<const char*>(reply.data()), static_cast<qsizetype>(reply.size())));
    }

    // Order bytes of the recorded requests in sending order, which lets a test compare the whole
    // sequence with a literal such as {0x03}.
    std::vector<uint8_t> orders() const
    {
        std::vector<uint8_t> o;
        for (const auto& h : requests)
            o.push_back(h.order);
        return o;
    }
    QString statusLine() const { return window->ui().statusLine->text(); }
    QString log() const { return window->connectionPage()->ui().connectionLog->toPlainText(); }

    // Answers every order that is not in failing. Tests also read and change its RAM, EEPROM,
    // threshold curve and baud index directly.
    sim::SensorModel model;
    test::FakeSerialLine* line = nullptr;
    std::vector<link::FrameHeader> requests;
    // Orders that get the error reply; an empty set lets the model answer everything.
    std::set<uint8_t> failing;
    // Zero keeps the model's own TEACH reply.
    uint16_t teachResult = 0;
};

// SEND with the EEPROM radio selected must write only the EEPROM. GET must read it back into the
// controls. Both orders then fail.
TEST_F(SensorOrdersTest, SendAndGetWithTheEepromUseOrdersThreeAndFour)
{
    auto& ui = window->ui();
    QSlider* power = window->videoPage()->ui().powerSlider;
    ui.eepromRadio->click();
    power->setValue(777);
    ui.sendButton->click();
    EXPECT_EQ(orders(), std::vector<uint8_t>{0x03});
    EXPECT_EQ(requests[0].length, 56);
    EXPECT_EQ(statusLine(), QStringLiteral("Transmission successful - Line Ok!"));
    EXPECT_EQ(model.eeprom()[measure::kPower], 777);
    // 500 is the power the simulator's factory set holds in RAM.
    EXPECT_EQ(model.ram()[measure::kPower], 500) << "RAM is not written";

    // The EEPROM is changed behind the program's back, so GET has a value that differs from the
    // slider's.
    measure::ParameterRecord stored = model.eeprom();
    stored[measure::kPower] = 321;
    model.setEeprom(stored);
    requests.clear();
    ui.getButton->click();
    EXPECT_EQ(orders(), std::vector<uint8_t>{0x04});
    EXPECT_EQ(statusLine(), QStringLiteral("Parameter-frame received! - Line Ok!"));
    EXPECT_EQ(power->value(), 321);

    // Failures: the record and the controls stay as they were.
    failing = {0x03, 0x04};
    power->setValue(654);
    ui.sendButton->click();
    // The failed SEND leaves the EEPROM at 321, the value read by the GET above.
    EXPECT_EQ(statusLine(), QStringLiteral("Transmission error [SEND]!"));
    EXPECT_EQ(model.eeprom()[measure::kPower], 321);
    ui.getButton->click();
    // A failed GET reports a timeout rather than an error text. The record holds 654 because SEND
    // first took the controls into it, and the failed GET overwrote neither the record nor the
    // slider.
    EXPECT_EQ(statusLine(), QStringLiteral("Timeout-RS-232..."));
    EXPECT_EQ(session->data.ParameterRecord[measure::kPower], 654);
    EXPECT_EQ(power->value(), 654);
}

TEST_F(SensorOrdersTest, GetInAutoThresholdModeReadsTheCurveOnlyWhenIdleWithoutTeach)
{
    // Threshold mode 1 in the model's RAM reaches the program in the parameter frame that GET
    // reads.
    model.ram()[measure::kVideoThdMode] = 1;
    struct Case {
        const char* name;
        int32_t transferState;
        bool teachPending;
        bool curveRead;
    };
    const Case cases[] = {
        {"idle", 1, false, true},
        {"loop running", 0, false, false},
        {"teach pending", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroing the session's curve first makes a curve read visible as a change.
        session->data.SensorThresholdCurve.fill(0);
        // The case names pair transfer state 1 with idle and 0 with a running loop.
        session->TransferState() = c.transferState;
        session->transfer.TeachPending = c.teachPending;
        requests.clear();
        // Calls the presenter directly with the RAM target instead of clicking GET, so the
        // transfer and teach states set above are in force.
        controller->parameters().GetParameterFrame(app::kTargetRam);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].order, 0x02);
        if (c.curveRead) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].order, 0x09);
            EXPECT_EQ(requests[1].param, 1) << "the stored threshold curve, not the video signal";
            // One curve read has to fill the session's copy and both the active and preview video
            // curves.
            EXPECT_EQ(session->data.SensorThresholdCurve, model.thresholdCurve());
            EXPECT_EQ(session->video.ActiveThresholdCurve, model.thresholdCurve());
            EXPECT_EQ(session->video.PreviewThresholdCurve, model.thresholdCurve());
            // A curve read switches the display from the roll graph to the video graph.
            EXPECT_TRUE(window->ui().videoGraph->isVisibleTo(window.get()));
            EXPECT_FALSE(window->ui().rollGraph->isVisibleTo(window.get()));
            // This text, with two blanks, differs from the plain GET's text in the other branch,
            // so the status line shows which path ran.
            EXPECT_EQ(statusLine(), QStringLiteral("Transmission successful  - Line Ok!"));
        } else {
            EXPECT_EQ(requests.size(), 1u);
            // The value-initialised table equals the zeros filled at the top of the loop, so it
            // proves that no curve arrived.
            EXPECT_EQ(session->data.SensorThresholdCurve, measure::VideoTable{});
            EXPECT_EQ(statusLine(), QStringLiteral("Parameter-frame received! - Line Ok!"));
        }
    }
    // Puts the transfer state back to idle with no teach pending after the last case changed them.
    session->TransferState() = 1;
    session->transfer.TeachPending = false;
}

TEST_F(SensorOrdersTest, SuccessfulTeachShowsTheNewSetpoint)
{
    teachResult = 2500; // the sensor fixes the set-point at pixel 2500
    window->evaluationPage()->ui().teachButton->click();
    EXPECT_EQ(orders(), std::vector<uint8_t>{0x06});
    EXPECT_EQ(statusLine(), QStringLiteral("TEACH new setpoint value ... -> Ok!"));
    EXPECT_EQ(session->data.ParameterRecord[measure::kTeachValue], 2500);
    EXPECT_EQ(window->evaluationPage()->ui().teachValueSpin->value(), 2500);
    // 2500 pixels x 130056 / 16384000 (the slope of 7.938 um per pixel, x16384, truncated).
    EXPECT_NEAR(window->evaluationPage()->ui().setpointMmReadout->value(), 19.845, 0.0005);
    // Cursor 1 of the line-position graph moves to the new set-point pixel at height 0.75.
    EXPECT_EQ(window->ui().linePositionGraph->graphCursor(1), QPointF(2500, 0.75));
}

TEST_F(SensorOrdersTest, ChangeBaudrateSendsTheOrderAndReopensThePortAtTheNewRate)
{
    auto& c = window->connectionPage()->ui();
    // The B=4 from SetUp opened the line at 115200.
    ASSERT_EQ(line->openedBaud, 115200);
    // Ring index 2 is the rate the port must reopen at, 38400, as checked below.
    gui::setRingValue(c.baudRateRing, 2);
    c.changeBaudRateButton->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].order, 0xBE);
    EXPECT_EQ(requests[0].param, 2);
    // The model's baud index has to follow, so that sensor and program use the same rate after the
    // switch.
    EXPECT_EQ(model.baudIndex(), 2);
    EXPECT_EQ(line->openedBaud, 38400);
    // The session keeps the ring index, 2, not the rate.
    EXPECT_EQ(session->link.state().BaudRate, 2);
    EXPECT_EQ(session->link.state().ComPortOpen, 1);
    EXPECT_TRUE(log().contains(QStringLiteral("Try to change baudrate...\nBaudrate-change OK!\n")))
        << log().toStdString();
    EXPECT_EQ(statusLine(), QStringLiteral("RS232 open-com-port: successful!"));
    // After a successful reopen the log ends with the open message and a blank line.
    EXPECT_TRUE(log().endsWith(QStringLiteral("RS232 open-com-port: successful!\n\n"))) << log().toStdString();

    // No answer to the order: the port stays at its rate.
    failing = {0xBE};
    gui::setRingValue(c.baudRateRing, 0);
    c.changeBaudRateButton->click();
    EXPECT_EQ(statusLine(), QStringLiteral("Timeout: changing RS-232-baudrate..."));
    EXPECT_TRUE(log().endsWith(QStringLiteral("Timeout: changing RS-232-baudrate...\n")));
    EXPECT_EQ(line->openedBaud, 38400);

    // The order answered, the port does not open again at the new rate.
    failing.clear();
    // The order is answered and the model moves to index 0, but reopening the port fails.
    line->openResult = link::kSerialCannotOpen;
    c.changeBaudRateButton->click();
    EXPECT_EQ(model.baudIndex(), 0);
    EXPECT_EQ(statusLine(), QStringLiteral("Cannot open port"));
    // Only "not open" is required, so any value of zero or below passes.
    EXPECT_LE(session->link.state().ComPortOpen, 0);
}

// ACCEPT COM SETTINGS must only store the page's values and switch tabs.
TEST_F(SensorOrdersTest, AcceptComSettingsStoresThePageAndShowsTheEvaluationPage)
{
    auto& c = window->connectionPage()->ui();
    // The test starts on the connection page so that the switch to the evaluation page is
    // observable.
    window->ui().mainTab->setCurrentIndex(MainWindow::kConnectionPage);
    c.comPortSpin->setValue(7);
    gui::setRingValue(c.baudRateRing, 1);
    c.acceptComSettingsButton->click();
    EXPECT_TRUE(requests.empty()) << "nothing is sent to the sensor";
    EXPECT_EQ(window->ui().mainTab->currentIndex(), MainWindow::kEvaluationPage);
    EXPECT_EQ(session->link.state().ComPort, 7);
    EXPECT_EQ(session->link.state().BaudRate, 1);

    app::AppSettings read;
    // The settings file lives in the fixture's home directory.
    ASSERT_TRUE(app::loadSettingsFile(home.filePath(QStringLiteral("DX-Zudar.ini")), read).ok);
    // CommType 0 is the serial transport the fixture started with through C=1.
    EXPECT_EQ(read.CommType, 0);
    EXPECT_EQ(read.ComPort, 7);
    EXPECT_EQ(read.BaudRate, 1);
}

} // namespace
