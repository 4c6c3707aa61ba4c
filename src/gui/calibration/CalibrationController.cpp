/*
 * Connects the calibration pages to the session: the two-point step page, the XFLASH read and
 * write buttons with the service-mode switch, and the hardware presets. Calibration orders (start,
 * save, stop) go straight over the link when no loop runs and TransferState is 1. Otherwise they
 * become pending flags on session.transfer, which the running loop sends after its next frame; the
 * loop reaches SendCalibrationOrder through the callback set in the constructor and cleared in the
 * destructor. Accepts store points in session.calib. CALC fits a line, and WRITE-XF copies it into
 * the calibration record and asks for a save.
 */
#include "CalibrationController.h"

#include "app/Session.h"
#include "calibration/TwoPointCalibration.h"
#include "calibration/XflashService.h"
#include "gui/measure/LoopService.h"
#include "gui/popups/Popups.h"
#include "gui/widgets/Rings.h"
#include "gui/window/MainWindow.h"
#include "gui/window/PanelHelp.h"
#include "hardware/ModelCatalogue.h"
#include "link/CalibrationOrders.h"

#include <QMouseEvent>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <array>

namespace kvox::gui {

namespace {

using calibration::CalibrationRecord;

// Compared with HardwareInfo.ModelCode. For this model, WRITE-XF and DISCARD leave the step
// checkboxes as they are.
constexpr int32_t kModelWithoutSteps = 802014;
// Pause after a start order sent directly, before the transfer loop is started.
constexpr int kStartDelayMs = 200;
// Interval at which a checked step retries while the previous loop is still ending.
constexpr int kRetryMs = 25;

// Pairs a step-page control with the help text its right click shows.
struct HelpEntry {
    QWidget* control;
    const char* text;
};

// Help texts for the step page. showHelpFor matches them to their controls.
const char* const kHelpStep1 =
    "DIAMETER-1 CHECK\nStart calibration with object1:\nPlace object1 in light-meas. section "
    "\nEnter diameter and push Accept.\n";
const char* const kHelpStep2 =
    "DIAMETER-2 CHECK\nStart calibration with object2:\nPlace object2 in light-meas. section "
    "\nEnter diameter and push Accept.\n";
const char* const kHelpDiameter1 =
    "DIAMETER-1 [µm]\nNumerical input field to set diameter of the 1st calibration-object in micron [µm]";
const char* const kHelpDiameter2 =
    "DIAMETER-2 [µm]\nNumerical input field to set the diameter of the 2nd calibration objedt in micron [µm].";
const char* const kHelpAccept1 = "ACCEPT-1\nAccept pixel value of object 1";
const char* const kHelpAccept2 = "ACCEPT-2\nAccept pixel value of object 2";
const char* const kHelpCalc = "CALC\nCalculate two-point calibration values:\nSLOPE [µm/pixel] and Offset[µm]. \nPush "
                              "WRITE-XF button to strore at sensor.";
const char* const kHelpSlope =
    "SLOPE [µm/pixel]\nNumerical input field to set the slope-value [pixel/µm] at the sensor. This SLOPE value is used "
    "in the calculation formula:\n[micrometer-value] = [SLOPE]*pixel + offset[µm]";
const char* const kHelpOffset =
    "OFFSET [µm]\nNumerical input field to set an offset value in microns [µm] at the sensor. This OFFSET is added in "
    "the calculation formula: \n[micrometer-value] = [slope]*pixel + OFFSET[µm]";
const char* const kHelpWriteXf = "WRITE-XF\nWrite two-point calibration values:\nSLOPE [µm/pixel] and Offset[µm]. "
                                 "\nto non-volatile EEPROM-memory at sensor.";
const char* const kHelpDiscard = "DISCARD:\nExit calibration procedure without saving the values:";

// Blocks the spin box's signals while its value is set, so a value set by the program reaches no
// slot as if the user had entered it.
template <typename Spin, typename Value> void putSpin(Spin* spin, Value value)
{
    const QSignalBlocker block(spin);
    spin->setValue(value);
}

// Sets the check state with the button's signals blocked, so the change reaches no slot as a user
// toggle.
void putCheck(QAbstractButton* check, bool on)
{
    const QSignalBlocker block(check);
    check->setChecked(on);
}

} // namespace

CalibrationController::CalibrationController(app::Session& session, MainWindow& window, Popups& popups,
                                             LoopService& loops, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
    , m_loops(loops)
{
    auto& st = m_window.calibStepsPage()->ui();
    auto& cp = m_window.calibrationPage()->ui();
    auto& xf = m_window.xflashPage()->ui();
    auto& m = m_window.ui();

    // pressed fires at mouse-down and clicked at release, so each *Pressed slot runs before its
    // *Commit slot for the same press.
    connect(st.step1Check, &QCheckBox::clicked, this, [this] { stepToggled(1); });
    connect(st.step2Check, &QCheckBox::clicked, this, [this] { stepToggled(2); });
    connect(st.accept1Button, &QPushButton::pressed, this, [this] { acceptPressed(1); });
    connect(st.accept1Button, &QPushButton::clicked, this, [this] { acceptCommit(1); });
    connect(st.accept2Button, &QPushButton::pressed, this, [this] { acceptPressed(2); });
    connect(st.accept2Button, &QPushButton::clicked, this, [this] { acceptCommit(2); });
    connect(st.calcButton, &QPushButton::clicked, this, &CalibrationController::calcCommit);
    connect(st.writeXfButton, &QPushButton::pressed, this, &CalibrationController::writeXfPressed);
    connect(st.writeXfButton, &QPushButton::clicked, this, &CalibrationController::writeXfCommit);
    connect(st.discardButton, &QPushButton::pressed, this, &CalibrationController::discardPressed);
    connect(st.discardButton, &QPushButton::clicked, this, &CalibrationController::discardCommit);

    connect(cp.headerRadio, &QRadioButton::clicked, this, &CalibrationController::optionToggled);
    connect(cp.lookupRadio, &QRadioButton::clicked, this, &CalibrationController::optionToggled);
    connect(cp.writeXflashButton, &QPushButton::clicked, this, &CalibrationController::writeXflashCommit);
    connect(cp.readXflashButton, &QPushButton::clicked, this, &CalibrationController::readXflashCommit);
    connect(xf.calibFileButton, &QToolButton::clicked, this, &CalibrationController::calibFileCommit);
    connect(xf.hwTypeRing, qOverload<int>(&QComboBox::activated), this, &CalibrationController::hardwareTypeCommit);

    // The filter catches the right double-click that switches service mode, and watches SEND and
    // GET for being re-enabled.
    cp.calibrationText->installEventFilter(this);
    // Its first right press opens the help; the help hands the second one back.
    PanelHelp::takesRightDoubleClick(cp.calibrationText);
    cp.calibrationText->setToolTip(cp.calibrationText->toolTip() +
                                   QStringLiteral(" (right double-click: XFLASH service mode on/off)"));
    m.sendButton->installEventFilter(this);
    m.getButton->installEventFilter(this);

    // A right click on any of these eleven controls opens its help through showHelpFor instead of
    // a context menu.
    for (QWidget* w : {static_cast<QWidget*>(st.step1Check), static_cast<QWidget*>(st.step2Check),
                       static_cast<QWidget*>(st.diameter1Spin), static_cast<QWidget*>(st.diameter2Spin),
                       static_cast<QWidget*>(st.accept1Button), static_cast<QWidget*>(st.accept2Button),
                       static_cast<QWidget*>(st.calcButton), static_cast<QWidget*>(st.slopeSpin),
                       static_cast<QWidget*>(st.offsetSpin), static_cast<QWidget*>(st.writeXfButton),
                       static_cast<QWidget*>(st.discardButton)}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w] { showHelpFor(w); });
    }

