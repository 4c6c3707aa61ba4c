// The calibration page against the in-process simulator: the two-point steps with the live
// pixel value, the fit and the calibration order (at once when idle, through the loop while
// RUN runs), the XFLASH service mode and header write with the hardware-type presets, and
// GENERATE HW-INFO with its file.
#include "FileBytes.h"
#include "TransferFixture.h"
#include "gui/calibration/CalibrationController.h"
#include "gui/link/HardwareInfoFileDialog.h"
#include "gui/widgets/Rings.h"
#include "hardware/ModelCatalogue.h"
#include "link/Orders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>

using namespace kvox;
using gui::CalibrationController;
using gui::TransferLoops;
using kvox::test::readAll;

namespace {

// Builds on TransferFixture. startOn connects the session to the simulator over the chosen
// transport, creates the controller and records every order the simulator serves. Tests can
// therefore compare the exact sequence of orders a page action produced.
class CalibrationPage : public test::TransferFixture {
protected:
    void startOn(test::Transport transport)
    {
        start(transport);
        // Returns before the controller is made, so calib stays null in a skipped test.
        if (IsSkipped()) // a serial line on Windows
            return;
        calib = std::make_unique<CalibrationController>(*session, *window, popups, *loops);
        // Diameter evaluation over the whole line, so that M-VALUE is the pinned object's width.
        auto& record = session->data.ParameterRecord;
        record[measure::kEvalMode] = 2;
        record[measure::kEvalBegin] = 1;
        record[measure::kEvalEnd] = 6144;
        // Copies the changed record into the simulator's RAM, so the sensor evaluates a frame with
        // the same settings the session holds.
        sim->model().ram() = record;
        // Every order the simulator handles is appended to orders; tests clear it just before the
        // part whose orders they check.
        QObject::connect(sim.get(), &sim::Simulator::requestHandled,
                         [this](quint8 order, quint64) { orders.push_back(order); });
    }

    void TearDown() override
    {
        // The controller is destroyed first, before the fixture tears down the session, window and
        // loops that it holds references to.
        calib.reset();
        test::TransferFixture::TearDown();
    }

    /// Runs step `k` with the object pinned to left..right and accepts after `frames` frames.
    void takePoint(int k, double left, double right, int diameter, uint64_t frames = 3)
    {
        // Pins the object so that M-VALUE is right minus left pixels (2000..3000 gives 1000) and
        // sets the step's diameter. After the given number of frames, both halves of the accept
        // run.
        auto& st = window->calibStepsPage()->ui();
        sim->model().pinObject(left, right);
        (k == 1 ? st.diameter1Spin : st.diameter2Spin)->setValue(diameter);
        // This is set up before the click, because the click runs RUN until this accept ends it.
        stopAfterFrames(frames, [this, k] {
            calib->acceptPressed(k);
            calib->acceptCommit(k);
        });
        (k == 1 ? st.step1Check : st.step2Check)->click(); // runs RUN until the accept ends it
    }

    /// The service mode with only the header option on, as WRITE XFLASH of the header needs.
    void headerOnly()
    {
        // serviceModeSwitch toggles the mode, so it is called only when the session is locked (1);
        // an unlocked session is left as it is.
        if (session->XflashLocked == 1)
            calib->serviceModeSwitch();
        // Header on and lookup off, so WRITE XFLASH writes only the calibration header.
        window->calibrationPage()->ui().headerRadio->setChecked(true);
        window->calibrationPage()->ui().lookupRadio->setChecked(false);
    }
    /// The sensor's record with UMSLOPE_x16384 `slope` and HW-TYPE `hwType`.
    void sensorRecord(int32_t slope, int32_t hwType = 800848)
    {
        // Starts from the sensor's current record and changes only the slope and type, so every
        // other field stays as the simulator had it.
        calibration::CalibrationRecord r = sim->model().calibrationRecord();
        r.UmSlopeX16384 = slope;
        r.HwType = hwType;
        sim->model().setCalibrationRecord(r);
    }

    gui::CalibStepsPage& steps() { return *window->calibStepsPage(); }
    auto& xflash() { return window->xflashPage()->ui(); }

    std::unique_ptr<CalibrationController> calib;
    // Order codes the simulator handled, in the order it served them.
    std::vector<uint8_t> orders;
};

class CalibrationTcp : public CalibrationPage {
protected:
    void SetUp() override { startOn(test::Transport::Tcp); }
};

class CalibrationPty : public CalibrationPage {
protected:
    void SetUp() override { startOn(test::Transport::Pty); }
};

} // namespace

