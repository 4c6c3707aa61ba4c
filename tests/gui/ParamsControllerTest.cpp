// The parameter controls of the evaluation and video pages against the simulator over TCP:
// the help popup on a right click on every control of both pages (never Qt's menu), the
// tolerance and teach corrections with their millimetre readouts, the trigger and hardware
// rings, the CCD mode's resolution line, the threshold slider in FIXED and AUTO mode, the
// threshold-mode ring, REFRESH VIDEO-THD declined and accepted (RAM and EEPROM, with the line
// held during the pause, and handed to a running loop), and TEACH deferred during RUN.

#include "HelpClicks.h"
#include "TransferFixture.h"

#include "gui/params/ParamsController.h"
#include "gui/widgets/Rings.h"
#include "gui/window/HelpPanel.h"
#include "gui/window/ModelView.h"
#include "link/Orders.h"
#include "params/HelpTexts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <functional>

using namespace kvox;
using namespace kvox::gui;
using kvox::test::HelpCase;
using kvox::test::helpString;
using kvox::test::rightClick;
using kvox::test::TransferFixture;
using kvox::test::Transport;

namespace {

class ParamsControls : public TransferFixture {
protected:
    void SetUp() override
    {
        // Brings up the simulator, session, window and loops over TCP; everything below uses the
        // session and window it sets up, so it comes first.
        start(Transport::Tcp);
        // The rings filled for the connected model, as the identification leaves them.
        applyModelFit(*window, hardware::fitModel(session->data.HardwareInfo, session->model, false));
        // The controller is built on the session, window, popups and loops it is given, so it is
        // released in TearDown before the fixture's own teardown.
        params = std::make_unique<ParamsController>(*session, *window, popups, *loops);
        // Every order the simulator serves is appended to `orders`, with the second argument
        // ignored; the list grows for the whole test unless a test clears it first. The sim is the
        // connection's context, so a later disconnect with `params` as receiver leaves it in
        // place.
        QObject::connect(sim.get(), &sim::Simulator::requestHandled,
                         [this](quint8 order, quint64) { orders.push_back(order); });
    }
    void TearDown() override
    {
        // Destroyed first, while the session, window and loops it works on still exist.
        params.reset();
        TransferFixture::TearDown();
    }

    /// Chooses `value` in `ring` as a user does (the ring's activated signal).
    static void choose(QComboBox* ring, int value)
    {
        // An ASSERT in a helper returns only from the helper, so a value missing from the ring
        // fails the test but lets the caller go on.
        ASSERT_TRUE(setRingValue(ring, value)) << ring->objectName().toStdString() << " has no " << value;
        // Setting the ring in code does not emit Qt's activated signal, which comes only from user
        // interaction, so it is emitted by hand with the index just chosen.
        emit ring->activated(ring->currentIndex());
    }
    /// Enters `value` into a numeric as a user does (keyboard tracking is off: one commit).
    static void enter(QSpinBox* spin, int value) { spin->setValue(value); }

    // True when every point of the threshold in the last drawn video plot equals `value`; also
    // true when that threshold holds no points.
    bool allThreshold(uint16_t value) const
    {
        for (uint16_t v : loops->lastVideoPlot().threshold)
            if (v != value)
                return false;
        return true;
    }

