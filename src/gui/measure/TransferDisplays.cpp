// The displays the loops drive: the measurement readouts, lamps and line-position graph of
// a frame (the core's measurement view put into the widgets, only what changed), the video
// profile and the roll graph. The loops themselves and their deferred requests are in
// TransferLoops.cpp.

#include "TransferLoops.h"

#include "app/Session.h"
#include "gui/measure/RecordingRollView.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/widgets/Rings.h"
#include "gui/widgets/WidgetValues.h"
#include "gui/window/MainWindow.h"
#include "measure/MeasurementView.h"
#include "measure/RollGraph.h"

#include <QSignalBlocker>

#include <algorithm>

namespace kvox::gui {

namespace {

using measure::kColourDarkGreen;
using measure::kColourRed;

constexpr int kVideoPoints = measure::kVideoPoints;

} // namespace

int16_t TransferLoops::pixelCount() const
{
    return m_session.data.HardwareInfo.PixelCount;
}

uint16_t TransferLoops::thresholdMode() const
{
    const int v = ringValue(m_window.videoPage()->ui().videoThdModeRing);
    return static_cast<uint16_t>(v < 0 ? 0 : v);
}

const double* TransferLoops::videoX() const
{
    return measure::videoXTable(m_session.model, m_session.MillimetreMode == 1).data();
}

void TransferLoops::PlotVideo(const measure::VideoTable& signal, const measure::VideoTable& threshold, const double* x,
                              int n)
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

void TransferLoops::redrawVideo(measure::VideoOccasion occasion)
{
    const bool raw = m_window.ui().rawToggle->isChecked();
    const auto& video = m_session.video;
    PlotVideo(video.VideoSignal, video.table(measure::thresholdTableFor(occasion, thresholdMode(), raw)), videoX(),
              kVideoPoints);
}

void TransferLoops::showMeasurement()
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

void TransferLoops::updateRollGraph()
{
    rollFrame();
    presentRollGraph();
}

void TransferLoops::presentRollGraph()
{
    auto& ui = m_window.ui();
    const measure::RollGraphView& v = m_rollView;

    const int decimals = ui.upperTolMmDisplay->decimals();
    setSpin(ui.upperTolMmDisplay, v.upperToleranceMm, decimals);
    setSpin(ui.lowerTolMmDisplay, v.lowerToleranceMm, decimals);

    if (m_recording->active()) {
        // The graph shows a recorded file (the mm/pixel switch set its axis): only that again.
        m_recording->redraw();
        return;
    }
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

void TransferLoops::leaveRecording()
{
    if (!m_recording->leave())
        return;
    // The recording set the graph's caption and decimals: the live ones are applied afresh.
    m_shown.rollDecimals = -1;
    m_shown.rollCaption = nullptr;
    const auto& data = m_session.data;
    m_rollView = measure::rollGraphView(data.MeasurementValues, data.ParameterRecord, m_session.model,
                                        data.CalibrationRecord, rollInputs());
    presentRollGraph();
}

} // namespace kvox::gui
