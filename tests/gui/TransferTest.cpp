// RUN and VIDEO against the simulated sensor (in-process, TCP on loopback or a
// pseudo-terminal): the alternating texts, the displayed values and colours of a pinned
// object, STOP by click and by key, deferred requests served after the next frame in
// order, SEND to a file during RUN, a sensor that stops answering, the video profile with
// its x table, raw view and thresholds, and one exchange at a time.

#include "TransferFixture.h"

#include "files/ParameterFile.h"
#include "gui/widgets/Rings.h"
#include "link/Orders.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <cmath>

using namespace kvox;
using namespace kvox::gui;
using kvox::test::TransferFixture;
using kvox::test::Transport;

namespace {

const QString kForward = QStringLiteral("Transmission successful  ---> Line Ok!");
const QString kBackward = QStringLiteral("Transmission successful <---  Line Ok!");

uint16_t expectedMValue(int evalMode, int left, int right)
{
    switch (evalMode) {
    case 0:
        return static_cast<uint16_t>(left);
    case 1:
        return static_cast<uint16_t>(right);
    case 2:
        return static_cast<uint16_t>(right - left);
    default:
        return static_cast<uint16_t>((left + right) / 2);
    }
}

} // namespace

class TransferTcp : public TransferFixture {
protected:
    void SetUp() override { start(Transport::Tcp); }
};

TEST_F(TransferTcp, RunAlternatesTextsAndStopsOnStopClick)
{
    stopAfterFrames(5, [this] { window->ui().stopButton->click(); });
    loops->RunTransfer();

    EXPECT_EQ(loops->framesShown(), 5u);
    QStringList loopTexts;
    for (const QString& t : texts)
        if (t.startsWith(QStringLiteral("Transmission")))
            loopTexts << t;
    ASSERT_EQ(loopTexts.size(), 5);
    for (int i = 0; i < loopTexts.size(); ++i)
        EXPECT_EQ(loopTexts[i], i % 2 == 0 ? kForward : kBackward) << "frame " << i;
    EXPECT_EQ(texts.last(), QStringLiteral("Data-Transfer Stopped!"));
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Data-Transfer Stopped!"));
    EXPECT_EQ(session->TransferState(), 1);
    EXPECT_TRUE(window->ui().runButton->isEnabled());
    EXPECT_TRUE(window->ui().getButton->isEnabled());
    EXPECT_TRUE(window->ui().rollGraph->isVisibleTo(window.get()));
    EXPECT_FALSE(window->ui().videoGraph->isVisibleTo(window.get()));
}

TEST_F(TransferTcp, RunShowsTheSensorsMeasurementWhenTriggerFramesComeFirst)
{
    // A sensor left in the triggered mode sends trigger frames (data 0xEE...) before
    // every reply: every frame shown is the measurement of the pinned object.
    sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::TriggerFirst, link::kOrderMeasurement, 2));
    std::vector<int> lefts;
    QObject::connect(loops.get(), &gui::TransferLoops::frameShown,
                     [this, &lefts] { lefts.push_back(session->data.MeasurementValues.ELeft); });
    stopAfterFrames(30, [this] { window->ui().stopButton->click(); });
    loops->RunTransfer();
    ASSERT_EQ(lefts.size(), 30u);
    for (std::size_t i = 0; i < lefts.size(); ++i)
        EXPECT_EQ(lefts[i], 2000) << "frame " << i;
    EXPECT_EQ(texts.last(), QStringLiteral("Data-Transfer Stopped!"));
}

TEST_F(TransferTcp, AnyKeyOnStopEndsTheLoop)
{
    stopAfterFrames(3, [this] { QTest::keyClick(window->ui().stopButton, Qt::Key_A); });
    loops->RunTransfer();
    EXPECT_EQ(loops->framesShown(), 3u);
    EXPECT_EQ(texts.last(), QStringLiteral("Data-Transfer Stopped!"));
    EXPECT_EQ(session->TransferState(), 1);
}