    // Built in SetUp after the model fit, so its rings already hold the connected model's items.
    std::unique_ptr<ParamsController> params;
    std::vector<uint8_t> orders;
};

// --- help ----------------------------------------------------------------------------------

TEST_F(ParamsControls, RightClickOnEveryControlOfBothPagesShowsItsHelpNeverAMenu)
{
    // A known window position, so the popup's global rectangle can be checked against the
    // window's.
    window->move(0, 0);
    window->show();
    auto& ev = window->evaluationPage()->ui();
    auto& vp = window->videoPage()->ui();
    const HelpCase cases[] = {
        {MainWindow::kEvaluationPage, ev.evalModeRing, "CC_DROPevalmode"},
        {MainWindow::kEvaluationPage, ev.intTriggerModeRing, "CC_DROPintrgMode"},
        {MainWindow::kEvaluationPage, ev.triggerPixelSpin, "CC_NUMtrgPix"},
        {MainWindow::kEvaluationPage, ev.polarityRing, "CC_DROPpolarity"},
        {MainWindow::kEvaluationPage, ev.outputModeRing, "CC_DROPoutmode"},
        {MainWindow::kEvaluationPage, ev.averageRing, "CC_DROPaverage"},
        {MainWindow::kEvaluationPage, ev.analogOutModeRing, "CC_DROPanaMode"},
        {MainWindow::kEvaluationPage, ev.analogZoomModeRing, "CC_DROPzoomMode"},
        {MainWindow::kEvaluationPage, ev.upperTolSpin, "CC_NEDITToleranceUP"},
        {MainWindow::kEvaluationPage, ev.lowerTolSpin, "CC_NEDITToleranceLO"},
        {MainWindow::kEvaluationPage, ev.teachValueSpin, "CC_NEDITTeach"},
        {MainWindow::kEvaluationPage, ev.teachButton, "CC_ButtonTeach"},
        {MainWindow::kVideoPage, vp.hardwareModeRing, "CC_DROPhardware"},
        {MainWindow::kVideoPage, vp.powerSlider, "CC_SLIDEpower"},
        {MainWindow::kVideoPage, vp.videoThresholdSlider, "CC_SLIDEVideoThreshold"},
        {MainWindow::kVideoPage, vp.filterTypeRing, "CC_DROP_FilterType"},
        {MainWindow::kVideoPage, vp.trigModeRing, "CC_DROP_TrigMode"},
        {MainWindow::kVideoPage, vp.measModeRing, "CC_DROP_MeasMode"},
        {MainWindow::kVideoPage, vp.videoThdModeRing, "CC_DROPvthdmode"},
        {MainWindow::kVideoPage, vp.refreshThresholdButton, "CC_CBTNSaveThreshold"},
        {MainWindow::kVideoPage, vp.thresholdTargetSwitch, "CC_BINSWTarget"},
        {MainWindow::kVideoPage, vp.ccdModeRing, "CC_DROPopMode"},
        {MainWindow::kVideoPage, vp.setpointMmSpin, params::kSetpointHelpKey.data()},
    };
    // A dimmed control explains itself too.
    ev.triggerPixelSpin->setEnabled(false);
    // A dimmed button, like the dimmed trigger-pixel numeric above, must still answer a right
    // click with its help.
    vp.refreshThresholdButton->setEnabled(false);
    HelpPanel* help = window->helpPanel();
    // The window's own area in global coordinates; every popup shown below must fit inside it.
    const QRect inWindow(window->mapToGlobal(QPoint(0, 0)), window->size());
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.key);
        window->ui().mainTab->setCurrentIndex(c.page);
        QApplication::processEvents();
        // The control itself first, then for a spin box also the line edit inside it, which must
        // show the same text.
        std::vector<QWidget*> targets{c.control};
        // A numeric's own text field is where the mouse usually is.
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(c.control))
            targets.push_back(spin->findChild<QLineEdit*>());
        for (QWidget* target : targets) {
            help->hide();
            rightClick(target);
            ASSERT_TRUE(help->isVisible());
            EXPECT_EQ(help->text(), helpString(params::helpText(c.key)));
            EXPECT_EQ(QApplication::activePopupWidget(), help) << "another popup (a menu) opened";
            // Passes when the window owns no QMenu, or when the first one found is hidden.
            EXPECT_TRUE(window->findChildren<QMenu*>().empty() || !window->findChildren<QMenu*>().front()->isVisible());
            const QRect shown(help->mapToGlobal(QPoint(0, 0)), help->size());
            EXPECT_TRUE(inWindow.contains(shown));
        }
    }
    help->hide();

    // The average ring: 5 pixels right of the tab control, 25 below the ring's top.
    window->ui().mainTab->setCurrentIndex(MainWindow::kEvaluationPage);
    rightClick(ev.averageRing);
    // Both rectangles are in the window's coordinates and are mapped to global for the comparison.
    // For example, with the tab control's right edge at 599 and the ring's top at 120, the panel's
    // top-left must be at window point (605, 145).
    const QRect tab = window->boundsInWindow(window->ui().mainTab);
    const QRect ring = window->boundsInWindow(ev.averageRing);
    EXPECT_EQ(help->mapToGlobal(QPoint(0, 0)), window->mapToGlobal(QPoint(tab.right() + 1 + 5, ring.top() + 25)));
}

// --- evaluation page -----------------------------------------------------------------------

