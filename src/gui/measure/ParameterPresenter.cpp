#include "ParameterPresenter.h"

#include "gui/window/MainWindow.h"
#include "gui/popups/Popups.h"
#include "gui/widgets/Rings.h"
#include "gui/widgets/WidgetValues.h"
#include "app/Session.h"
#include "measure/ParameterChecks.h"
#include "measure/VideoDisplay.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>

namespace kvox::gui {

using namespace kvox::measure;

namespace {

/// Reads a ring into a field; a ring without a selection leaves the field as it is.
void takeRing(const QComboBox* ring, uint16_t& field)
{
    const int v = ringValue(ring);
    if (v >= 0 && v <= 0xFFFF)
        field = static_cast<uint16_t>(v);
}

void putRing(QComboBox* ring, uint16_t value)
{
    const QSignalBlocker block(ring);
    setRingValue(ring, value);
}

template <class Spin, class Value>
void putSpin(Spin* spin, Value value)
{
    const QSignalBlocker block(spin);
    spin->setValue(value);
}

/// Replaces line `line` (0-based) of a text box, adding empty lines when it is shorter.
void replaceTextBoxLine(QPlainTextEdit* box, int line, const QString& text)
{
    QStringList lines = box->toPlainText().split(QLatin1Char('\n'));
    while (lines.size() <= line)
        lines << QString();
    lines[line] = text;
    box->setPlainText(lines.join(QLatin1Char('\n')));
}

} // namespace

ParameterPresenter::ParameterPresenter(app::Session& session, MainWindow& window, Popups& popups, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
{
    // A user's change of the threshold slider (drag, click on the groove, wheel, keys) makes
    // its value the one that SEND takes; a value the program put there does not.
    auto& vp = m_window.videoPage()->ui();
    connect(vp.videoThresholdSlider, &QAbstractSlider::actionTriggered, this,
            [this] { m_thresholdSliderMoved = true; });
    // Another mode shows the other field of the record: the slider is untouched again.
    connect(vp.videoThdModeRing, &QComboBox::activated, this, [this] { m_thresholdSliderMoved = false; });
}

uint16_t ParameterPresenter::thresholdSliderPercent() const
{
    const auto& r = m_session.data.ParameterRecord;
    if (m_thresholdSliderMoved)
        return static_cast<uint16_t>(m_window.videoPage()->ui().videoThresholdSlider->value());
    // The slider cannot show every value the sensor keeps (it stops at 100 %): a value the
    // user did not touch goes back as it was received.
    const int mode = ringValue(m_window.videoPage()->ui().videoThdModeRing);
    return mode == 0 || (mode < 0 && r[kVideoThdMode] == 0) ? r[kVideoThdFix] : r[kVideoThdAuto];
}

void ParameterPresenter::ControlsToParameters()
{
    ParameterRecord& r = m_session.data.ParameterRecord;
    auto& main = m_window.ui();
    auto& ev = m_window.evaluationPage()->ui();
    auto& vp = m_window.videoPage()->ui();

    // Before the mode ring is taken: an untouched slider keeps the field of the mode it shows.
    const uint16_t thresholdPercent = thresholdSliderPercent();
    r[kPower] = static_cast<uint16_t>(vp.powerSlider->value());
    takeRing(ev.polarityRing, r[kPolarity]);
    takeRing(ev.evalModeRing, r[kEvalMode]);
    r[kEvalBegin] = static_cast<uint16_t>(main.edgeLeftSpin->value());
    r[kEvalEnd] = static_cast<uint16_t>(main.edgeRightSpin->value());
    r[kTeachValue] = static_cast<uint16_t>(ev.teachValueSpin->value());
    r[kUpperTolerance] = static_cast<uint16_t>(ev.upperTolSpin->value());
    r[kLowerTolerance] = static_cast<uint16_t>(ev.lowerTolSpin->value());
    takeRing(ev.averageRing, r[kAverage]);
    takeRing(vp.trigModeRing, r[kExtTriggerMode]);
    takeRing(ev.analogOutModeRing, r[kAnalogOutMode]);
    takeRing(vp.ccdModeRing, r[kCcdOperationMode]);
    takeRing(vp.hardwareModeRing, r[kHardwareMode]);
    takeRing(vp.videoThdModeRing, r[kVideoThdMode]);
    takeRing(m_window.recorderPage()->ui().rs232ModeRing, r[kRs232Mode]);
    takeRing(m_window.connectionPage()->ui().baudRateRing, r[kRs232Baudrate]);
    takeRing(vp.filterTypeRing, r[kFilterType]);
    takeRing(ev.analogZoomModeRing, r[kAnalogZoomMode]);
    takeRing(ev.intTriggerModeRing, r[kIntTriggerMode]);
    r[kTriggerPixel] = static_cast<uint16_t>(ev.triggerPixelSpin->value());
    takeRing(ev.outputModeRing, r[kDigitalOutMode]);
    takeRing(vp.measModeRing, r[kMeasureMode]);

    r.umSetpoint = umSetpointFromMm(vp.setpointMmSpin->value());
    m_session.SetpointPixel = SetpointPixel(r.umSetpoint, m_session.UmPerPixel);
    storeThresholdSlider(r, thresholdPercent);
    m_session.video.FixedThresholdLine = FixedThresholdLine(m_session.model.VideoFullScale, r[kVideoThdFix]);
}

void ParameterPresenter::ShowParameters()
{
    auto& s = m_session;
    ParameterRecord& r = s.data.ParameterRecord;
    const auto& info = s.data.HardwareInfo;
    r = ParameterChecks(r, info.PixelCount);
    const ParameterView v = measure::ShowParameters(r, info, s.model, s.data.CalibrationRecord, s.UmPerPixel);

    auto& main = m_window.ui();
    auto& ev = m_window.evaluationPage()->ui();
    auto& vp = m_window.videoPage()->ui();
    auto& cal = s.data.CalibrationRecord;

    // Every field that has a control.
    putSpin(vp.powerSlider, r[kPower]);
    putRing(ev.polarityRing, r[kPolarity]);
    putRing(ev.evalModeRing, r[kEvalMode]);
    putSpin(main.edgeLeftSpin, r[kEvalBegin]);
    putSpin(main.edgeRightSpin, r[kEvalEnd]);
    putSpin(ev.teachValueSpin, r[kTeachValue]);
    putSpin(ev.upperTolSpin, r[kUpperTolerance]);
    putSpin(ev.lowerTolSpin, r[kLowerTolerance]);
    putRing(ev.averageRing, r[kAverage]);
    putRing(vp.trigModeRing, r[kExtTriggerMode]);
    putRing(ev.analogOutModeRing, r[kAnalogOutMode]);
    putRing(vp.ccdModeRing, r[kCcdOperationMode]);
    putRing(vp.hardwareModeRing, r[kHardwareMode]);
    putRing(vp.videoThdModeRing, r[kVideoThdMode]);
    putRing(m_window.recorderPage()->ui().rs232ModeRing, r[kRs232Mode]);
    putRing(m_window.connectionPage()->ui().baudRateRing, r[kRs232Baudrate]);
    putRing(vp.filterTypeRing, r[kFilterType]);
    putRing(ev.analogZoomModeRing, r[kAnalogZoomMode]);
    putRing(ev.intTriggerModeRing, r[kIntTriggerMode]);
    putSpin(ev.triggerPixelSpin, r[kTriggerPixel]);
    putRing(ev.outputModeRing, r[kDigitalOutMode]);
    putRing(vp.measModeRing, r[kMeasureMode]);
    putSpin(vp.setpointMmSpin, v.setpointMm);

    // Calibration pages (set D).
    auto& steps = m_window.calibStepsPage()->ui();
    auto& xf = m_window.xflashPage()->ui();
    steps.slopeSpin->setSlope(v.slopeUmPerPixel);
    putSpin(steps.offsetSpin, cal.UmOffset);
    putSpin(xf.serialNumberSpin, cal.SerNo);
    m_window.xflashPage()->showHardwareType(cal.HwType);
    putSpin(xf.xfSizeSpin, cal.XfSize);
    putSpin(xf.xfDivisorSpin, cal.XfDivisor);
    xf.xfSlopeSpin->setSlope(v.slopeUmPerPixel);
    putSpin(xf.xfOffsetSpin, cal.UmOffset);

    s.SetpointPixel = v.setpointPixel;

    // Threshold.
    putSpin(vp.videoThresholdSlider, v.thresholdSlider);
    m_thresholdSliderMoved = false;
    vp.videoThresholdValueLabel->setNum(vp.videoThresholdSlider->value()); // as the slider shows it
    vp.refreshThresholdButton->setEnabled(v.refreshThresholdEnabled);
    s.video.FixedThresholdLine = FixedThresholdLine(s.model.VideoFullScale, r[kVideoThdFix]);
    redrawVideoGraph();

    // Internal trigger display.
    putRing(ev.outputModeRing, v.digitalOutputRing.value);
    ev.outputModeRing->setEnabled(v.digitalOutputRing.enabled);
    ev.triggerPixelSpin->setEnabled(v.triggerPixelNumericEnabled);
    main.triggerPixelLabel->setText(QString::fromLatin1(v.triggerPixelLabel.data(),
                                                        static_cast<qsizetype>(v.triggerPixelLabel.size())));
    main.triggerPixelDisplay->setVisible(v.triggerPixelDisplayVisible);
    main.triggerPixelLabel->setVisible(v.triggerPixelDisplayVisible);
    main.triggerLamp->setVisible(v.triggerLampVisible);
    main.dirtLamp->setVisible(v.dirtParticleLampsVisible);
    main.particleLamp->setVisible(v.dirtParticleLampsVisible);
    if (v.triggerFrameVisible)
        main.triggerFrame->setVisible(*v.triggerFrameVisible);

    ev.upperTolSpin->setEnabled(v.toleranceNumericsEnabled);
    ev.lowerTolSpin->setEnabled(v.toleranceNumericsEnabled);
    m_window.recorderPage()->ui().intervalSpin->setEnabled(v.recorderIntervalEnabled);

    if (v.resolutionLine)
        replaceTextBoxLine(m_window.calibrationPage()->ui().modelTextBox, 3,
                           QString::fromUtf8(v.resolutionLine->data(), static_cast<qsizetype>(v.resolutionLine->size())));

    main.evalModeText->setText(v.evaluationModeIndex < ev.evalModeRing->count()
                                   ? ev.evalModeRing->itemText(v.evaluationModeIndex)
                                   : QString());
    main.measModeText->setText(QStringLiteral(" / ")
                               + (v.measurementModeIndex < vp.measModeRing->count()
                                      ? vp.measModeRing->itemText(v.measurementModeIndex)
                                      : QString()));

    // Line-position graph and the millimetre readouts.
    putSpin(main.upperTolMmDisplay, v.upperToleranceMm);
    putSpin(main.lowerTolMmDisplay, v.lowerToleranceMm);
    putSpin(ev.upperTolMmReadout, v.upperToleranceMm);
    putSpin(ev.lowerTolMmReadout, v.lowerToleranceMm);
    putSpin(ev.setpointMmReadout, v.teachValueMm);
    PlotWidget* line = main.linePositionGraph;
    line->setAxisManual(PlotWidget::Axis::X, v.lineXAxis.min, v.lineXAxis.max);
    line->setGraphCursor(2, v.cursor2.x, v.cursor2.y);
    line->setGraphCursor(3, v.cursor3.x, v.cursor3.y);
    line->deleteAllPlots();
    line->plotRectangle(v.emptyLine.x1, v.emptyLine.y1, v.emptyLine.x2, v.emptyLine.y2, rgb(v.emptyLine.frameColour),
                        rgb(v.emptyLine.fillColour));
}

void ParameterPresenter::redrawVideoGraph()
{
    auto& s = m_session;
    const uint16_t mode = s.data.ParameterRecord[kVideoThdMode];
    const ThresholdTable which = thresholdTableFor(VideoOccasion::ShowParameters, mode, false);
    const hardware::VideoXTable& x = videoXTable(s.model, s.MillimetreMode == 1);
    PlotWidget* g = m_window.ui().videoGraph;
    g->deleteAllPlots();
    g->plotXY(x.data(), s.video.VideoSignal.data(), kVideoPoints, rgb(kColourRed));
    g->plotXY(x.data(), s.video.table(which).data(), kVideoPoints, rgb(kColourDarkGreen));
}

void ParameterPresenter::showCalibrationSetA()
{
    const auto& cal = m_session.data.CalibrationRecord;
    auto& xf = m_window.xflashPage()->ui();
    putSpin(xf.serialNumberSpin, cal.SerNo);
    m_window.xflashPage()->showHardwareType(cal.HwType);
    putSpin(xf.hwVariantSpin, cal.HwSubtype);
    putSpin(xf.xfOffsetSpin, cal.UmOffset);
    xf.xfSlopeSpin->setSlope(cal.umPerPixel());
    putSpin(xf.xfRangeSpin, cal.UmRange);
    putSpin(xf.xfDivisorSpin, cal.XfDivisor);
    putSpin(xf.xfSizeSpin, cal.XfSize);
}

void ParameterPresenter::GetParameterFrame(int32_t target)
{
    auto& s = m_session;
    auto& st = s.link.state().StatusText;
    if (target == app::kTargetFile) {
        st.set(QStringLiteral("Parameter-frame received from file!"));
    } else if (s.link.busy()) {
        st.set(QString::fromLatin1(link::kLineBusyText));
        s.link.showStatus();
        return;
    } else {
        if (s.commands.readParameterFrame(target == app::kTargetEeprom) != 1) {
            st.set(link::shortTimeoutText(s.link.state().CommType));
            s.link.showStatus();
            return;
        }
        st.set(QStringLiteral("Parameter-frame received! - Line Ok!"));
        if (s.data.ParameterRecord[kVideoThdMode] == 1 && s.data.TransferState == 1 && !s.transfer.TeachPending) {
            m_window.ui().videoGraph->setVisible(true);
            m_window.ui().rollGraph->setVisible(false);
            if (s.commands.ReadVideo(1) == 1)
                s.video.takeSensorCurve();
        }
    }
    ShowParameters();
    s.link.showStatus();
}

void ParameterPresenter::SendParameterFrame(int32_t target)
{
    auto& s = m_session;
    auto& st = s.link.state().StatusText;
    if (s.link.busy()) {
        st.set(QString::fromLatin1(link::kLineBusyText));
    } else if (s.commands.writeParameterFrame(target == app::kTargetEeprom) == 1) {
        st.set(QStringLiteral("Transmission successful - Line Ok!"));
    } else {
        st.set(QStringLiteral("Transmission error [SEND]!"));
    }
    s.link.showStatus();
}

} // namespace kvox::gui