TEST_F(TransferTcp, RunShowsTheValuesAndColoursOfThePinnedObject)
{
    const QColor green(0x00, 0x80, 0x00); // in tolerance
    const QColor red(0xFF, 0x00, 0x00);   // out of tolerance
    struct Case {
        int left, right, evalMode, teach, tolUp, tolLo;
        QColor colour;
    };
    const Case cases[] = {
        {2000, 3000, 3, 2500, 100, 100, green}, // centre on the set-point: in tolerance
        {2000, 3000, 3, 2300, 100, 100, red},   // centre above the upper limit
        {2000, 3000, 3, 2700, 100, 100, red},   // centre below the lower limit
        {2000, 3000, 2, 1000, 50, 50, green},   // diameter exactly on the set-point
        {1500, 2600, 2, 1000, 50, 40, red},     // diameter 1100 above 1050
        {1500, 2600, 0, 1460, 40, 50, green},   // left edge on the upper limit: still in tolerance
        {1500, 2600, 1, 2650, 10, 50, green},   // right edge on the lower limit: still in tolerance
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << ".." << c.right << " mode " << c.evalMode << " teach " << c.teach);
        sim->model().pinObject(c.left, c.right);
        auto& record = session->data.ParameterRecord;
        record[measure::kEvalMode] = static_cast<uint16_t>(c.evalMode);
        record[measure::kMeasureMode] = 1;
        record[measure::kHardwareMode] = 0;
        record[measure::kTeachValue] = static_cast<uint16_t>(c.teach);
        record[measure::kUpperTolerance] = static_cast<uint16_t>(c.tolUp);
        record[measure::kLowerTolerance] = static_cast<uint16_t>(c.tolLo);
        record[measure::kEvalBegin] = 1;
        record[measure::kEvalEnd] = 6144;
        sim->model().ram() = record;

        stopAfterFrames(2, [this] { loops->stopCommit(); });
        loops->RunTransfer();

        const auto& ui = window->ui();
        const uint16_t m = expectedMValue(c.evalMode, c.left, c.right);
        EXPECT_EQ(ui.eLeftDisplay->value(), c.left);
        EXPECT_EQ(ui.eRightDisplay->value(), c.right);
        EXPECT_EQ(ui.pixelValueDisplay->value(), m);
        EXPECT_DOUBLE_EQ(ui.mainValueDisplay->value(), m);
        EXPECT_EQ(window->evaluationPage()->ui().teachValueSpin->value(), c.teach);
        EXPECT_EQ(ui.pixelValueDisplay->palette().color(QPalette::Base), c.colour);
        EXPECT_EQ(ui.mmValueDisplay->palette().color(QPalette::Base), c.colour);
        const double slope = session->data.CalibrationRecord.UmSlopeX16384;
        EXPECT_NEAR(ui.mmValueDisplay->value(), slope * (m - c.teach) / 16384.0 / 1000.0, 0.0015);
        EXPECT_NEAR(ui.upperTolMmDisplay->value(), c.tolUp * slope / 16384000.0, 0.0005);
        const int32_t period = session->data.MeasurementValues.Period;
        ASSERT_GT(period, 0);
        EXPECT_DOUBLE_EQ(ui.rateDisplay->value(), std::round(1e6 / period));
        // The line-position graph: cursor 1 on the evaluated position.
        const int p = c.evalMode == 0 ? c.left : c.evalMode == 1 ? c.right : (c.left + c.right) / 2;
        EXPECT_DOUBLE_EQ(ui.linePositionGraph->graphCursor(1).x(), p);
        EXPECT_GE(ui.linePositionGraph->plotCount(), 2) << "shadow and band";
        // The newest roll-graph point holds the limits, the set-point and the value.
        const auto& roll = session->roll;
        EXPECT_DOUBLE_EQ(roll.at(99, 2), c.teach);
        EXPECT_DOUBLE_EQ(roll.at(99, 3), m);
        EXPECT_DOUBLE_EQ(roll.at(99, 0), c.teach + c.tolUp);
        EXPECT_DOUBLE_EQ(roll.at(99, 1), c.teach - c.tolLo);
        EXPECT_EQ(ui.rollGraph->stripChart().pointCount(), 100);
        EXPECT_DOUBLE_EQ(ui.rollGraph->stripChart().value(3, 99), m);
    }
}