TEST_F(ParamsControls, TolerancesAndTeachAreCorrectedWithTheirMillimetreReadouts)
{
    auto& ev = window->evaluationPage()->ui();
    auto& m = window->ui();
    auto& data = session->data;
    data.HardwareInfo.PixelCount = 1024;
    data.ParameterRecord[measure::kTeachValue] = 1000;
    ev.teachValueSpin->setValue(300);                  // the input is not T: the record's "Teach-Value" is
    data.CalibrationRecord.UmSlopeX16384 = 16384 * 10; // 10 µm per pixel

    // Teach 1000 plus 200 would run past the 1024-pixel line, so the value comes back as 23 (1000
    // + 23 = 1023); at 10 µm per pixel that is 230 µm, 0.23 mm.
    enter(ev.upperTolSpin, 200);
    EXPECT_EQ(ev.upperTolSpin->value(), 23);
    EXPECT_DOUBLE_EQ(ev.upperTolMmReadout->value(), 0.23);
    // The main panel's tolerance display shows the same millimetres as the page's readout.
    EXPECT_DOUBLE_EQ(m.upperTolMmDisplay->value(), 0.23);
    // 1000 + 24 ends at exactly 1024, and the expectation is that this value is kept.
    enter(ev.upperTolSpin, 24);
    EXPECT_EQ(ev.upperTolSpin->value(), 24);

    data.ParameterRecord[measure::kTeachValue] = 512;
    // The lower tolerance may not exceed the teach value 512: 600 comes back as 511, and 511 × 10
    // µm gives 5.11 mm.
    enter(ev.lowerTolSpin, 600);
    EXPECT_EQ(ev.lowerTolSpin->value(), 511);
    EXPECT_DOUBLE_EQ(m.lowerTolMmDisplay->value(), 5.11);
    enter(ev.lowerTolSpin, 512);
    EXPECT_EQ(ev.lowerTolSpin->value(), 512);

    data.HardwareInfo.PixelCount = 4096;
    // With 4096 pixels, 5000 comes back as 4095, and 4095 × 10 µm gives 40.95 mm; 0 comes back as
    // 1.
    enter(ev.teachValueSpin, 5000);
    EXPECT_EQ(ev.teachValueSpin->value(), 4095);
    EXPECT_DOUBLE_EQ(ev.setpointMmReadout->value(), 40.95);
    enter(ev.teachValueSpin, 0);
    EXPECT_EQ(ev.teachValueSpin->value(), 1);
    EXPECT_EQ(data.ParameterRecord[measure::kTeachValue], 512) << "the record takes it only with SEND";

    // A negative calibration slope gives negative millimetres, shown as they are.
    data.CalibrationRecord.UmSlopeX16384 = -16384 * 2;
    // A slope of −2 µm per pixel: 100 px gives −0.2 mm, 50 px gives −0.1 mm and 70 px gives −0.14
    // mm.
    enter(ev.teachValueSpin, 100);
    EXPECT_DOUBLE_EQ(ev.setpointMmReadout->value(), -0.2);
    enter(ev.lowerTolSpin, 50);
    EXPECT_DOUBLE_EQ(ev.lowerTolMmReadout->value(), -0.1);
    enter(ev.upperTolSpin, 70);
    EXPECT_DOUBLE_EQ(ev.upperTolMmReadout->value(), -0.14);
}

// For output variants 1 and 2 on firmware 410, checks how the internal trigger ring sets the
// output ring, the trigger-pixel label and numeric, and the three lamps.
TEST_F(ParamsControls, InternalTriggerRingWithBothOutputVariants)
{
    auto& ev = window->evaluationPage()->ui();
    auto& m = window->ui();
    for (const int16_t variant : {int16_t{1}, int16_t{2}}) {
        SCOPED_TRACE(variant);
        session->model.OutputVariant = variant;
        session->data.HardwareInfo.FirmwareVersion = 410;
        // The output ring is refilled with the digital-output items of this variant and firmware,
        // replacing the items the plain fit would give.
        applyModelFit(*window, [&] {
            hardware::ModelFit fit = hardware::fitModel(session->data.HardwareInfo, session->model, false);
            fit.digitalOutputItems = hardware::digitalOutputItems(variant, 410);
            return fit;
        }());
        // The output ring starts at 1, so a forced value shows up as a change.
        setRingValue(ev.outputModeRing, 1);

        // Mode 3 forces output 4 and dims the output ring for variant 1, but leaves variant 2 at 1
        // with the ring enabled. It also shows the dirt and particle lamps in place of the trigger
        // lamp.
        choose(ev.intTriggerModeRing, 3);
        EXPECT_EQ(ringValue(ev.outputModeRing), variant == 1 ? 4 : 1);
        EXPECT_EQ(ev.outputModeRing->isEnabled(), variant != 1);
        EXPECT_EQ(m.triggerPixelLabel->text(), QStringLiteral("DARK-PIX"));
        EXPECT_TRUE(ev.triggerPixelSpin->isEnabled());
        EXPECT_FALSE(m.triggerLamp->isVisibleTo(window.get()));
        EXPECT_TRUE(m.dirtLamp->isVisibleTo(window.get()));
        EXPECT_TRUE(m.particleLamp->isVisibleTo(window.get()));

        // Mode 1 forces output 3 for variant 1 and shows the trigger lamp in place of the dirt
        // lamp.
        choose(ev.intTriggerModeRing, 1);
        EXPECT_EQ(ringValue(ev.outputModeRing), variant == 1 ? 3 : 1);
        EXPECT_EQ(m.triggerPixelLabel->text(), QStringLiteral("TRIGG-PIX"));
        EXPECT_TRUE(m.triggerLamp->isVisibleTo(window.get()));
        EXPECT_FALSE(m.dirtLamp->isVisibleTo(window.get()));

        // Mode 0 sets output 0 for both variants, enables the ring again, and dims the trigger
        // pixel while hiding its display and lamp.
        choose(ev.intTriggerModeRing, 0);
        EXPECT_EQ(ringValue(ev.outputModeRing), 0);
        EXPECT_TRUE(ev.outputModeRing->isEnabled());
        EXPECT_FALSE(ev.triggerPixelSpin->isEnabled());
        EXPECT_FALSE(m.triggerPixelDisplay->isVisibleTo(window.get()));
        EXPECT_FALSE(m.triggerLamp->isVisibleTo(window.get()));
    }
}

