#include "ModelView.h"

#include "gui/window/MainWindow.h"
#include "gui/widgets/Rings.h"
#include "hardware/ModelCatalogue.h"

#include <QSignalBlocker>
#include <cmath>

namespace kvox::gui {

namespace {

QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

/// Clears a ring and inserts the items in list order; the previous value stays selected
/// when the new list has it.
void fillRing(QComboBox* ring, const std::vector<hardware::RingItem>& items)
{
    const QSignalBlocker block(ring);
    const int previous = ringValue(ring);
    ring->clear();
    for (const auto& item : items)
        ring->addItem(qs(item.label), item.value);
    if (!setRingValue(ring, previous) && ring->count() > 0)
        ring->setCurrentIndex(0);
}

} // namespace

void applyGraphScaling(MainWindow& window, const hardware::GraphScaling& sc)
{
    auto& m = window.ui();
    m.videoGraph->setAxisManual(PlotWidget::Axis::X, sc.videoXMin, sc.videoXMax);
    m.videoGraph->setAxisDecimals(PlotWidget::Axis::X, sc.videoXLabelDecimals);
    m.rollGraph->setAxisManual(PlotWidget::Axis::Y, sc.rollYMin, sc.rollYMax);
    m.videoAxisCaption->setText(qs(sc.videoAxisCaption));
    for (QDoubleSpinBox* d : {m.mainValueDisplay, m.aux1Display, m.aux2Display})
        d->setDecimals(sc.measurementDisplayDecimals);
}

void applyModelFit(MainWindow& window, const hardware::ModelFit& fit)
{
    auto& m = window.ui();
    auto& ev = window.evaluationPage()->ui();
    auto& vp = window.videoPage()->ui();

    if (fit.modelText) {
        QStringList lines;
        for (const auto& l : *fit.modelText)
            lines << QString::fromStdString(l);
        window.calibrationPage()->ui().modelTextBox->setPlainText(lines.join(QLatin1Char('\n')));
    }

    fillRing(vp.ccdModeRing, fit.ccdModeItems);
    fillRing(vp.trigModeRing, fit.extTriggerItems);
    if (fit.thresholdTarget) {
        const QSignalBlocker block(vp.thresholdTargetSwitch);
        vp.thresholdTargetSwitch->setValue(fit.thresholdTarget->value);
        vp.thresholdTargetSwitch->setEnabled(fit.thresholdTarget->enabled);
    }
    if (fit.hwModeRingEnabled)
        vp.hardwareModeRing->setEnabled(*fit.hwModeRingEnabled);

    if (fit.averageItems)
        fillRing(ev.averageRing, *fit.averageItems);
    fillRing(ev.intTriggerModeRing, fit.internalTriggerItems);
    fillRing(ev.outputModeRing, fit.digitalOutputItems);
    if (fit.evalReadoutDecimals)
        for (QDoubleSpinBox* d : {ev.upperTolMmReadout, ev.lowerTolMmReadout, ev.setpointMmReadout})
            d->setDecimals(*fit.evalReadoutDecimals);

    if (fit.triggerControls) {
        const auto& t = *fit.triggerControls;
        ev.intTriggerModeRing->setEnabled(t.internalTriggerRing);
        ev.triggerPixelSpin->setEnabled(t.triggerPixelNumeric);
        ev.outputModeRing->setEnabled(t.digitalOutputRing);
        m.triggerPixelDisplay->setEnabled(t.triggerPixelDisplay);
        m.triggerLamp->setEnabled(t.triggerLamp);
        m.triggerFrame->setEnabled(t.triggerFrame);
    }

    m.in1Lamp->setEnabled(fit.in1LampEnabled);
    if (fit.valueDisplayDecimals)
        m.mmValueDisplay->setDecimals(*fit.valueDisplayDecimals);
    if (fit.toleranceDisplayDecimals)
        for (QDoubleSpinBox* d : {m.upperTolMmDisplay, m.lowerTolMmDisplay})
            d->setDecimals(*fit.toleranceDisplayDecimals);

    // The video graph's x axis follows the pixel count; the switch's scaling then decides.
    m.videoGraph->setAxisManual(PlotWidget::Axis::X, 1.0, fit.PixelCount);
    applyGraphScaling(window, fit.scaling);

    if (fit.calibStepsEnabled)
        window.calibStepsPage()->setEnabled(*fit.calibStepsEnabled);

    auto& xf = window.xflashPage()->ui();
    {
        const QSignalBlocker block(xf.serialNumberSpin);
        xf.serialNumberSpin->setValue(static_cast<uint16_t>(fit.xflashSerialNumber));
    }
    window.xflashPage()->showHardwareType(fit.xflashHardwareType);
}

} // namespace kvox::gui