TEST_F(TransferTcp, MillimetreSwitchAfterStopTurnsEveryReadoutAndTheRollAxis)
{
    auto& ui = window->ui();
    auto& record = session->data.ParameterRecord;
    record[measure::kAnalogOutMode] = 3;
    sim->model().ram() = record;
    const double umPerPixel = session->UmPerPixel;
    ASSERT_GT(umPerPixel, 0.0);
    const int pixels = session->data.HardwareInfo.PixelCount;

    ui.millimeterSwitch->setChecked(true);
    stopAfterFrames(3, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    const measure::MeasurementValues frame = session->data.MeasurementValues;
    ASSERT_GT(frame.MValue, 100);
    EXPECT_NEAR(ui.mainValueDisplay->value(), frame.MValue * umPerPixel / 1000.0, 0.01);
    EXPECT_EQ(ui.rollGraph->axisCaption(PlotWidget::Axis::Y), QStringLiteral("Measurement-Value [mm]"));

    struct Case {
        bool millimetres;
        double scale; ///< readout = pixels x scale
        const char* rollCaption;
        double rollMax;
    };
    const Case cases[] = {
        {false, 1.0, "Measurement-Value [pixel]", static_cast<double>(pixels)},
        {true, umPerPixel / 1000.0, "Measurement-Value [mm]", std::ceil(session->model.RangeMm)},
        {false, 1.0, "Measurement-Value [pixel]", static_cast<double>(pixels)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.millimetres ? "to mm" : "to pixel");
        ui.millimeterSwitch->setChecked(c.millimetres);
        EXPECT_EQ(session->MillimetreMode, c.millimetres ? 1 : 0);
        const double tolerance = c.millimetres ? 0.01 : 0.0;
        EXPECT_NEAR(ui.mainValueDisplay->value(), frame.MValue * c.scale, tolerance);
        EXPECT_NEAR(ui.aux1Display->value(), frame.Aux1 * c.scale, tolerance);
        EXPECT_NEAR(ui.aux2Display->value(), frame.Aux2 * c.scale, tolerance);
        EXPECT_EQ(ui.pixelValueDisplay->value(), frame.MValue) << "M-VALUE[pix] stays in pixels";
        if (!c.millimetres) {
            EXPECT_EQ(ui.mainValueDisplay->decimals(), 0);
        }
        EXPECT_EQ(ui.rollGraph->axisCaption(PlotWidget::Axis::Y), QString::fromLatin1(c.rollCaption));
        EXPECT_DOUBLE_EQ(ui.rollGraph->axisRange(PlotWidget::Axis::Y).max, c.rollMax);
    }
    EXPECT_EQ(session->TransferState(), 1) << "no loop was started";
}

TEST_F(TransferTcp, MillimetreSwitchAfterStopConvertsTheRollHistory)
{
    // Stopped, the history follows the switch at the factor new points are stored with; during
    // RUN the older points keep their unit until they have rolled out.
    auto& ui = window->ui();
    sim->model().pinObject(2000, 3000);
    stopAfterFrames(3, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    const double k = session->model.MmPerPixel;
    ASSERT_GT(k, 0.0);
    std::array<std::array<double, 4>, 3> pixels{}; // points 97 … 99: limits, set-point, M-VALUE
    for (int p = 0; p < 3; ++p)
        for (int t = 0; t < 4; ++t)
            pixels[p][t] = session->roll.at(97 + p, t);
    ASSERT_GT(pixels[2][3], 100.0);

    struct Case {
        bool millimetres;
        double scale;
    };
    const Case cases[] = {{true, k}, {false, 1.0}, {true, k}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.millimetres ? "to mm" : "to pixel");
        ui.millimeterSwitch->setChecked(c.millimetres);
        const auto y = ui.rollGraph->axisRange(PlotWidget::Axis::Y);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(session->roll.inMillimetres(97 + p), c.millimetres) << "point " << 97 + p;
            for (int t = 0; t < 4; ++t) {
                const double drawn = ui.rollGraph->stripChart().value(t, 97 + p);
                EXPECT_NEAR(drawn, pixels[p][t] * c.scale, 1e-9) << "point " << 97 + p << " trace " << t;
                EXPECT_TRUE(drawn >= y.min && drawn <= y.max) << drawn << " outside the axis";
            }
        }
    }

    // In mm now: switched back to pixels during a RUN of 3 frames, after its first frame.
    bool switched = false;
    auto conn = QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
        if (!switched) {
            switched = true;
            ui.millimeterSwitch->setChecked(false);
        }
    });
    stopAfterFrames(3, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    QObject::disconnect(conn);
    EXPECT_TRUE(session->roll.inMillimetres(96)) << "the older points keep their unit while RUN runs";
    EXPECT_FALSE(session->roll.inMillimetres(99));
    EXPECT_NEAR(session->roll.at(96, 3), pixels[2][3] * k, 1e-9);
}