TEST_F(ParamsControls, ModeRingsSetTheMainPanelTexts)
{
    auto& ev = window->evaluationPage()->ui();
    auto& vp = window->videoPage()->ui();
    // The chosen indices must exist, or the item texts compared below would be empty.
    ASSERT_GE(ev.evalModeRing->count(), 3);
    ASSERT_GE(vp.measModeRing->count(), 2);
    choose(ev.evalModeRing, 2);
    EXPECT_EQ(window->ui().evalModeText->text(), ev.evalModeRing->itemText(2));
    choose(vp.measModeRing, 1);
    // The measurement-mode text is shown behind a " / " separator; the evaluation-mode text is
    // shown bare.
    EXPECT_EQ(window->ui().measModeText->text(), QStringLiteral(" / ") + vp.measModeRing->itemText(1));
}

// --- video page ----------------------------------------------------------------------------

TEST_F(ParamsControls, HardwareModeDimsTheTolerances)
{
    auto& ev = window->evaluationPage()->ui();
    auto& vp = window->videoPage()->ui();
    struct Case {
        int mode;
        bool enabled;
    };
    // The modes alternate between dimming and enabling, so every step changes the tolerances'
    // state, and a control that ignored the ring would fail.
    for (const Case c : {Case{3, false}, Case{2, true}, Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.mode);
        choose(vp.hardwareModeRing, c.mode);
        EXPECT_EQ(ev.upperTolSpin->isEnabled(), c.enabled);
        EXPECT_EQ(ev.lowerTolSpin->isEnabled(), c.enabled);
    }
}

TEST_F(ParamsControls, CcdModeReplacesTheResolutionLineOfItsFamily)
{
    auto& vp = window->videoPage()->ui();
    QPlainTextEdit* box = window->calibrationPage()->ui().modelTextBox;
    struct Case {
        int32_t family;
        int mode;
        const char* line3;
    };
    const Case cases[] = {
        {402078, 2, "resolution    = +/- 32 µm"},
        {402078, 1, "resolution    = +/- 16 µm"},
        {402059, 2, "resolution    = +/- 8 µm"},
        {402058, 2, "line three stays"},
    };
    // The ring is refilled with the items 0 to 2, each carrying its own number as data, so
    // `choose` finds every mode used below.
    vp.ccdModeRing->clear();
    for (int v = 0; v <= 2; ++v)
        vp.ccdModeRing->addItem(QString::number(v), v);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // Four known lines, reset on each case, so every case starts from the same box.
        box->setPlainText(QStringLiteral("line zero\nline one\nline two\nline three stays"));
        session->data.HardwareInfo.FamilyCode = c.family;
        choose(vp.ccdModeRing, c.mode);
        const QStringList lines = box->toPlainText().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 4);
        EXPECT_EQ(lines[3], QString::fromUtf8(c.line3));
        EXPECT_EQ(lines[2], QStringLiteral("line two"));
    }
}