TEST_F(CalibrationTcp, TwoObjectsGiveTenMicronsPerPixelAndWriteXfStoresThem)
{
    auto& st = steps().ui();
    // 2000..3000 pins a 1000-pixel object for diameter 10000; step 2 below pins 3000 pixels for
    // 30000.
    takePoint(1, 2000, 3000, 10000);
    EXPECT_EQ(st.pixel1Display->value(), 1000); // the live value of step 1
    EXPECT_FALSE(sim->model().calibrating());
    EXPECT_FALSE(session->transfer.CalibStopPending);
    EXPECT_FALSE(st.step1Check->isChecked());
    EXPECT_FALSE(st.accept1Button->isEnabled());
    EXPECT_TRUE(st.calcButton->isEnabled());
    EXPECT_TRUE(texts.contains(QStringLiteral("START calibration ... -> Ok!")));

    takePoint(2, 2000, 5000, 30000);
    EXPECT_EQ(st.pixel2Display->value(), 3000);
    EXPECT_FALSE(sim->model().calibrating());

    st.calcButton->click();
    // The fit over (1000, 10000) and (3000, 30000): slope = 20000 / 2000 = 10, offset = 10000 - 10
    // x 1000 = 0.
    EXPECT_DOUBLE_EQ(st.slopeSpin->value(), 10.0);
    EXPECT_EQ(st.offsetSpin->value(), 0);
    EXPECT_TRUE(st.writeXfButton->isEnabled());
    EXPECT_FALSE(st.calcButton->isEnabled());

    texts.clear();
    orders.clear();
    // With no RUN active, the save order goes out at once between the pressed and commit halves.
    calib->writeXfPressed();
    calib->writeXfCommit();
    EXPECT_EQ(texts.first(), QStringLiteral("STORE new calibration values ..."));
    EXPECT_EQ(texts.last(), QStringLiteral("SAVE calibration ... -> Ok!"));
    EXPECT_EQ(orders, std::vector<uint8_t>{link::kOrderCalibration});
    // 10 x 16384 = 163840, because the sensor stores the slope scaled by 16384.
    EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, 163840);
    EXPECT_EQ(sim->model().calibrationRecord().UmOffset, 0);
    EXPECT_DOUBLE_EQ(xflash().xfSlopeSpin->value(), 10.0);
    EXPECT_TRUE(st.saveStateLabel->text().startsWith(QStringLiteral("Stored in the sensor")));
    EXPECT_TRUE(st.step1Check->isEnabled() && st.step2Check->isEnabled());
}

TEST_F(CalibrationTcp, OnePointFitsGoThroughTheOrigin)
{
    auto& st = steps().ui();
    session->data.MeasurementValues.MValue = 2000;
    st.diameter2Spin->setValue(16000);
    // acceptCommit takes the pixel value from MValue. Only step 2 has been accepted, so the fit
    // runs through the origin: 16000 / 2000 = 8.
    calib->acceptCommit(2);
    st.calcButton->click();
    EXPECT_DOUBLE_EQ(st.slopeSpin->value(), 8.0);
    EXPECT_EQ(st.offsetSpin->value(), 0);

    session->data.MeasurementValues.MValue = 1500;
    st.diameter1Spin->setValue(12000);
    // Step 1 now gives 1500 pixels for 12000, which lies on the same line through the origin:
    // 12000 / 1500 = 8.
    calib->acceptCommit(1);
    ASSERT_TRUE(st.calcButton->isEnabled());
    st.calcButton->click();
    EXPECT_DOUBLE_EQ(st.slopeSpin->value(), 8.0);
    EXPECT_EQ(st.offsetSpin->value(), 0);
    // The points show a one-point fit again: the single accepted value 1500 is held as x2, and x1
    // is the origin.
    EXPECT_EQ(session->calib.points.x2, 1500.0);
    EXPECT_EQ(session->calib.points.x1, 0.0);
    EXPECT_FALSE(st.calcButton->isEnabled()); // until the next accept
}

TEST_F(CalibrationTcp, SamePixelTwiceIsRefusedAndTheInputsKeepTheirValues)
{
    auto& st = steps().ui();
    st.slopeSpin->setValue(3.5);
    st.offsetSpin->setValue(7);
    // Both steps accept the same MValue of 1200, so the two points share x and no slope can be
    // computed. CALC must refuse and leave the earlier 3.5 and 7 in place.
    session->data.MeasurementValues.MValue = 1200;
    st.diameter1Spin->setValue(9000);
    calib->acceptCommit(1);
    st.diameter2Spin->setValue(12000);
    calib->acceptCommit(2);
    texts.clear();
    st.calcButton->click();
    EXPECT_DOUBLE_EQ(st.slopeSpin->value(), 3.5);
    EXPECT_EQ(st.offsetSpin->value(), 7);
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_TRUE(texts.last().startsWith(QStringLiteral("CALC refused: "))) << texts.last().toStdString();
    EXPECT_FALSE(st.writeXfButton->isEnabled());
}