    // The loop calls back here with the mode of a pending order. The destructor clears the
    // callback so the loop cannot call a destroyed controller.
    m_loops.setCalibrationOrder([this](int mode) { SendCalibrationOrder(static_cast<uint16_t>(mode)); });
    // Each measurement the loop takes refreshes the pixel display of the checked step.
    connect(&m_loops, &LoopService::measurementTaken, this, &CalibrationController::showLivePixel);
}

CalibrationController::~CalibrationController()
{
    m_loops.setCalibrationOrder({});
}

void CalibrationController::showStatus(const QString& text)
{
    // The text goes into the link state first, because showStatus on the link displays whatever
    // that state holds.
    m_session.link.state().StatusText.set(text);
    m_session.link.showStatus();
}

bool CalibrationController::lineFree()
{
    // When the link is busy, this shows the busy text and returns false, so callers only have to
    // return.
    if (!m_session.link.busy())
        return true;
    showStatus(QString::fromLatin1(link::kLineBusyText));
    return false;
}

bool CalibrationController::model802014() const
{
    return m_session.data.HardwareInfo.ModelCode == kModelWithoutSteps;
}

// --- the calibration order ---------------------------------------------------------------

int CalibrationController::SendCalibrationOrder(uint16_t mode)
{
    // The result of the link comes back unchanged. For a save, a result of 1 is shown as stored,
    // anything else as a failed save.
    const int r = link::SendCalibrationOrder(m_session.link, mode, m_session.data.CalibrationRecord);
    if (mode == calibration::kCalibSave)
        showSaveState(r == 1);
    return r;
}