TEST_F(ParamsControls, FixedSliderMovesTheThresholdLineAtOnce)
{
    auto& vp = window->videoPage()->ui();
    auto& m = window->ui();
    choose(vp.videoThdModeRing, 0);
    EXPECT_EQ(vp.videoThresholdSlider->minimum(), 10);
    EXPECT_EQ(vp.videoThresholdSlider->maximum(), 100);
    EXPECT_EQ(vp.videoThresholdCaption->text(), QStringLiteral("V-THD [%]"));
    // The roll graph is shown first, so the switch to the video graph below is a real change.
    m.rollGraph->show();
    for (const auto& [fullScale, height] : {std::pair<uint16_t, uint16_t>{1024, 512}, {256, 128}}) {
        SCOPED_TRACE(fullScale);
        session->model.VideoFullScale = fullScale;
        // A QSlider emits valueChanged only when its value changes, so the slider first moves off
        // 50 and then back to 50.
        vp.videoThresholdSlider->setValue(vp.videoThresholdSlider->value() == 50 ? 49 : 50);
        vp.videoThresholdSlider->setValue(50);
        // 50 % of a full scale of 1024 draws the line at 512; with 256 it draws at 128.
        EXPECT_TRUE(allThreshold(height));
        EXPECT_EQ(session->video.FixedThresholdLine[0], height);
        EXPECT_EQ(vp.videoThresholdValueLabel->text(), QStringLiteral("50"));
        EXPECT_FALSE(m.rollGraph->isVisibleTo(window.get()));
        EXPECT_TRUE(m.videoGraph->isVisibleTo(window.get()));
    }
    // In FIXED mode the slider only redraws; no order reaches the sensor.
    EXPECT_TRUE(orders.empty()) << "moving the slider sends nothing";

    // A received per-cent value above the slider's range: slider and label agree.
    session->data.ParameterRecord[measure::kVideoThdMode] = 0;
    session->data.ParameterRecord[measure::kVideoThdFix] = 500;
    presenter->ShowParameters();
    EXPECT_EQ(vp.videoThresholdSlider->value(), 100);
    EXPECT_EQ(vp.videoThresholdValueLabel->text(), QStringLiteral("100"));
}

TEST_F(ParamsControls, AutoSliderDrawsThePreviewBesideTheActiveCurve)
{
    auto& vp = window->videoPage()->ui();
    auto& video = session->video;
    // A ramp: pixel i has signal 4·i.
    for (std::size_t i = 0; i < video.VideoSignal.size(); ++i)
        video.VideoSignal[i] = static_cast<uint16_t>(4 * i);
    video.ActiveThresholdCurve.fill(300);
    choose(vp.videoThdModeRing, 1);
    session->TransferState() = 0; // as if a loop ran: a press in AUTO ends it
    emit vp.videoThresholdSlider->sliderPressed();
    EXPECT_EQ(session->TransferState(), 1);
    // The preview is the slider's percent of the signal at each pixel. Pixel 100 has 400, and 30 %
    // of that is 120; pixel 255 has 1020, giving 306; pixel 0 stays 0.
    vp.videoThresholdSlider->setValue(30);
    EXPECT_EQ(video.PreviewThresholdCurve[0], 0);
    EXPECT_EQ(video.PreviewThresholdCurve[100], 120);
    EXPECT_EQ(video.PreviewThresholdCurve[255], 306);
    // The video graph draws three plots, and the threshold line still follows the active curve
    // rather than the preview.
    EXPECT_EQ(window->ui().videoGraph->plotCount(), 3);
    EXPECT_TRUE(allThreshold(300)) << "the second curve is the active one";

    // FIXED ignores a press on the slider.
    choose(vp.videoThdModeRing, 0);
    session->TransferState() = 0;
    emit vp.videoThresholdSlider->sliderPressed();
    EXPECT_EQ(session->TransferState(), 0);
    // Restored to 1, the value a press in AUTO leaves behind.
    session->TransferState() = 1;
}

// In AUTO every way of moving the slider (arrow key, page key, wheel, groove click) sets the
// transfer state to 1; in FIXED each of them leaves it at 0.
TEST_F(ParamsControls, EveryUserChangeOfTheSliderInAutoEndsARunningLoop)
{
    // What the user does with the slider: each one changes its value, and each one is the
    // slider's mouse-down (in AUTO it ends a running loop), not only a press on the handle.
    window->move(0, 0);
    window->show();
    window->ui().mainTab->setCurrentIndex(MainWindow::kVideoPage);
    auto& vp = window->videoPage()->ui();
    QSlider* slider = vp.videoThresholdSlider;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Events are processed so the slider has its laid-out size.
    QApplication::processEvents(); // the page's layout gives the slider its size
    // A slider longer than 40 px leaves room for a groove click far from the handle.
    ASSERT_GT(std::max(slider->width(), slider->height()), 40);
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"arrow key",
         [&] { QTest::keyClick(slider, slider->orientation() == Qt::Horizontal ? Qt::Key_Left : Qt::Key_Down); }},
        {"page key", [&] { QTest::keyClick(slider, Qt::Key_PageDown); }},
        {"wheel",
         [&] {
             const QPointF at = QRectF(slider->rect()).center();
             // One wheel notch downward (−120 in eighths of a degree), sent straight to the slider
             // at its centre.
             QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QApplication::sendEvent(slider, &wheel);
         }},
        {"click on the groove",
         [&] {
             // Far from the handle, which sits at the upper end: a page step toward the click.
             const QPoint far = slider->orientation() == Qt::Horizontal
                                    ? QPoint(slider->width() / 8, slider->height() / 2)
                                    : QPoint(slider->width() / 2, slider->height() * 7 / 8);
             // Straight to the slider: a popup left open elsewhere does not take the click.
             const QPointF at(far);
             QMouseEvent press(QEvent::MouseButtonPress, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                               Qt::NoModifier);
             QApplication::sendEvent(slider, &press);
             QMouseEvent release(QEvent::MouseButtonRelease, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                 Qt::NoModifier);
             QApplication::sendEvent(slider, &release);
         }},
    };
    // AUTO first, then FIXED, with the same four actions in each mode.
    for (const uint16_t mode : {uint16_t{1}, uint16_t{0}}) {
        choose(vp.videoThdModeRing, mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == 1 ? " in AUTO" : " in FIXED"));
            {
                // The value is reset to the maximum with signals blocked, so the reset is not
                // taken as a user change.
                const QSignalBlocker block(slider);
                slider->setValue(slider->maximum());
            }
            // Marks a loop as running, so the action can be seen to end it in AUTO and to leave it
            // alone in FIXED.
            session->TransferState() = 0; // as if a loop ran
            c.act();
            EXPECT_LT(slider->value(), slider->maximum())
                << "the action changes the value; slider " << slider->width() << " x " << slider->height();
            EXPECT_EQ(session->TransferState(), mode == 1 ? 1 : 0);
        }
    }
    session->TransferState() = 1;
}