TEST_F(TransferTcp, RollHistoryIsKeptAcrossRuns)
{
    sim->model().pinObject(2000, 3000);
    stopAfterFrames(3, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    const double m1 = session->roll.at(99, 3);
    sim->model().pinObject(2100, 3100);
    stopAfterFrames(2, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    EXPECT_DOUBLE_EQ(session->roll.at(97, 3), m1) << "the first run's points stay in the history";
    EXPECT_NE(session->roll.at(99, 3), m1);
    EXPECT_EQ(window->ui().rollGraph->stripChart().pointCount(), 100);
}

TEST_F(TransferTcp, DeferredRequestsRunAfterTheNextFrameInTableOrder)
{
    std::vector<uint8_t> orders;
    QObject::connect(sim.get(), &sim::Simulator::requestHandled,
                     [&](quint8 order, quint64) { orders.push_back(order); });
    bool setDuringWait = false;
    stopAfterFrames(5, [this] { loops->stopCommit(); });
    QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
        if (loops->framesShown() != 2)
            return;
        // Pressed while the third frame's transaction waits, in the reverse of table order.
        QTimer::singleShot(0, [&] {
            setDuringWait = session->link.busy();
            panel->resetCommit();
            panel->teachCommit();
            panel->getCommit(); // GET is dimmed during RUN; its action alone
            panel->sendCommit();
        });
    });
    orders.clear();
    loops->RunTransfer();

    EXPECT_TRUE(setDuringWait);
    const std::vector<uint8_t> expected = {
        link::kOrderMeasurement,    link::kOrderMeasurement,   link::kOrderMeasurement,
        link::kOrderWriteParamsRam, link::kOrderReadParamsRam, link::kOrderTeach,
        link::kOrderResetOutputs,   link::kOrderMeasurement,   link::kOrderMeasurement,
    };
    EXPECT_EQ(orders, expected);
    const auto& t = session->transfer;
    EXPECT_FALSE(t.SendPending || t.GetPending || t.TeachPending || t.ResetPending);
    EXPECT_EQ(texts.last(), QStringLiteral("Data-Transfer Stopped!"));
}

TEST_F(TransferTcp, StopDuringAWaitStillServesTheRequestsOfThatPass)
{
    std::vector<uint8_t> orders;
    QObject::connect(sim.get(), &sim::Simulator::requestHandled,
                     [&](quint8 order, quint64) { orders.push_back(order); });
    QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
        if (loops->framesShown() != 1)
            return;
        QTimer::singleShot(0, [&] {
            panel->resetCommit();
            window->ui().stopButton->click();
            panel->resetCommit(); // STOP already pressed: the pass still runs the request
        });
    });
    loops->RunTransfer();
    const std::vector<uint8_t> expected = {link::kOrderMeasurement, link::kOrderMeasurement, link::kOrderResetOutputs};
    EXPECT_EQ(orders, expected);
    EXPECT_EQ(session->TransferState(), 1);
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Data-Transfer Stopped!"));
}