void CalibrationController::showSaveState(bool stored)
{
    QLabel* label = m_window.calibStepsPage()->ui().saveStateLabel;
    const auto& rec = m_session.data.CalibrationRecord;
    QPalette p = label->palette();
    if (stored) {
        label->setText(QStringLiteral("Stored in the sensor: SLOPE %1 µm/pixel, OFFSET %2 µm")
                           .arg(QString::number(rec.umPerPixel(), 'g', 10))
                           .arg(rec.UmOffset));
        p.setColor(QPalette::WindowText, QColor(0x00, 0x80, 0x00));
    } else {
        label->setText(QStringLiteral("SAVE FAILED: the sensor did not confirm SLOPE %1 µm/pixel, OFFSET %2 µm!")
                           .arg(QString::number(rec.umPerPixel(), 'g', 10))
                           .arg(rec.UmOffset));
        p.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0x00));
    }
    label->setPalette(p);
}

bool CalibrationController::orderNowOrDeferred(Order order)
{
    auto& t = m_session.transfer;
    // False only here and for a busy line. True means sent, or flagged for the loop without being
    // sent yet.
    if (m_loops.refusedWhileRecording())
        return false;
    // While a loop runs, or TransferState is anything but 1, the order is left as a flag for the
    // loop to send after its next frame.
    if (m_loops.loopActive() || m_session.TransferState() != 1) {
        switch (order) {
        case Order::Start:
            t.CalibStartPending = true;
            break;
        case Order::Save:
            t.CalibSavePending = true;
            break;
        case Order::Stop:
            t.CalibStopPending = true;
            break;
        }
        return true;
    }
    if (!lineFree())
        return false;
    switch (order) {
    case Order::Start:
        SendCalibrationOrder(calibration::kCalibStart);
        break;
    case Order::Save:
        SendCalibrationOrder(calibration::kCalibSave);
        break;
    case Order::Stop:
        SendCalibrationOrder(calibration::kCalibStop);
        break;
    }
    return true;
}

// --- steps ---------------------------------------------------------------------------------

void CalibrationController::stepToggled(int step)
{
    auto& st = m_window.calibStepsPage()->ui();
    QCheckBox* own = step == 1 ? st.step1Check : st.step2Check;
    QCheckBox* other = step == 1 ? st.step2Check : st.step1Check;
    QPushButton* ownAccept = step == 1 ? st.accept1Button : st.accept2Button;
    QPushButton* otherAccept = step == 1 ? st.accept2Button : st.accept1Button;

    // Unchecking ends the step. The unsent start is dropped before the stop, so the loop cannot
    // send a start after it. TransferState is set to 1, so with no loop active the stop goes out
    // at once instead of waiting.
    if (!own->isChecked()) {
        st.accept1Button->setEnabled(false);
        st.accept2Button->setEnabled(false);
        m_session.transfer.CalibStartPending = false; // a start handed to the loop and not yet sent
        m_session.TransferState() = 1;
        orderNowOrDeferred(Order::Stop);
        return;
    }

    if (m_loops.refusedWhileRecording()) {
        // A recording's loop serves no start order: the step does not begin.
        putCheck(own, false);
        return;
    }
    // Only one step runs at a time: checking one clears the other and its accept button.
    putCheck(other, false);
    ownAccept->setEnabled(true);
    otherAccept->setEnabled(false);
    if (m_loops.loopActive()) {
        if (m_session.TransferState() == 0) {
            // The running loop sends the start order after its next frame and keeps running.
            m_session.transfer.CalibStartPending = true;
            return;
        }
        // The loop is ending (a stop was asked for): start afresh once it has ended.
        QTimer::singleShot(kRetryMs, this, [this, step] {
            QCheckBox* c =
                step == 1 ? m_window.calibStepsPage()->ui().step1Check : m_window.calibStepsPage()->ui().step2Check;
            if (c->isChecked())
                stepToggled(step);
        });
        return;
    }
    // A busy line undoes the check, so the step does not appear started without a start order.
    if (!lineFree()) {
        putCheck(own, false);
        ownAccept->setEnabled(false);
        return;
    }
    // The start goes out directly, the GUI thread waits 200 ms, and the loop starts only if
    // TransferState is still 1 after the send.
    SendCalibrationOrder(calibration::kCalibStart);
    QThread::msleep(kStartDelayMs);
    if (m_session.TransferState() == 1)
        m_loops.RunTransfer();
}