TEST_F(CalibrationTcp, WriteXfDuringRunIsSentByTheLoopAfterItsNextFrame)
{
    auto& st = steps().ui();
    const int32_t before = sim->model().calibrationRecord().UmSlopeX16384;
    bool pendingAtPress = false;
    bool unchangedAtPress = false;
    // RUN is ended after five frames; the order list below therefore holds five measurements plus
    // the calibration order the loop sends.
    stopAfterFrames(5, [this] { loops->stopCommit(); });
    QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
        if (loops->framesShown() != 2)
            return;
        QTimer::singleShot(0, [&] { // while the third frame's transaction waits
            st.slopeSpin->setValue(7.9375);
            st.offsetSpin->setValue(-12);
            // While RUN is active, the commit only marks the save as pending for the loop; the
            // sensor must still hold the old slope at this moment.
            calib->writeXfCommit();
            pendingAtPress = session->transfer.CalibSavePending;
            unchangedAtPress = sim->model().calibrationRecord().UmSlopeX16384 == before;
        });
    });
    orders.clear();
    loops->RunTransfer();
    EXPECT_TRUE(pendingAtPress);
    EXPECT_TRUE(unchangedAtPress);
    // The calibration order goes out after the third measurement, between two of the loop's own
    // exchanges.
    const std::vector<uint8_t> expected = {link::kOrderMeasurement, link::kOrderMeasurement, link::kOrderMeasurement,
                                           link::kOrderCalibration, link::kOrderMeasurement, link::kOrderMeasurement};
    EXPECT_EQ(orders, expected);
    // 7.9375 x 16384 = 130048; the offset -12 is stored unscaled.
    EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, 130048);
    EXPECT_EQ(sim->model().calibrationRecord().UmOffset, -12);
    EXPECT_TRUE(st.saveStateLabel->text().startsWith(QStringLiteral("Stored in the sensor")));
}

TEST_F(CalibrationTcp, StepToggleDuringRunHandsItsStartOrderToTheLoop)
{
    auto& st = steps().ui();
    bool busyAtClick = false;
    stopAfterFrames(5, [this] { loops->stopCommit(); });
    QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
        if (loops->framesShown() != 2)
            return;
        QTimer::singleShot(0, [&] {
            // Records that the link is in the middle of an exchange at the moment the step is
            // toggled.
            busyAtClick = session->link.busy();
            st.step2Check->click();
        });
    });
    orders.clear();
    loops->RunTransfer();
    EXPECT_TRUE(busyAtClick); // a direct send here would have overlapped the loop's exchange
    const std::vector<uint8_t> expected = {link::kOrderMeasurement, link::kOrderMeasurement, link::kOrderMeasurement,
                                           link::kOrderCalibration, link::kOrderMeasurement, link::kOrderMeasurement};
    // As with the save, the start order is sent by the loop after the third measurement, and the
    // measurements then continue.
    EXPECT_EQ(orders, expected);
    EXPECT_TRUE(sim->model().calibrating());
    // Step 2 was started, so only its accept button is enabled.
    EXPECT_TRUE(st.accept2Button->isEnabled());
    EXPECT_FALSE(st.accept1Button->isEnabled());
}

TEST_F(CalibrationTcp, DiscardWhileIdleSendsTheStopOrderAtOnce)
{
    auto& st = steps().ui();
    // Sets up a step in progress by hand: accept 1 and CALC enabled, with step 1 checked.
    st.accept1Button->setEnabled(true);
    st.calcButton->setEnabled(true);
    st.step1Check->setChecked(true);
    texts.clear();
    // discardPressed shows the starting text, and discardCommit sends the stop order and reports
    // the result.
    calib->discardPressed();
    EXPECT_EQ(texts.last(), QStringLiteral("STOP calibration..."));
    // Sends the stop order at once because no RUN is active. Afterwards every accept and CALC is
    // dimmed and step 1 is unchecked but still usable.
    calib->discardCommit();
    EXPECT_EQ(texts.last(), QStringLiteral("STOP calibration ... -> Ok!"));
    EXPECT_FALSE(st.accept1Button->isEnabled() || st.accept2Button->isEnabled() || st.calcButton->isEnabled());
    EXPECT_FALSE(st.step1Check->isChecked());
    EXPECT_TRUE(st.step1Check->isEnabled());
}

TEST_F(CalibrationTcp, ASaveTheSensorDoesNotTakeIsShownAsNotStored)
{
    auto& st = steps().ui();
    // The simulator is told to fail the calibration order, so the save never reaches the sensor.
    sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Error, link::kOrderCalibration, 2));
    st.slopeSpin->setValue(9.0);
    calib->writeXfCommit();
    EXPECT_EQ(texts.last(), QStringLiteral("Timeout TCP-Server-error!"));
    // The label must say the save failed instead of claiming the values are stored in the sensor.
    EXPECT_TRUE(st.saveStateLabel->text().startsWith(QStringLiteral("SAVE FAILED")))
        << st.saveStateLabel->text().toStdString();
    EXPECT_EQ(session->data.CalibrationRecord.UmSlopeX16384, 9 * 16384); // the record keeps the new values
}