TEST_F(ParamsControls, SendWritesBackTheReceivedThresholdUnlessTheUserMovedTheSlider)
{
    // The slider stops at 100 %, the sensor keeps up to 950 %: GET 500 -> SEND -> 500.
    auto& vp = window->videoPage()->ui();
    QSlider* slider = vp.videoThresholdSlider;
    struct Case {
        uint16_t mode;     ///< "Video-Thd-Mode" in the sensor
        uint16_t received; ///< the field of that mode
        bool userMoves;    ///< one arrow key on the slider before SEND
        uint16_t sent;
    };
    // Field values of 101 and 500 lie above the slider's 100; sent untouched, they go back as
    // received. One arrow key moves the clamped slider from 100 to 99, and 99 is sent.
    const Case cases[] = {
        {0, 500, false, 500}, {1, 950, false, 950}, {0, 101, false, 101},
        {0, 40, false, 40},   {0, 500, true, 99},   {1, 950, true, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " received " << c.received << " moved " << c.userMoves);
        auto& ram = sim->model().ram();
        ram[measure::kVideoThdMode] = c.mode;
        // The other mode's field gets a distinct value, 45 or 75, so the check below can see that
        // it is written back unchanged.
        ram[measure::kVideoThdFix] = c.mode == 0 ? c.received : 45;
        ram[measure::kVideoThdAuto] = c.mode == 1 ? c.received : 75;
        loops->selectMemoryTarget(app::kTargetRam);
        // GET from RAM fills the parameter record, and the slider then shows the value clamped to
        // at most 100.
        panel->getCommit();
        ASSERT_EQ(session->data.ParameterRecord[c.mode == 0 ? measure::kVideoThdFix : measure::kVideoThdAuto],
                  c.received);
        EXPECT_EQ(slider->value(), std::min<int>(c.received, 100));
        if (c.userMoves)
            QTest::keyClick(slider, slider->orientation() == Qt::Horizontal ? Qt::Key_Left : Qt::Key_Down);
        // Both fields are zeroed in the simulator, so the values read after SEND can only come
        // from that SEND.
        ram[measure::kVideoThdFix] = 0; // what SEND writes is seen afresh
        ram[measure::kVideoThdAuto] = 0;
        panel->sendCommit();
        EXPECT_EQ(ram[c.mode == 0 ? measure::kVideoThdFix : measure::kVideoThdAuto], c.sent);
        EXPECT_EQ(ram[c.mode == 0 ? measure::kVideoThdAuto : measure::kVideoThdFix], c.mode == 0 ? 75 : 45)
            << "the other mode's field goes back as received";
    }

    // Choosing the other mode shows that mode's field: untouched, it goes back as received.
    auto& ram = sim->model().ram();
    ram[measure::kVideoThdMode] = 0;
    ram[measure::kVideoThdFix] = 300;
    ram[measure::kVideoThdAuto] = 600;
    // Starts in FIXED with 300; the arrow key then moves the FIXED slider, and after the switch
    // the slider shows the AUTO field. Per the expectations, both fields then go back as received.
    panel->getCommit();
    QTest::keyClick(slider, slider->orientation() == Qt::Horizontal ? Qt::Key_Left : Qt::Key_Down);
    choose(vp.videoThdModeRing, 1);
    panel->sendCommit();
    EXPECT_EQ(ram[measure::kVideoThdMode], 1);
    EXPECT_EQ(ram[measure::kVideoThdAuto], 600);
    EXPECT_EQ(ram[measure::kVideoThdFix], 300);
}