void CalibrationController::showLivePixel()
{
    // Every frame, not only the frames the loop presents: what the display shows during a
    // step is always the value an accept takes.
    auto& st = m_window.calibStepsPage()->ui();
    // MValue of the latest measurement is used as the pixel value. Only the displays of checked
    // steps change.
    const uint16_t pixel = m_session.data.MeasurementValues.MValue;
    if (st.step1Check->isChecked())
        putSpin(st.pixel1Display, pixel);
    if (st.step2Check->isChecked())
        putSpin(st.pixel2Display, pixel);
}

void CalibrationController::acceptPressed(int)
{
    // Runs at mouse-down, before acceptCommit runs on release. The stop that acceptCommit asks for
    // goes out directly only when TransferState is 1 and no loop is active.
    m_session.TransferState() = 1;
}

void CalibrationController::acceptCommit(int step)
{
    auto& st = m_window.calibStepsPage()->ui();
    const QSpinBox* diameter = step == 1 ? st.diameter1Spin : st.diameter2Spin;
    const uint16_t pixel = m_session.data.MeasurementValues.MValue;
    // The pixel display shows the value taken, also when no frame of this step was shown.
    putSpin(step == 1 ? st.pixel1Display : st.pixel2Display, pixel);
    // Stores the pixel and diameter pair for this step in session.calib, where DoFit reads it.
    calibration::acceptPoint(m_session.calib, step, pixel, static_cast<uint32_t>(diameter->value()));
    // An unsent start is dropped before the stop, as when a step is unchecked.
    m_session.transfer.CalibStartPending = false;
    orderNowOrDeferred(Order::Stop);
    // CALC is enabled after either accept; DoFit decides whether the points it has are enough for
    // a line.
    st.calcButton->setEnabled(true);
    (step == 1 ? st.accept1Button : st.accept2Button)->setEnabled(false);
    putCheck(step == 1 ? st.step1Check : st.step2Check, false);
}

void CalibrationController::calcCommit()
{
    auto& st = m_window.calibStepsPage()->ui();
    const calibration::LineFit fit = calibration::DoFit(m_session.calib);
    if (!fit.ok) {
        // No line: the inputs keep their values, CALC stays available after a new accept.
        showStatus(calibration::fitRefusedText(fit));
        return;
    }
    // The slope input takes session.calib.FitSlope; the offset comes from the fit result.
    st.slopeSpin->setSlope(m_session.calib.FitSlope);
    putSpin(st.offsetSpin, fit.offset);
    // WRITE-XF becomes available only after a successful CALC, and CALC stays off until the next
    // accept.
    st.writeXfButton->setEnabled(true);
    st.calcButton->setEnabled(false);
}

void CalibrationController::writeXfPressed()
{
    showStatus(QStringLiteral("STORE new calibration values ..."));
}