TEST_F(CalibrationTcp, ServiceModeSwitchesBothWaysWithItsVisibilityRules)
{
    auto& cp = window->calibrationPage()->ui();
    auto& m = window->ui();
    auto& xf = xflash();
    // The switch moves the tab to index 1, so the test starts from tab 0 to see the move.
    cp.calibTab->setCurrentIndex(0);

    // A right-button double-click on the calibration text toggles the service mode; 0 is the
    // unlocked state.
    QTest::mouseDClick(cp.calibrationText, Qt::RightButton);
    EXPECT_EQ(session->XflashLocked, 0);
    EXPECT_EQ(cp.calibTab->currentIndex(), 1);
    for (QWidget* w : {static_cast<QWidget*>(cp.writeXflashButton), static_cast<QWidget*>(cp.readXflashButton),
                       static_cast<QWidget*>(cp.headerRadio), static_cast<QWidget*>(cp.lookupRadio)})
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_TRUE(cp.modelTextBox->isHidden());
    // In service mode the calibration file and lookup option stay dimmed. The header fields are
    // editable, except divisor and size.
    EXPECT_FALSE(xf.calibFileButton->isEnabled() || xf.calibFileText->isEnabled() || cp.lookupRadio->isEnabled());
    for (QWidget* w : {static_cast<QWidget*>(xf.hwTypeRing), static_cast<QWidget*>(xf.hwVariantSpin),
                       static_cast<QWidget*>(xf.serialNumberSpin), static_cast<QWidget*>(xf.xfOffsetSpin),
                       static_cast<QWidget*>(xf.xfSlopeSpin), static_cast<QWidget*>(xf.xfRangeSpin)})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(xf.xfDivisorSpin->isEnabled() || xf.xfSizeSpin->isEnabled());
    // SEND and GET are disabled for as long as the service mode is on.
    EXPECT_FALSE(m.sendButton->isEnabled() || m.getButton->isEnabled());
    // What enables SEND and GET meanwhile (a loop's end, a reconnect) does not undo the mode.
    loops->EndTransfer();
    m.sendButton->setEnabled(true);
    EXPECT_FALSE(m.sendButton->isEnabled() || m.getButton->isEnabled());

    // The option toggles: both off dims WRITE XFLASH, either on enables it.
    cp.headerRadio->setChecked(false);
    cp.lookupRadio->setChecked(false);
    // With both options off, the button must dim even though it was enabled before.
    calib->optionToggled();
    EXPECT_FALSE(cp.writeXflashButton->isEnabled());
    cp.headerRadio->click();
    EXPECT_TRUE(cp.writeXflashButton->isEnabled());

    // Toggling back to locked (1) hides the XFLASH buttons and options, shows the model text, dims
    // every header field and enables SEND and GET again.
    cp.calibTab->setCurrentIndex(0);
    QTest::mouseDClick(cp.calibrationText, Qt::RightButton);
    EXPECT_EQ(session->XflashLocked, 1);
    EXPECT_EQ(cp.calibTab->currentIndex(), 1);
    EXPECT_TRUE(cp.writeXflashButton->isHidden() && cp.readXflashButton->isHidden());
    EXPECT_TRUE(cp.headerRadio->isHidden() && cp.lookupRadio->isHidden());
    EXPECT_FALSE(cp.modelTextBox->isHidden());
    for (QWidget* w : {static_cast<QWidget*>(xf.hwTypeRing), static_cast<QWidget*>(xf.hwVariantSpin),
                       static_cast<QWidget*>(xf.serialNumberSpin), static_cast<QWidget*>(xf.xfOffsetSpin),
                       static_cast<QWidget*>(xf.xfSlopeSpin), static_cast<QWidget*>(xf.xfRangeSpin),
                       static_cast<QWidget*>(xf.xfDivisorSpin), static_cast<QWidget*>(xf.xfSizeSpin),
                       static_cast<QWidget*>(xf.calibFileButton), static_cast<QWidget*>(xf.calibFileText)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // SEND and GET come back on once the service mode is left.
    EXPECT_TRUE(m.sendButton->isEnabled() && m.getButton->isEnabled());
    // A plain double-click does nothing.
    QTest::mouseDClick(cp.calibrationText, Qt::LeftButton);
    EXPECT_EQ(session->XflashLocked, 1);
}

TEST_F(CalibrationTcp, HeaderWriteStoresThePageAndTheLookupOptionEndsInItsMessage)
{
    auto& cp = window->calibrationPage()->ui();
    auto& xf = xflash();
    session->data.CalibrationRecord.HwSubtype = 800871; // as last read
    calib->serviceModeSwitch();
    xf.xfSlopeSpin->setValue(7.9375);
    xf.xfOffsetSpin->setValue(-12);
    xf.hwVariantSpin->setValue(5); // not written
    cp.headerRadio->setChecked(true);
    cp.lookupRadio->setChecked(true); // dimmed in service mode, but on from the layout
    texts.clear();
    // The header is written and read back equal. Then the lookup option, still on but with no
    // calibration file chosen, ends in an Info prompt.
    calib->writeXflashCommit();
    EXPECT_TRUE(texts.contains(QStringLiteral("WRITE calibration-data to XFLASH ... -> Ok!")));
    EXPECT_EQ(texts.last(), QStringLiteral("WRITE calibration-data to XFLASH ... -> Ok! Read back: equal."));
    const calibration::CalibrationRecord stored = sim->model().calibrationRecord();
    // 7.9375 x 16384 = 130048. HwSubtype keeps the value last read, and the steps page slope
    // follows the written value.
    EXPECT_EQ(stored.UmSlopeX16384, 130048);
    EXPECT_EQ(stored.UmOffset, -12);
    EXPECT_EQ(stored.HwSubtype, 800871);
    EXPECT_DOUBLE_EQ(steps().ui().slopeSpin->value(), 7.9375);
    ASSERT_EQ(popups.prompts().size(), 1u);
    EXPECT_EQ(popups.prompts()[0].title, QStringLiteral("Info"));
    EXPECT_EQ(popups.prompts()[0].text, QStringLiteral("No valid calibration file selected!"));
}

TEST_F(CalibrationTcp, SelectHardwarePresetsTheFieldsAndTheHeaderStoresThem)
{
    auto& xf = xflash();
    calib->serviceModeSwitch();
    xf.xfSizeSpin->setValue(0);
    xf.xfDivisorSpin->setValue(0);
    xf.xfOffsetSpin->setValue(55);
    ASSERT_TRUE(gui::setRingValue(xf.hwTypeRing, 800848));
    xf.hwVariantSpin->setValue(0);
    // Fills size, divisor, offset, slope, range and the right edge from the preset of type 800848.
    // Nothing is sent to the sensor yet.
    calib->hardwareTypeCommit();
    EXPECT_EQ(xf.xfSizeSpin->value(), 2048);
    EXPECT_EQ(xf.xfDivisorSpin->value(), 1);
    EXPECT_EQ(xf.xfOffsetSpin->value(), 0);
    EXPECT_DOUBLE_EQ(xf.xfSlopeSpin->value(), 7.938);
    EXPECT_DOUBLE_EQ(steps().ui().slopeSpin->value(), 7.938);
    EXPECT_EQ(xf.xfRangeSpin->value(), 73152);
    EXPECT_EQ(window->ui().edgeRightSpin->value(), 9216);
    EXPECT_EQ(sim->model().calibrationRecord().XfSize, session->data.CalibrationRecord.XfSize); // nothing sent

    calib->writeXflashCommit();
    const calibration::CalibrationRecord stored = sim->model().calibrationRecord();
    EXPECT_EQ(stored.XfSize, 2048);
    EXPECT_EQ(stored.XfDivisor, 1);
    EXPECT_EQ(stored.HwType, 800848);
    // 7.938 x 16384 = 130056.19..., stored truncated as 130056.
    EXPECT_EQ(stored.UmSlopeX16384, 130056);
    EXPECT_EQ(stored.UmRange, 73152);
}

TEST_F(CalibrationPty, HeaderWriteAndReadBackOverTheSerialLine)
{
    auto& xf = xflash();
    calib->serviceModeSwitch();
    xf.xfSlopeSpin->setValue(7.9375);
    xf.xfOffsetSpin->setValue(-12);
    xf.serialNumberSpin->setValue(4711);
    // The same header write as over TCP, here over the pseudo-terminal serial line.
    calib->writeXflashCommit();
    EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, 130048);

    // The fields are moved away from the written values, so the read can be seen restoring them.
    // The read also sets the steps page offset and UmPerPixel.
    xf.xfSlopeSpin->setValue(1.0);
    xf.serialNumberSpin->setValue(1);
    steps().ui().offsetSpin->setValue(0);
    calib->readXflashCommit();
    EXPECT_DOUBLE_EQ(xf.xfSlopeSpin->value(), 7.9375);
    EXPECT_EQ(xf.serialNumberSpin->value(), 4711);
    EXPECT_EQ(steps().ui().offsetSpin->value(), -12);
    EXPECT_DOUBLE_EQ(session->UmPerPixel, 7.9375);
}

// --- slopes: unchanged values go back bit for bit -------------------------------------------

TEST_F(CalibrationTcp, SlopesReadAndWrittenBackKeepEveryBit)
{
    auto& st = steps().ui();
    auto& xf = xflash();
    headerOnly();
    // 130059 shows as 7.938171 with 6 decimals and came back as 130058; the others cover
    // both signs, the fraction bits alone and the ends of the 32-bit range.
    const int32_t raws[] = {130056,
                            130059,
                            130055,
                            7987,
                            16384,
                            1,
                            -1,
                            -8192,
                            -130059,
                            163841,
                            std::numeric_limits<int32_t>::max(),
                            std::numeric_limits<int32_t>::min()};
    // Each raw slope goes from the sensor through a read, a header write, a save order and a
    // second header write. It must come back identical every time, so the shown value always
    // converts back to the same integer.
    for (const int32_t raw : raws) {
        SCOPED_TRACE(raw);
        sensorRecord(raw);
        calib->readXflashCommit();
        ASSERT_EQ(session->data.CalibrationRecord.UmSlopeX16384, raw);
        calib->writeXflashCommit(); // WRITE XF of the header
        EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, raw);
        EXPECT_EQ(session->data.CalibrationRecord.UmSlopeX16384, raw);
        calib->writeXfCommit(); // WRITE-XF of the steps page (save order)
        EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, raw);
        calib->writeXflashCommit(); // and once more, after WRITE-XF showed it again
        EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, raw);

        // Neighbouring steps read differently on both pages.
        if (raw == std::numeric_limits<int32_t>::max())
            continue;
        const QString text = st.slopeSpin->text();
        const QString xfText = xf.xfSlopeSpin->text();
        // A slope one step (1/16384) higher must show different text on both pages, so no two raw
        // values share one display.
        st.slopeSpin->setSlope((raw + 1) / 16384.0);
        xf.xfSlopeSpin->setSlope((raw + 1) / 16384.0);
        EXPECT_NE(st.slopeSpin->text(), text);
        EXPECT_NE(xf.xfSlopeSpin->text(), xfText);
    }
}