TEST_F(TransferTcp, SendToFileDuringRunWritesAtOnceAndSetsNoFlag)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("during-run.ini"));
    std::vector<uint8_t> orders;
    QObject::connect(sim.get(), &sim::Simulator::requestHandled,
                     [&](quint8 order, quint64) { orders.push_back(order); });
    bool existedRightAfter = false;
    bool flagSet = true;
    stopAfterFrames(4, [this] { loops->stopCommit(); });
    QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
        if (loops->framesShown() != 2)
            return;
        QTimer::singleShot(0, [&] {
            window->ui().fileRadio->click();
            popups.queueFile(2, path);
            panel->sendPressed();
            panel->sendCommit();
            existedRightAfter = QFileInfo::exists(path);
            flagSet = session->transfer.SendPending;
        });
    });
    loops->RunTransfer();
    EXPECT_TRUE(existedRightAfter);
    EXPECT_FALSE(flagSet);
    EXPECT_TRUE(texts.contains(QStringLiteral("Parameter saved to file!")));
    EXPECT_EQ(std::count(orders.begin(), orders.end(), link::kOrderWriteParamsRam), 0);
    EXPECT_EQ(popups.unansweredCount(), 0);
}

TEST_F(TransferTcp, AButtonPressedDuringADirectExchangeIsRefusedNotNested)
{
    std::vector<uint8_t> orders;
    QObject::connect(sim.get(), &sim::Simulator::requestHandled,
                     [&](quint8 order, quint64) { orders.push_back(order); });
    QStringList duringWait;
    QTimer::singleShot(0, [&] {
        panel->teachCommit();
        duringWait << window->ui().statusLine->text();
        loops->RunTransfer();
        duringWait << window->ui().statusLine->text();
    });
    panel->resetCommit(); // idle: performed at once; the timer fires inside its wait
    EXPECT_EQ(orders, std::vector<uint8_t>{link::kOrderResetOutputs});
    ASSERT_EQ(duringWait.size(), 2);
    EXPECT_EQ(duringWait[0], QString::fromLatin1(link::kLineBusyText));
    EXPECT_EQ(duringWait[1], QString::fromLatin1(link::kLineBusyText));
    EXPECT_FALSE(session->transfer.TeachPending) << "no loop would serve it";
    EXPECT_EQ(session->TransferState(), 1);
}