void CalibrationController::writeXfCommit()
{
    auto& st = m_window.calibStepsPage()->ui();
    auto& xf = m_window.xflashPage()->ui();
    auto& rec = m_session.data.CalibrationRecord;
    // The slope is stored as an integer scaled by 16384. Setting the inputs back from the record
    // shows the values as actually stored, after that rounding.
    rec.UmOffset = st.offsetSpin->value();
    rec.UmSlopeX16384 = st.slopeSpin->slopeX16384();
    putSpin(st.offsetSpin, rec.UmOffset);
    putSpin(xf.xfOffsetSpin, rec.UmOffset);
    st.slopeSpin->setSlope(rec.umPerPixel());
    xf.xfSlopeSpin->setSlope(rec.umPerPixel());

    // Once cleared, the label shows one of three things: a refusal shows a failed save; a deferred
    // save shows the hand-over text; a save sent directly has already filled the label through
    // SendCalibrationOrder and showSaveState.
    st.saveStateLabel->clear();
    if (!orderNowOrDeferred(Order::Save))
        showSaveState(false);
    else if (m_session.transfer.CalibSavePending)
        st.saveStateLabel->setText(QStringLiteral("Handed to the running transfer: saved after its next frame ..."));
    if (!model802014())
        reenableSteps();
}

// Drops any unsent start, then leaves both steps enabled and unchecked for a new calibration.
void CalibrationController::reenableSteps()
{
    auto& st = m_window.calibStepsPage()->ui();
    m_session.transfer.CalibStartPending = false;
    for (QCheckBox* c : {st.step1Check, st.step2Check}) {
        c->setEnabled(true);
        putCheck(c, false);
    }
}

void CalibrationController::discardPressed()
{
    showStatus(QStringLiteral("STOP calibration..."));
}

void CalibrationController::discardCommit()
{
    auto& st = m_window.calibStepsPage()->ui();
    // The unsent start is dropped before the stop, as in stepToggled, so the loop does not restart
    // the calibration.
    m_session.transfer.CalibStartPending = false;
    orderNowOrDeferred(Order::Stop);
    if (model802014())
        return;
    st.accept1Button->setEnabled(false);
    st.accept2Button->setEnabled(false);
    st.calcButton->setEnabled(false);
    reenableSteps();
}

bool CalibrationController::showHelpFor(QWidget* control)
{
    auto& st = m_window.calibStepsPage()->ui();
    // Built on each call from the current ui pointers. A control not in the table gives false and
    // no help.
    const std::array<HelpEntry, 11> help = {{
        {st.step1Check, kHelpStep1},
        {st.step2Check, kHelpStep2},
        {st.diameter1Spin, kHelpDiameter1},
        {st.diameter2Spin, kHelpDiameter2},
        {st.accept1Button, kHelpAccept1},
        {st.accept2Button, kHelpAccept2},
        {st.calcButton, kHelpCalc},
        {st.slopeSpin, kHelpSlope},
        {st.offsetSpin, kHelpOffset},
        {st.writeXfButton, kHelpWriteXf},
        {st.discardButton, kHelpDiscard},
    }};
    for (const HelpEntry& h : help) {
        if (h.control != control)
            continue;
        const QString text = QString::fromUtf8(h.text);
        if (control == st.writeXfButton) {
            // WRITE-XF's popup stands level with the button's top, without the usual 25 pixels.
            const QRect tab = m_window.boundsInWindow(m_window.calibrationPage()->ui().calibTab);
            // x is 5 pixels right of the calibration tab's right edge, y is the top of the button.
            m_window.showHelpAt(text, QPoint(tab.right() + 1 + 5, m_window.boundsInWindow(control).top()));
        } else {
            m_window.showHelp(text, control);
        }
        return true;
    }
    return false;
}

// --- XFLASH service page ---------------------------------------------------------------------

bool CalibrationController::eventFilter(QObject* watched, QEvent* event)
{
    auto& m = m_window.ui();
    // The right double-click that switches service mode is consumed and goes no further.
    if (watched == m_window.calibrationPage()->ui().calibrationText && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        serviceModeSwitch();
        return true;
    }
    // Service mode keeps SEND and GET dimmed, whatever enables them meanwhile (a loop's end,
    // a reconnect).
    if ((watched == m.sendButton || watched == m.getButton) && event->type() == QEvent::EnabledChange &&
        m_session.XflashLocked == 0 && static_cast<QWidget*>(watched)->isEnabled())
        static_cast<QWidget*>(watched)->setEnabled(false);
    // Every other event goes on to its normal handling.
    return QObject::eventFilter(watched, event);
}