TEST_F(CalibrationTcp, PresetSlopeAndTypedSlopeAreTruncatedOnce)
{
    auto& st = steps().ui();
    auto& xf = xflash();
    headerOnly();
    // The preset of 802014 / 800871: 0.4875488 x 16384 = 7987.99..., stored as 7987.
    ASSERT_TRUE(gui::setRingValue(xf.hwTypeRing, 802014));
    xf.hwVariantSpin->setValue(800871);
    // The preset of this type and variant sets the header slope, which the write stores as 7987.
    calib->hardwareTypeCommit();
    calib->writeXflashCommit();
    EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, 7987);
    // Resets the sensor's slope to 1, so the next save visibly stores the value again.
    sensorRecord(1);
    // Selecting the same type and variant gives the steps page the preset slope, which the save
    // order must also store as 7987.
    calib->selectHARDWARE(802014, 800871);
    calib->writeXfCommit();
    EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, 7987);

    // Typed values: x 16384.0, truncated toward zero.
    struct Typed {
        double value;
        int32_t raw;
    };
    // Each typed value is multiplied by 16384 and truncated toward zero: 7.938 gives 130056.19 and
    // so 130056; -0.5 gives exactly -8192; 7.9375 gives 130048; 0.4875488 gives 7987.99 and so
    // 7987.
    for (const Typed& t : {Typed{7.938, 130056}, Typed{-0.5, -8192}, Typed{7.9375, 130048}, Typed{0.4875488, 7987}}) {
        SCOPED_TRACE(t.value);
        xf.xfSlopeSpin->setValue(t.value);
        calib->writeXflashCommit();
        EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, t.raw);
        // Resets the sensor's slope so the save order that follows has to write the value itself.
        sensorRecord(1);
        st.slopeSpin->setValue(t.value);
        calib->writeXfCommit();
        EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, t.raw);
    }
}