TEST_F(ParamsControls, ThresholdModeRingSwitchesSliderButtonAndCurve)
{
    auto& vp = window->videoPage()->ui();
    auto& record = session->data.ParameterRecord;
    record[measure::kVideoThdFix] = 40;
    record[measure::kVideoThdAuto] = 70;
    session->model.VideoFullScale = 1024;
    session->video.ActiveThresholdCurve.fill(333);
    // FIXED: the refresh button is dimmed, the slider shows the FIXED field (40), and the line is
    // drawn at 40 % of 1024 = 409.6, which appears as 409.
    choose(vp.videoThdModeRing, 0);
    EXPECT_FALSE(vp.refreshThresholdButton->isEnabled());
    EXPECT_EQ(vp.videoThresholdSlider->value(), 40);
    EXPECT_TRUE(allThreshold(409));
    // AUTO: the button is enabled, the slider shows the AUTO field (70), and the line follows the
    // active curve (333).
    choose(vp.videoThdModeRing, 1);
    EXPECT_TRUE(vp.refreshThresholdButton->isEnabled());
    EXPECT_EQ(vp.videoThresholdSlider->value(), 70);
    EXPECT_EQ(vp.videoThresholdValueLabel->text(), QStringLiteral("70"));
    EXPECT_TRUE(allThreshold(333));
}

TEST_F(ParamsControls, RefreshDeclinedChangesNothing)
{
    auto& video = session->video;
    video.PreviewThresholdCurve.fill(111);
    video.ActiveThresholdCurve.fill(222);
    const uint16_t before = session->data.ParameterRecord[measure::kVideoThdAuto];
    // The queued answer 0 declines the one prompt that appears.
    popups.queueConfirm(0);
    params->saveThresholdCommit();
    ASSERT_EQ(popups.prompts().size(), 1u);
    EXPECT_EQ(popups.prompts()[0].title, QStringLiteral("ATTENTION!"));
    EXPECT_EQ(popups.prompts()[0].text, QStringLiteral("Laser-Light measureing section must be uncovered!"));
    // Declining sends no order, and the curve, the record and the shown graph all stay as they
    // were.
    EXPECT_TRUE(orders.empty());
    EXPECT_EQ(video.ActiveThresholdCurve[0], 222);
    EXPECT_EQ(session->data.ParameterRecord[measure::kVideoThdAuto], before);
    EXPECT_TRUE(window->ui().videoGraph->isVisibleTo(window.get()));
}