void CalibrationController::serviceModeSwitch()
{
    // The XFLASH page is shown first, so the effect of the switch is visible.
    m_window.calibrationPage()->ui().calibTab->setCurrentIndex(MainWindow::kXflashPage);
    // 1 becomes 0 and any other value becomes 1.
    m_session.XflashLocked = m_session.XflashLocked == 1 ? 0 : 1;
    applyServiceMode();
}

void CalibrationController::applyServiceMode()
{
    // XflashLocked 0 means service mode. Its write/read buttons and radios are shown, the model
    // box hidden and the XFLASH fields editable. The calibration-file controls, divisor and size
    // stay disabled either way.
    const bool service = m_session.XflashLocked == 0;
    auto& cp = m_window.calibrationPage()->ui();
    auto& xf = m_window.xflashPage()->ui();
    auto& m = m_window.ui();
    for (QWidget* w : {static_cast<QWidget*>(cp.writeXflashButton), static_cast<QWidget*>(cp.readXflashButton),
                       static_cast<QWidget*>(cp.headerRadio), static_cast<QWidget*>(cp.lookupRadio)})
        w->setVisible(service);
    cp.modelTextBox->setVisible(!service);
    xf.calibFileButton->setEnabled(false);
    xf.calibFileText->setEnabled(false);
    if (service)
        cp.lookupRadio->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(xf.hwTypeRing), static_cast<QWidget*>(xf.hwVariantSpin),
                       static_cast<QWidget*>(xf.serialNumberSpin), static_cast<QWidget*>(xf.xfOffsetSpin),
                       static_cast<QWidget*>(xf.xfSlopeSpin), static_cast<QWidget*>(xf.xfRangeSpin)})
        w->setEnabled(service);
    xf.xfDivisorSpin->setEnabled(false);
    xf.xfSizeSpin->setEnabled(false);
    // SEND and GET are disabled in service mode; eventFilter keeps them that way until the mode
    // ends.
    m.sendButton->setEnabled(!service);
    m.getButton->setEnabled(!service);
}

void CalibrationController::optionToggled()
{
    auto& cp = m_window.calibrationPage()->ui();
    // Writing is possible only once one of the two options is chosen.
    cp.writeXflashButton->setEnabled(cp.headerRadio->isChecked() || cp.lookupRadio->isChecked());
}

void CalibrationController::writeXflashCommit()
{
    auto& cp = m_window.calibrationPage()->ui();
    auto& xf = m_window.xflashPage()->ui();
    if (!lineFree())
        return;
    // Only the header option writes. The lookup option only reports that no calibration file is
    // selected.
    if (cp.headerRadio->isChecked()) {
        calibration::XflashFields f;
        f.serNo = static_cast<uint16_t>(xf.serialNumberSpin->value());
        f.hwType = ringValue(xf.hwTypeRing);
        f.umOffset = xf.xfOffsetSpin->value();
        f.umRange = xf.xfRangeSpin->value();
        f.xfSize = static_cast<uint16_t>(xf.xfSizeSpin->value());
        f.xfDivisor = static_cast<uint16_t>(xf.xfDivisorSpin->value());
        f.slopeUmPerPixel = xf.xfSlopeSpin->slope();
        // The header is built from the form fields and the current calibration record, then
        // written with read-back verification.
        writeHeader(calibration::headerFromFields(f, m_session.data.CalibrationRecord), f.slopeUmPerPixel);
    }
    if (cp.lookupRadio->isChecked())
        m_popups.messagePopup(QStringLiteral("Info"), QStringLiteral("No valid calibration file selected!"));
}

void CalibrationController::writeHeader(const CalibrationRecord& header, double umPerPixel)
{
    using calibration::HeaderWriteOutcome;
    auto& rec = m_session.data.CalibrationRecord;
    const calibration::HeaderWriteResult w = link::writeHeaderVerified(m_session.commands, header);
    // WriteFailed keeps the old record. Mismatch adopts what was read back. ReadBackFailed and
    // Stored both adopt the written header and differ only in the status text.
    switch (w.outcome) {
    case HeaderWriteOutcome::WriteFailed:
        // The sensor has the old page: the record, UmPerPixel and the slope inputs keep it.
        showStatus(m_session.link.state().StatusText.text() + QStringLiteral(" Nothing stored."));
        return;
    case HeaderWriteOutcome::Mismatch: {
        // The sensor holds what was read back: the record and both pages show that.
        rec = w.readBack;
        m_session.UmPerPixel = rec.umPerPixel();
        showRecordSetB();
        const QString held =
            w.differences.empty() ? QStringLiteral("other reserved bytes") : w.differences.front().read;
        showStatus(QStringLiteral("CALIB-Write-Error:read back %1!").arg(held));
        return;
    }
    case HeaderWriteOutcome::ReadBackFailed:
    case HeaderWriteOutcome::Stored:
        break;
    }
    rec = header;
    m_session.UmPerPixel = umPerPixel;
    m_window.calibStepsPage()->ui().slopeSpin->setSlope(m_session.UmPerPixel);
    if (w.outcome == HeaderWriteOutcome::Stored)
        showStatus(QStringLiteral("WRITE calibration-data to XFLASH ... -> Ok! Read back: equal."));
    else
        showStatus(QStringLiteral("Written, not verified: ") + m_session.link.state().StatusText.text());
}