// --- the hardware-type ring -------------------------------------------------------------------

TEST_F(CalibrationTcp, HardwareTypeRingHoldsTheCatalogueAndKeepsAnUnknownType)
{
    auto& xf = xflash();
    headerOnly();
    // Every model code in the catalogue must be selectable in the ring.
    for (const hardware::HardwareTypeItem& item : hardware::hardwareTypeItems())
        EXPECT_TRUE(gui::setRingValue(xf.hwTypeRing, item.modelCode)) << item.modelCode;

    struct Case {
        int32_t hwType;
        const char* shown;
    };
    // 800848 is shown with its model name. The other codes, including 0 and a negative one, are
    // shown as the bare number.
    for (const Case& c : {Case{801371, "801371"}, Case{801373, "801373"}, Case{800848, "800848 K-VOX-DX-75"},
                          Case{123456, "123456"}, Case{0, "0"}, Case{-7, "-7"}}) {
        SCOPED_TRACE(c.hwType);
        sensorRecord(130048, c.hwType);
        ASSERT_TRUE(gui::setRingValue(xf.hwTypeRing, 250)); // another model shown before
        calib->readXflashCommit();
        EXPECT_EQ(gui::ringValue(xf.hwTypeRing), c.hwType);
        EXPECT_EQ(xf.hwTypeRing->currentText(), QString::fromLatin1(c.shown));
        calib->writeXflashCommit();
        // A type read from the sensor, known or not, is written back unchanged.
        EXPECT_EQ(sim->model().calibrationRecord().HwType, c.hwType);
    }
    // Unknown types share one item of their own, the last one shown.
    EXPECT_EQ(xf.hwTypeRing->count(), static_cast<int>(hardware::hardwareTypeItems().size()) + 1);
}

// --- the header write: read back, and nothing changed when the sensor did not take it ---------