TEST_F(ParamsControls, RefreshAcceptedStoresInRamOrEepromHoldsTheLineAndRedraws)
{
    auto& vp = window->videoPage()->ui();
    choose(vp.videoThdModeRing, 1);
    struct Case {
        // Each case picks a target and a percent, and names the store order it expects and the
        // text it expects to see.
        int target; ///< threshold-target switch: 1 RAM, 2 EEPROM
        int percent;
        uint8_t order;
        const char* text;
    };
    const Case cases[] = {
        {1, 45, link::kOrderThresholdRam, "SAVE video-threshold to RAM ... -> Ok!"},
        {2, 60, link::kOrderThresholdEeprom, "SAVE video-threshold to EEPROM ... -> Ok!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        vp.thresholdTargetSwitch->setValue(c.target);
        {
            // The percent is set with signals blocked, so the slider's own handlers do not run
            // before the commit.
            const QSignalBlocker block(vp.videoThresholdSlider);
            vp.videoThresholdSlider->setValue(c.percent);
        }
        // Read before the commit; for a RAM store the EEPROM must still hold this value
        // afterwards.
        const uint16_t eepromBefore = sim->model().eeprom()[measure::kVideoThdAuto];
        session->video.PreviewThresholdCurve.fill(7);
        orders.clear();
        texts.clear();
        // During the pause nothing else may talk to the sensor: a GET then is refused.
        bool refusedDuringPause = false;
        // Connected with `params` as context: 20 ms after the store order is served, a GET is
        // tried. It must be refused with the busy text, which shows the line is held during the
        // pause that follows.
        QObject::connect(sim.get(), &sim::Simulator::requestHandled, params.get(), [&](quint8 order, quint64) {
            if (order == c.order)
                QTimer::singleShot(20, params.get(), [&] {
                    panel->getCommit();
                    refusedDuringPause = texts.contains(QString::fromLatin1(link::kLineBusyText));
                });
        });
        popups.queueConfirm(1);
        params->saveThresholdCommit();
        // Removes only the connections whose receiver is `params`; the fixture's order-recording
        // connection has the sim as context and stays.
        QObject::disconnect(sim.get(), &sim::Simulator::requestHandled, params.get(), nullptr);

        // The store order comes first, then the video order that fetches the new curve; both the
        // session and the drawn plot then carry the simulator's curve.
        EXPECT_EQ(orders, (std::vector<uint8_t>{c.order, link::kOrderVideo}));
        EXPECT_TRUE(refusedDuringPause);
        EXPECT_EQ(session->data.ParameterRecord[measure::kVideoThdAuto], c.percent);
        EXPECT_EQ(sim->model().ram()[measure::kVideoThdAuto], c.percent);
        EXPECT_EQ(sim->model().eeprom()[measure::kVideoThdAuto], c.target == 2 ? c.percent : eepromBefore);
        EXPECT_EQ(session->video.ActiveThresholdCurve, sim->model().thresholdCurve());
        EXPECT_EQ(loops->lastVideoPlot().threshold, sim->model().thresholdCurve());
        EXPECT_TRUE(texts.contains(QString::fromLatin1(c.text))) << texts.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(ParamsControls, RefreshDuringRunIsStoredByTheLoop)
{
    auto& vp = window->videoPage()->ui();
    choose(vp.videoThdModeRing, 1);
    vp.thresholdTargetSwitch->setValue(1);
    {
        const QSignalBlocker block(vp.videoThresholdSlider);
        vp.videoThresholdSlider->setValue(55);
    }
    // Starts true, so the test passes only if the callback ran and sent nothing.
    bool orderSentByTheCallback = true;
    // On the second frame shown, a zero-delay timer lets the commit run from the event loop while
    // RUN is still going.
    QObject::connect(loops.get(), &TransferLoops::frameShown, params.get(), [&] {
        if (loops->framesShown() != 2)
            return;
        QTimer::singleShot(0, params.get(), [&] {
            const std::size_t before = orders.size();
            popups.queueConfirm(1);
            params->saveThresholdCommit();
            orderSentByTheCallback = orders.size() != before;
        });
    });
    // The loop is stopped after five frames, and RunTransfer returns only then, so the checks
    // below see every order it sent.
    stopAfterFrames(5, [this] { loops->stopCommit(); });
    orders.clear();
    loops->RunTransfer();
    EXPECT_FALSE(orderSentByTheCallback);
    // The loop itself sends the store: a measurement order before it and the video order right
    // after it.
    const auto stored = std::find(orders.begin(), orders.end(), link::kOrderThresholdRam);
    ASSERT_NE(stored, orders.end());
    ASSERT_NE(stored + 1, orders.end());
    EXPECT_EQ(*(stored + 1), link::kOrderVideo);
    EXPECT_EQ(*(stored - 1), link::kOrderMeasurement) << "served after a frame";
    EXPECT_EQ(sim->model().ram()[measure::kVideoThdAuto], 55);
}

// --- TEACH -----------------------------------------------------------------------------------

TEST_F(ParamsControls, TeachWhileIdleAtOnceAndDuringRunByTheLoop)
{
    QPushButton* teach = window->evaluationPage()->ui().teachButton;
    orders.clear();
    // While idle, TEACH sends its order at once and leaves nothing pending.
    teach->click();
    EXPECT_EQ(orders, std::vector<uint8_t>{link::kOrderTeach});
    EXPECT_FALSE(session->transfer.TeachPending);

    // Both start in the state that fails, so the callback must run for the checks below to pass.
    bool sentByTheCallback = true;
    bool pendingAfterClick = false;
    QObject::connect(loops.get(), &TransferLoops::frameShown, params.get(), [&] {
        if (loops->framesShown() != 2)
            return;
        QTimer::singleShot(0, params.get(), [&] {
            const std::size_t before = orders.size();
            teach->click();
            sentByTheCallback = orders.size() != before;
            pendingAfterClick = session->transfer.TeachPending;
        });
    });
    stopAfterFrames(5, [this] { loops->stopCommit(); });
    orders.clear();
    // The click during RUN only marks TEACH as pending. The loop then sends it once, after a
    // measurement order, and clears the pending mark.
    loops->RunTransfer();
    EXPECT_FALSE(sentByTheCallback);
    EXPECT_TRUE(pendingAfterClick);
    EXPECT_FALSE(session->transfer.TeachPending);
    const auto taught = std::find(orders.begin(), orders.end(), link::kOrderTeach);
    ASSERT_NE(taught, orders.end());
    EXPECT_EQ(*(taught - 1), link::kOrderMeasurement);
    EXPECT_EQ(std::count(orders.begin(), orders.end(), link::kOrderTeach), 1);
}

} // namespace