void CalibrationController::readXflashCommit()
{
    if (!lineFree())
        return;
    auto& data = m_session.data;
    // Reads kSize bytes of the calibration page into XflashBuffer. Any result other than 1 returns
    // with the record and both pages unchanged.
    if (m_session.commands.ReadCalibrationPage(data.XflashBuffer.data(), CalibrationRecord::kSize) != 1)
        return;
    // UmPerPixel is derived from the unpacked record so it always matches the slope just read.
    data.CalibrationRecord = CalibrationRecord::unpack(data.XflashBuffer.data());
    m_session.UmPerPixel = data.CalibrationRecord.umPerPixel();
    showRecordSetB();
}

void CalibrationController::showRecordSetB()
{
    // Fills the step page's slope and offset from the record, then the XFLASH page through
    // showRecordSetC.
    const auto& rec = m_session.data.CalibrationRecord;
    auto& st = m_window.calibStepsPage()->ui();
    st.slopeSpin->setSlope(rec.umPerPixel());
    putSpin(st.offsetSpin, rec.UmOffset);
    showRecordSetC();
}

void CalibrationController::showRecordSetC()
{
    // Fills every XFLASH page field from the current calibration record; the hardware type goes
    // through the page's own display method.
    const auto& rec = m_session.data.CalibrationRecord;
    auto& xf = m_window.xflashPage()->ui();
    putSpin(xf.serialNumberSpin, rec.SerNo);
    m_window.xflashPage()->showHardwareType(rec.HwType);
    putSpin(xf.xfOffsetSpin, rec.UmOffset);
    xf.xfSlopeSpin->setSlope(rec.umPerPixel());
    putSpin(xf.xfRangeSpin, rec.UmRange);
    putSpin(xf.xfDivisorSpin, rec.XfDivisor);
    putSpin(xf.xfSizeSpin, rec.XfSize);
}

void CalibrationController::calibFileCommit()
{
    // No calibration file is ever loaded, so its name is empty.
    m_window.xflashPage()->ui().calibFileText->clear();
    // The record's fields are shown again, since no file supplies other values.
    showRecordSetC();
}

void CalibrationController::hardwareTypeCommit()
{
    auto& xf = m_window.xflashPage()->ui();
    // The model code of the chosen ring entry and the variant input select the preset.
    selectHARDWARE(ringValue(xf.hwTypeRing), xf.hwVariantSpin->value());
}

void CalibrationController::selectHARDWARE(int32_t modelCode, int32_t variant)
{
    auto& xf = m_window.xflashPage()->ui();
    const hardware::HardwarePreset preset = hardware::selectHARDWARE(modelCode, variant);
    // The preset is applied to empty fields, so only its values are shown. The serial number input
    // is left alone.
    const calibration::XflashFields f = calibration::applyPreset({}, preset);
    putSpin(xf.xfSizeSpin, f.xfSize);
    putSpin(xf.xfDivisorSpin, f.xfDivisor);
    putSpin(xf.xfOffsetSpin, f.umOffset);
    xf.xfSlopeSpin->setSlope(f.slopeUmPerPixel);
    m_window.calibStepsPage()->ui().slopeSpin->setSlope(f.slopeUmPerPixel);
    putSpin(xf.xfRangeSpin, f.umRange);
    // The preset also sets the right edge of the evaluation on the main window.
    putSpin(m_window.ui().edgeRightSpin, preset.evalEndPixels);
}

} // namespace kvox::gui