TEST_F(CalibrationTcp, HeaderWriteTheSensorRefusesKeepsTheOldRecordAndSaysWhy)
{
    auto& xf = xflash();
    headerOnly();
    sensorRecord(130048);
    calib->readXflashCommit();
    const calibration::CalibrationRecord before = session->data.CalibrationRecord;
    const double slopeBefore = steps().ui().slopeSpin->value();
    ASSERT_DOUBLE_EQ(session->UmPerPixel, 7.9375);

    // The first write-page order fails. The commit must leave the session record, UmPerPixel and
    // the steps page slope untouched.
    sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Error, link::kOrderWriteCalibrationPage, 1));
    xf.xfSlopeSpin->setValue(9.5);
    xf.serialNumberSpin->setValue(4711);
    orders.clear();
    calib->writeXflashCommit();
    // Only the write is sent; no read back follows a write the sensor refused.
    EXPECT_EQ(orders, std::vector<uint8_t>{link::kOrderWriteCalibrationPage});
    EXPECT_EQ(session->data.CalibrationRecord, before);
    EXPECT_DOUBLE_EQ(session->UmPerPixel, 7.9375);
    EXPECT_DOUBLE_EQ(steps().ui().slopeSpin->value(), slopeBefore);
    EXPECT_EQ(window->ui().statusLine->text(),
              QStringLiteral("CALIB-Write-Error:Timeout TCP-Server-error! Nothing stored."));
}

TEST_F(CalibrationTcp, HeaderWriteIsReadBackAndADifferenceIsShownAsTheSensorHoldsIt)
{
    auto& xf = xflash();
    headerOnly();
    sensorRecord(130048);
    calib->readXflashCommit();
    const calibration::CalibrationRecord sensor = sim->model().calibrationRecord();

    sim->model().setCalibrationWritesIgnored(true); // acknowledged, not stored
    xf.xfSlopeSpin->setValue(9.5);
    orders.clear();
    calib->writeXflashCommit();
    // The write is followed by a read back. It shows the sensor still at 130048, so the session,
    // both slope fields and UmPerPixel take the sensor's values and the status line names that
    // value.
    EXPECT_EQ(orders, (std::vector<uint8_t>{link::kOrderWriteCalibrationPage, link::kOrderReadCalibrationPage}));
    EXPECT_EQ(session->data.CalibrationRecord, sensor);
    EXPECT_DOUBLE_EQ(session->UmPerPixel, 7.9375);
    EXPECT_DOUBLE_EQ(xf.xfSlopeSpin->value(), 7.9375);
    EXPECT_DOUBLE_EQ(steps().ui().slopeSpin->value(), 7.9375);
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("CALIB-Write-Error:read back UMSLOPE_x16384=130048!"));

    // A read-back that fails: written, the program takes the values, and says it is unverified.
    sim->model().setCalibrationWritesIgnored(false);
    // The read back is dropped, but the write reached the sensor, so 9.5 x 16384 = 9 x 16384 +
    // 8192 = 155648 is held by both sides.
    sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Drop, link::kOrderReadCalibrationPage));
    xf.xfSlopeSpin->setValue(9.5);
    calib->writeXflashCommit();
    EXPECT_EQ(sim->model().calibrationRecord().UmSlopeX16384, 9 * 16384 + 8192);
    EXPECT_EQ(session->data.CalibrationRecord.UmSlopeX16384, 9 * 16384 + 8192);
    EXPECT_DOUBLE_EQ(steps().ui().slopeSpin->value(), 9.5);
    EXPECT_EQ(window->ui().statusLine->text(),
              QStringLiteral("Written, not verified: XFLASH-Write-Error:Timeout TCP-Server-error!"));
}

// --- the two-point fit takes what the page shows -----------------------------------------------

TEST_F(CalibrationTcp, AcceptTakesThePixelValueThePageShowsWhileTheObjectMoves)
{
    auto& st = steps().ui();
    // The object's width grows by 3 pixels in every frame.
    double width = 1000;
    // Every measurement widens the object by 3 pixels. The value accepted must be the one the page
    // showed at accept, not the value of an earlier frame.
    QObject::connect(loops.get(), &TransferLoops::measurementTaken, [&] {
        width += 3;
        sim->model().pinObject(2000, 2000 + width);
    });
    takePoint(1, 2000, 3000, 20000, 7);
    takePoint(2, 2000, 2000 + width, 30000, 9);
    const int shown1 = st.pixel1Display->value();
    const int shown2 = st.pixel2Display->value();
    EXPECT_GT(shown1, 1000); // the value moved while the step ran
    EXPECT_GT(shown2, shown1);
    EXPECT_EQ(session->calib.points.x1, shown1);
    EXPECT_EQ(session->calib.points.x2, shown2);
    st.calcButton->click();
    // Slope = (30000 - 20000) / (shown2 - shown1), taken from the shown values.
    EXPECT_DOUBLE_EQ(session->calib.FitSlope, 10000.0 / (shown2 - shown1));
}