TEST_F(TransferTcp, AfterAFailedLoopRequestsWaitForTheNextRun)
{
    session->TransferState() = -1;
    std::vector<uint8_t> orders;
    QObject::connect(sim.get(), &sim::Simulator::requestHandled,
                     [&](quint8 order, quint64) { orders.push_back(order); });
    panel->resetCommit();
    EXPECT_TRUE(session->transfer.ResetPending);
    EXPECT_TRUE(orders.empty());
    stopAfterFrames(2, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    const std::vector<uint8_t> expected = {link::kOrderMeasurement, link::kOrderResetOutputs, link::kOrderMeasurement};
    EXPECT_EQ(orders, expected);
}

// --- a sensor that stops answering -----------------------------------------------------------

struct FailureCase {
    Transport transport;
    bool video;
    uint8_t droppedOrder;
    const char* loopText; ///< what the loop shows before the end text
    const char* endText;  ///< the end text of the transport
};

/// True when `display` shows its value as stale: grey text and no tolerance colour.
static bool shownStale(QWidget* display)
{
    const QPalette p = display->palette();
    return p.color(QPalette::Text) == QColor(0x80, 0x80, 0x80) && p.color(QPalette::Base) != QColor(0x00, 0x80, 0x00) &&
           p.color(QPalette::Base) != QColor(0xFF, 0x00, 0x00);
}

class TransferFailure : public TransferFixture, public ::testing::WithParamInterface<FailureCase> {
protected:
    void SetUp() override { start(GetParam().transport); }
};

TEST_P(TransferFailure, ConnectionPageInFrontRedTextsAndStateMinusOne)
{
    const FailureCase c = GetParam();
    QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
        if (loops->framesShown() == 3)
            sim->addFault(sim::FaultSpec::forOrder(sim::FaultKind::Drop, c.droppedOrder));
    });
    if (c.video)
        loops->VideoTransfer();
    else
        loops->RunTransfer();

    EXPECT_EQ(loops->framesShown(), 3u);
    EXPECT_EQ(session->TransferState(), -1);
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[texts.size() - 2], QString::fromLatin1(c.loopText));
    EXPECT_EQ(texts.last(), QString::fromLatin1(c.endText));
    EXPECT_EQ(window->ui().statusLine->text(), QString::fromLatin1(c.endText));
    // The last values stay, shown as stale: no in-tolerance green left on.
    auto& ui = window->ui();
    for (QWidget* display : std::initializer_list<QWidget*>{ui.pixelValueDisplay, ui.mmValueDisplay,
                                                            ui.mainValueDisplay, ui.eLeftDisplay, ui.rateDisplay})
        EXPECT_TRUE(shownStale(display)) << display->objectName().toStdString();
    // VIDEO's failed measurement read leaves the page in front and the texts black.
    if (!(c.video && c.droppedOrder == link::kOrderMeasurement)) {
        EXPECT_EQ(window->ui().mainTab->currentIndex(), MainWindow::kConnectionPage);
        const QColor red(0xFF, 0x00, 0x00);
        EXPECT_EQ(window->ui().statusLine->palette().color(QPalette::WindowText), red);
        EXPECT_EQ(window->connectionPage()->ui().connectionLog->palette().color(QPalette::Text), red);
    }
    EXPECT_TRUE(window->ui().runButton->isEnabled());

    // RUN's mouse-down turns the texts black again; the next good frame makes the readouts current.
    sim->clearFaults();
    loops->runPressed();
    EXPECT_EQ(window->ui().statusLine->palette().color(QPalette::WindowText), QColor(Qt::black));
    stopAfterFrames(1, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    EXPECT_EQ(session->TransferState(), 1);
    EXPECT_FALSE(shownStale(ui.pixelValueDisplay));
    const QColor base = ui.pixelValueDisplay->palette().color(QPalette::Base);
    EXPECT_TRUE(base == QColor(0x00, 0x80, 0x00) || base == QColor(0xFF, 0x00, 0x00)) << "a tolerance colour again";
    EXPECT_EQ(ui.mainValueDisplay->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
}

TEST_F(TransferTcp, SimulatorGoneDuringRunEndsWithTheTcpTextsAndStaleReadouts)
{
    QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
        if (loops->framesShown() == 3 && sim)
            sim.reset(); // the sensor's server closes its connection and stops listening
    });
    stopAfterFrames(500, [this] { loops->stopCommit(); }); // a safety net only
    loops->RunTransfer();
    EXPECT_EQ(loops->framesShown(), 3u);
    EXPECT_EQ(session->TransferState(), -1);
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Timeout TCP-Server-error!"));
    for (const QString& t : texts)
        EXPECT_FALSE(t.contains(QStringLiteral("RS232"))) << t.toStdString();
    EXPECT_TRUE(shownStale(window->ui().pixelValueDisplay));
    EXPECT_TRUE(shownStale(window->ui().mmValueDisplay));
}

INSTANTIATE_TEST_SUITE_P(Lines, TransferFailure,
                         ::testing::Values(FailureCase{Transport::Tcp, false, link::kOrderMeasurement,
                                                       "Timeout TCP-Server-error!", "Timeout TCP-Server-error!"},
                                           FailureCase{Transport::Pty, false, link::kOrderMeasurement,
                                                       "Timeout RS232-Line!", "Timeout RS232 Line!"},
                                           FailureCase{Transport::Tcp, true, link::kOrderVideo,
                                                       "Timeout TCP-Server-error!", "Timeout TCP-Server-error!"},
                                           FailureCase{Transport::Tcp, true, link::kOrderMeasurement,
                                                       "Timeout TCP-Server-error!", "Timeout TCP-Server-error!"},
                                           FailureCase{Transport::Pty, true, link::kOrderVideo, "Timeout RS232-Line!",
                                                       "Timeout RS232 Line!"}),
                         [](const ::testing::TestParamInfo<FailureCase>& p) {
                             return std::string(p.param.transport == Transport::Tcp ? "Tcp" : "Pty") +
                                    (p.param.video ? "Video" : "Run") +
                                    (p.param.droppedOrder == link::kOrderMeasurement ? "Measurement" : "Profile");
                         });

// --- VIDEO -----------------------------------------------------------------------------------