// --- a start order handed to the loop is dropped with its step ---------------------------------

TEST_F(CalibrationTcp, PendingStartIsClearedWhenItsStepIsLeftAcceptedDiscardedOrWritten)
{
    auto& st = steps().ui();
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"step switched off",
         [&] {
             // Checked first and then clicked, so the click switches the step off.
             st.step1Check->setChecked(true);
             st.step1Check->click();
         }},
        {"accept", [&] { calib->acceptCommit(1); }},
        {"discard", [&] { calib->discardCommit(); }},
        {"write-xf", [&] { calib->writeXfCommit(); }},
    };
    for (const auto& [name, action] : actions) {
        SCOPED_TRACE(name);
        session->transfer.CalibStartPending = true; // handed to a loop that has not served it
        action();
        EXPECT_FALSE(session->transfer.CalibStartPending);
    }
    // A RUN started afterwards sends no start order.
    orders.clear();
    stopAfterFrames(2, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    // Neither frame's exchange carried a calibration order, and the sensor is not calibrating.
    EXPECT_EQ(std::count(orders.begin(), orders.end(), link::kOrderCalibration), 0);
    EXPECT_FALSE(sim->model().calibrating());
}

TEST_F(CalibrationTcp, EveryStepControlHasItsHelp)
{
    auto& st = steps().ui();
    for (QWidget* w : {static_cast<QWidget*>(st.step1Check), static_cast<QWidget*>(st.step2Check),
                       static_cast<QWidget*>(st.diameter1Spin), static_cast<QWidget*>(st.diameter2Spin),
                       static_cast<QWidget*>(st.accept1Button), static_cast<QWidget*>(st.accept2Button),
                       static_cast<QWidget*>(st.calcButton), static_cast<QWidget*>(st.slopeSpin),
                       static_cast<QWidget*>(st.offsetSpin), static_cast<QWidget*>(st.writeXfButton),
                       static_cast<QWidget*>(st.discardButton)})
        EXPECT_TRUE(calib->showHelpFor(w)) << w->objectName().toStdString();
    // The pixel display has no help, so showHelpFor returns false for it.
    EXPECT_FALSE(calib->showHelpFor(st.pixel1Display));
}

// --- GENERATE HW-INFO ---------------------------------------------------------------------------

TEST_F(CalibrationTcp, HardwareInfoFileMatchesTheExpectedFileAndReplacesAnOldOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("HardwareInfoFile.ini"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old file is longer and ends in blank lines. The result must equal the expected file
        // byte for byte, so any leftover tail would fail.
        old.write("an older, longer file that must be replaced completely\n\n\n\n\n\n\n\n\n\n\n\n");
    }
    // Reads the firmware information the file is built from; a negative result stops the test.
    ASSERT_GE(session->commands.ReadFirmwareInfo(), 0);
    session->BuildString = QStringLiteral("Build: test");
    popups.queueFile(1, path);
    // 1 means the block was read and the file written.
    EXPECT_EQ(gui::GenerateHardwareInfoFile(*session, *window, popups), 1);
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Transmission [HW-INFO-FILE] successful!"));
    ASSERT_EQ(popups.prompts().size(), 1u);
    EXPECT_EQ(popups.prompts()[0].request.defaultName, QStringLiteral("HardwareInfoFile.ini"));
    EXPECT_EQ(popups.prompts()[0].request.title, QStringLiteral("Generate Hardware Info File"));
    // Compared byte for byte with the stored expected file.
    const QByteArray expected = readAll(QStringLiteral(KVOX_GUI_TEST_DATA "/HardwareInfoFile-expected.ini"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(readAll(path), expected);
}

TEST_F(CalibrationTcp, HardwareInfoFileFailuresLeaveNoFileAndSaySo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hw.ini"));

    // The hardware-block order fails, so generation stops with -1 before any file dialog is shown.
    sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Error, link::kOrderHardwareBlock, 1));
    popups.queueFile(2, path);
    EXPECT_EQ(gui::GenerateHardwareInfoFile(*session, *window, popups), -1);
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Transmission error [GENERATE HW-INFO-FILE]!"));
    EXPECT_TRUE(popups.prompts().empty()); // no dialog
    EXPECT_FALSE(QFile::exists(path));

    sim->clearFaults();
    popups.clear();
    // A path inside a folder that does not exist: the transfer succeeds, but the write fails and
    // generation returns -2.
    const QString unwritable = dir.filePath(QStringLiteral("missing-folder/hw.ini"));
    popups.queueFile(2, unwritable);
    EXPECT_EQ(gui::GenerateHardwareInfoFile(*session, *window, popups), -2);
    EXPECT_TRUE(window->ui().statusLine->text().startsWith(QStringLiteral("Hardware info file not saved!")));
    EXPECT_FALSE(QFile::exists(unwritable));
    // No file is left in the folder, hidden temporary files included.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}