TEST_F(TransferTcp, VideoDrawsTheProfileOverTheXTableWithItsThreshold)
{
    sim->model().pinObject(2000, 3000);
    // The sensor's threshold curve as the parameter read leaves it.
    ASSERT_EQ(session->commands.ReadVideo(1), 1);
    session->video.takeSensorCurve();
    const measure::VideoTable sensorCurve = sim->model().thresholdCurve();
    const measure::VideoTable profile = sim->model().videoProfile();
    // The K-VOX-DX-50 (family 402078, video scale 256) and the factory set of the simulator:
    // full scale 256, "Video-Thd-Fix" 40 %, "Video-Thd-Auto" 70 %.
    const uint16_t fullScale = 256;
    measure::VideoTable fixed;
    fixed.fill(102); // 256 x 40 / 100
    measure::VideoTable autoFlat;
    autoFlat.fill(179); // 256 x 70 / 100: the preview the raw toggle draws in AUTO mode

    struct Case {
        int mode; ///< 0 FIXED, 1 AUTO
        bool raw;
        bool mm;
    };
    const Case cases[] = {{0, false, false}, {0, true, false}, {1, false, false},
                          {1, true, false},  {0, false, true}, {1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " raw " << c.raw << " mm " << c.mm);
        setRingValue(window->videoPage()->ui().videoThdModeRing, c.mode);
        window->ui().millimeterSwitch->setChecked(c.mm);
        window->ui().rawToggle->setChecked(false);
        if (c.raw)
            window->ui().rawToggle->setChecked(true); // rebuilds the flat fixed line and the preview

        std::vector<measure::VideoTable> drawnThresholds;
        std::vector<measure::VideoTable> drawnSignals;
        std::vector<const double*> drawnX;
        auto conn = QObject::connect(loops.get(), &TransferLoops::frameShown, [&] {
            const auto& plot = loops->lastVideoPlot();
            drawnSignals.push_back(plot.signal);
            drawnThresholds.push_back(plot.threshold);
            drawnX.push_back(plot.x);
            if (drawnSignals.size() == 2)
                loops->stopCommit();
        });
        loops->VideoTransfer();
        QObject::disconnect(conn);

        ASSERT_EQ(drawnSignals.size(), 2u);
        EXPECT_EQ(window->ui().videoGraph->plotCount(), 2);
        const auto& xTable = c.mm ? session->model.VideoXMm : session->model.VideoXPixel;
        EXPECT_EQ(drawnX.back(), xTable.data());
        const measure::VideoTable& expectedThreshold = c.mode == 0 ? fixed : (c.raw ? autoFlat : sensorCurve);
        EXPECT_EQ(drawnThresholds.back(), expectedThreshold);
        for (int i = 0; i < measure::kVideoPoints; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const uint16_t binaryThreshold = c.mode == 0 ? fixed[k] : sensorCurve[k];
            const uint16_t expected =
                c.raw ? static_cast<uint16_t>(profile[k] > binaryThreshold ? fullScale - 1 : 0) : profile[k];
            ASSERT_EQ(drawnSignals.back()[k], expected) << "sample " << i;
        }
        EXPECT_EQ(texts.last(), QStringLiteral("Data-Transfer Stopped!"));
        EXPECT_EQ(window->ui().videoAxisCaption->text(),
                  c.mm ? QStringLiteral("Linear-image-sensor [mm]") : QStringLiteral("Linear-image-sensor [pixel]"));
    }
}

TEST_F(TransferTcp, VideoSelectsRamAndShowsTheVideoGraph)
{
    window->ui().fileRadio->click();
    ASSERT_EQ(session->MemoryTarget, app::kTargetFile);
    stopAfterFrames(1, [this] {
        EXPECT_TRUE(window->ui().videoGraph->isVisibleTo(window.get()));
        EXPECT_FALSE(window->ui().rollGraph->isVisibleTo(window.get()));
        EXPECT_TRUE(window->ui().rawToggle->isVisibleTo(window.get()));
        EXPECT_FALSE(window->ui().runButton->isEnabled());
        EXPECT_FALSE(window->ui().getButton->isEnabled());
        loops->stopCommit();
    });
    window->ui().videoButton->click();
    EXPECT_EQ(session->MemoryTarget, app::kTargetRam);
    EXPECT_TRUE(window->ui().ramRadio->isChecked());
    EXPECT_FALSE(window->ui().fileRadio->isChecked());
    EXPECT_EQ(loops->framesShown(), 1u);
}
