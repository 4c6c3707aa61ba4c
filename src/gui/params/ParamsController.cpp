#include "ParamsController.h"

#include "app/Session.h"
#include "gui/measure/LoopService.h"
#include "gui/popups/Popups.h"
#include "gui/widgets/Rings.h"
#include "gui/window/MainWindow.h"
#include "hardware/ModelCatalogue.h"
#include "measure/VideoDisplay.h"
#include "params/HelpTexts.h"
#include "params/ParameterRules.h"

#include <QAbstractSpinBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>

namespace kvox::gui {

namespace {

const char* const kHelpProperty = "kvoxHelpKey";
const char* const kConfirmTitle = "ATTENTION!";
const char* const kConfirmUncovered = "Laser-Light measureing section must be uncovered!";
/// The pause between storing the threshold and reading the sensor's curve back.
constexpr int kThresholdStorePauseMs = 200;

QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

template <class Spin, class Value> void putSpin(Spin* spin, Value value)
{
    const QSignalBlocker block(spin);
    spin->setValue(value);
}

/// Replaces line `line` (0-based) of a text box, adding empty lines when it has fewer.
void replaceLine(QPlainTextEdit* box, int line, const QString& text)
{
    QTextDocument* doc = box->document();
    while (doc->blockCount() <= line)
        box->appendPlainText(QString());
    QTextCursor cursor(doc->findBlockByNumber(line));
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

} // namespace

void applyTriggerDisplay(MainWindow& window, const params::TriggerDisplay& d)
{
    auto& m = window.ui();
    auto& ev = window.evaluationPage()->ui();
    {
        const QSignalBlocker block(ev.outputModeRing);
        setRingValue(ev.outputModeRing, d.digitalOutputRing.value);
    }
    ev.outputModeRing->setEnabled(d.digitalOutputRing.enabled);
    ev.triggerPixelSpin->setEnabled(d.triggerPixelNumericEnabled);
    if (d.triggerFrameShown)
        m.triggerFrame->setVisible(true);
    m.triggerPixelLabel->setText(qs(d.triggerPixelLabel));
    m.triggerPixelDisplay->setVisible(d.triggerPixelDisplayVisible);
    m.triggerPixelLabel->setVisible(d.triggerPixelDisplayVisible);
    m.triggerLamp->setVisible(d.triggerLampVisible);
    m.dirtLamp->setVisible(d.dirtParticleLampsVisible);
    m.particleLamp->setVisible(d.dirtParticleLampsVisible);
}

ParamsController::ParamsController(app::Session& session, MainWindow& window, Popups& popups, LoopService& loops,
                                   QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
    , m_loops(loops)
{
    auto& vp = m_window.videoPage()->ui();
    vp.videoThresholdSlider->setRange(params::kThresholdSliderMin, params::kThresholdSliderMax);
    connectControls();
}

ParamsController::~ParamsController() = default;

// --- wiring --------------------------------------------------------------------------------

void ParamsController::connectControls()
{
    auto& ev = m_window.evaluationPage()->ui();
    auto& vp = m_window.videoPage()->ui();

    connect(ev.evalModeRing, &QComboBox::activated, this, &ParamsController::evalModeChanged);
    connect(ev.intTriggerModeRing, &QComboBox::activated, this, &ParamsController::internalTriggerChanged);
    // A numeric commits on Enter, on leaving it and on its arrows, not on every keystroke.
    for (QSpinBox* spin : {ev.upperTolSpin, ev.lowerTolSpin, ev.teachValueSpin})
        spin->setKeyboardTracking(false);
    connect(ev.upperTolSpin, &QSpinBox::valueChanged, this, &ParamsController::upperToleranceChanged);
    connect(ev.lowerTolSpin, &QSpinBox::valueChanged, this, &ParamsController::lowerToleranceChanged);
    connect(ev.teachValueSpin, &QSpinBox::valueChanged, this, &ParamsController::teachValueCommit);

    connect(vp.hardwareModeRing, &QComboBox::activated, this, &ParamsController::hardwareModeCommit);
    connect(vp.measModeRing, &QComboBox::activated, this, &ParamsController::measureModeChanged);
    connect(vp.ccdModeRing, &QComboBox::activated, this, &ParamsController::ccdModeChanged);
    // The mouse-down of the slider: a press on its handle, and every change the user makes
    // (a click on the groove, the wheel, the arrow and page keys, a drag).
    connect(vp.videoThresholdSlider, &QSlider::sliderPressed, this, &ParamsController::thresholdSliderPressed);
    connect(vp.videoThresholdSlider, &QSlider::actionTriggered, this, &ParamsController::thresholdSliderPressed);
    connect(vp.videoThresholdSlider, &QSlider::valueChanged, this, &ParamsController::thresholdSliderCommit);
    connect(vp.videoThdModeRing, &QComboBox::activated, this, &ParamsController::thresholdModeCommit);
    connect(vp.refreshThresholdButton, &QPushButton::clicked, this, &ParamsController::saveThresholdCommit);

    registerHelp(ev.evalModeRing, "CC_DROPevalmode");
    registerHelp(ev.intTriggerModeRing, "CC_DROPintrgMode");
    registerHelp(ev.triggerPixelSpin, "CC_NUMtrgPix");
    registerHelp(ev.polarityRing, "CC_DROPpolarity");
    registerHelp(ev.outputModeRing, "CC_DROPoutmode");
    registerHelp(ev.averageRing, "CC_DROPaverage");
    registerHelp(ev.analogOutModeRing, "CC_DROPanaMode");
    registerHelp(ev.analogZoomModeRing, "CC_DROPzoomMode");
    registerHelp(ev.upperTolSpin, "CC_NEDITToleranceUP");
    registerHelp(ev.lowerTolSpin, "CC_NEDITToleranceLO");
    registerHelp(ev.teachValueSpin, "CC_NEDITTeach");
    registerHelp(ev.teachButton, "CC_ButtonTeach");
    registerHelp(vp.hardwareModeRing, "CC_DROPhardware");
    registerHelp(vp.powerSlider, "CC_SLIDEpower");
    registerHelp(vp.videoThresholdSlider, "CC_SLIDEVideoThreshold");
    registerHelp(vp.filterTypeRing, "CC_DROP_FilterType");
    registerHelp(vp.trigModeRing, "CC_DROP_TrigMode");
    registerHelp(vp.measModeRing, "CC_DROP_MeasMode");
    registerHelp(vp.videoThdModeRing, "CC_DROPvthdmode");
    registerHelp(vp.refreshThresholdButton, "CC_CBTNSaveThreshold");
    registerHelp(vp.thresholdTargetSwitch, "CC_BINSWTarget");
    registerHelp(vp.ccdModeRing, "CC_DROPopMode");
    registerHelp(vp.setpointMmSpin, params::kSetpointHelpKey.data());

    // A right click on a page's own area or on a caption beside a control reaches the page,
    // which shows the help of the control under the mouse, if any.
    m_window.evaluationPage()->installEventFilter(this);
    m_window.videoPage()->installEventFilter(this);
}

void ParamsController::registerHelp(QWidget* control, const char* callback)
{
    control->setProperty(kHelpProperty, QString::fromLatin1(callback));
    // No control opens a context menu of its own (a numeric's text field would offer
    // Undo/Copy): the control's filter shows the help, also for a dimmed control, and its
    // text field passes the click on to it.
    control->setContextMenuPolicy(Qt::NoContextMenu);
    control->installEventFilter(this);
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(control))
        if (auto* edit = spin->findChild<QLineEdit*>())
            edit->setContextMenuPolicy(Qt::NoContextMenu);
}

QString ParamsController::helpKey(const QWidget* control) const
{
    return control ? control->property(kHelpProperty).toString() : QString();
}

bool ParamsController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(watched, event);
    // A control's own right click (seen here before the control, also when it is dimmed).
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && showHelpFor(w))
        return true;
    // A right click that reached a page: the control under the mouse, if any, explains itself.
    auto* menu = static_cast<QContextMenuEvent*>(event);
    for (QWidget* c = w ? w->childAt(menu->pos()) : nullptr; c && c != w; c = c->parentWidget())
        if (showHelpFor(c))
            return true;
    // No control of the two pages here: the window's own help answers (and Qt's menu never).
    return false;
}

bool ParamsController::showHelpFor(QWidget* control)
{
    const QString key = helpKey(control);
    if (key.isEmpty())
        return false;
    const std::optional<std::string_view> text = params::helpText(key.toStdString());
    if (!text)
        return false;
    m_window.showHelp(QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size())), control);
    return true;
}

// --- helpers -------------------------------------------------------------------------------

void ParamsController::showStatus(const QString& text)
{
    m_session.link.state().StatusText.set(text);
    m_window.ui().statusLine->setText(text);
    emit statusShown(text);
}

uint16_t ParamsController::thresholdMode() const
{
    const int v = ringValue(m_window.videoPage()->ui().videoThdModeRing);
    return static_cast<uint16_t>(v < 0 ? 0 : v);
}

int ParamsController::pixelCount() const
{
    return m_session.data.HardwareInfo.PixelCount;
}

double ParamsController::pixelsToMm(uint16_t pixels) const
{
    return m_session.data.CalibrationRecord.pixelsToMm(pixels);
}

// --- evaluation page -----------------------------------------------------------------------

void ParamsController::evalModeChanged()
{
    m_window.ui().evalModeText->setText(m_window.evaluationPage()->ui().evalModeRing->currentText());
}

void ParamsController::internalTriggerChanged()
{
    auto& ev = m_window.evaluationPage()->ui();
    const int mode = std::max(0, ringValue(ev.intTriggerModeRing));
    const int output = std::max(0, ringValue(ev.outputModeRing));
    applyTriggerDisplay(m_window,
                        params::internalTriggerRules(static_cast<uint16_t>(mode), m_session.model.OutputVariant,
                                                     static_cast<uint16_t>(output)));
}

void ParamsController::upperToleranceChanged()
{
    auto& ev = m_window.evaluationPage()->ui();
    const uint16_t u =
        params::correctUpperTolerance(static_cast<uint16_t>(ev.upperTolSpin->value()),
                                      m_session.data.ParameterRecord[measure::kTeachValue], pixelCount());
    showTolerance(ev.upperTolSpin, u, {ev.upperTolMmReadout, m_window.ui().upperTolMmDisplay});
}

void ParamsController::lowerToleranceChanged()
{
    auto& ev = m_window.evaluationPage()->ui();
    const uint16_t l = params::correctLowerTolerance(static_cast<uint16_t>(ev.lowerTolSpin->value()),
                                                     m_session.data.ParameterRecord[measure::kTeachValue]);
    showTolerance(ev.lowerTolSpin, l, {ev.lowerTolMmReadout, m_window.ui().lowerTolMmDisplay});
}

void ParamsController::showTolerance(QSpinBox* input, uint16_t pixels, std::initializer_list<QDoubleSpinBox*> readouts)
{
    putSpin(input, pixels);
    for (QDoubleSpinBox* readout : readouts)
        readout->setValue(pixelsToMm(pixels));
}

void ParamsController::teachValueCommit()
{
    auto& ev = m_window.evaluationPage()->ui();
    const uint16_t t = params::correctTeachValue(static_cast<uint16_t>(ev.teachValueSpin->value()), pixelCount());
    putSpin(ev.teachValueSpin, t);
    ev.setpointMmReadout->setValue(pixelsToMm(t));
}

// --- video page ----------------------------------------------------------------------------

void ParamsController::hardwareModeCommit()
{
    auto& ev = m_window.evaluationPage()->ui();
    const int mode = ringValue(m_window.videoPage()->ui().hardwareModeRing);
    const bool enabled = mode >= 0 && params::toleranceNumericsEnabled(static_cast<uint16_t>(mode));
    ev.upperTolSpin->setEnabled(enabled);
    ev.lowerTolSpin->setEnabled(enabled);
}

void ParamsController::measureModeChanged()
{
    m_window.ui().measModeText->setText(QStringLiteral(" / ") + m_window.videoPage()->ui().measModeRing->currentText());
}

void ParamsController::ccdModeChanged()
{
    const int mode = std::max(0, ringValue(m_window.videoPage()->ui().ccdModeRing));
    const auto line = hardware::resolutionLine(m_session.data.HardwareInfo.FamilyCode, static_cast<uint16_t>(mode));
    if (line)
        replaceLine(m_window.calibrationPage()->ui().modelTextBox, 3, qs(*line));
}

void ParamsController::thresholdSliderPressed()
{
    if (thresholdMode() == 1)
        m_session.TransferState() = 1;
}

void ParamsController::thresholdSliderCommit()
{
    auto& m = m_window.ui();
    m.videoGraph->setVisible(true);
    m.videoAxisCaption->setVisible(true);
    m.rollGraph->setVisible(false);
    auto& video = m_session.video;
    const auto p = static_cast<uint16_t>(m_window.videoPage()->ui().videoThresholdSlider->value());
    const hardware::VideoXTable& x = measure::videoXTable(m_session.model, m_session.MillimetreMode == 1);
    if (thresholdMode() == 0) {
        video.FixedThresholdLine = measure::FixedThresholdLine(m_session.model.VideoFullScale, p);
        m_loops.PlotVideo(video.VideoSignal, video.FixedThresholdLine, x.data(), measure::kVideoPoints);
        return;
    }
    video.PreviewThresholdCurve = measure::previewFromSignal(video.VideoSignal, p);
    plotThresholdPreview();
}

void ParamsController::plotThresholdPreview()
{
    const auto& video = m_session.video;
    const hardware::VideoXTable& x = measure::videoXTable(m_session.model, m_session.MillimetreMode == 1);
    PlotWidget* g = m_window.ui().videoGraph;
    m_loops.PlotVideo(video.VideoSignal, video.ActiveThresholdCurve, x.data(), measure::kVideoPoints);
    g->plotXY(x.data(), video.PreviewThresholdCurve.data(), measure::kVideoPoints, QColor(0x00, 0x80, 0x00),
              PlotWidget::PlotStyle::Line);
    g->refresh();
}

void ParamsController::thresholdModeCommit()
{
    auto& vp = m_window.videoPage()->ui();
    auto& video = m_session.video;
    const auto& record = m_session.data.ParameterRecord;
    const params::ThresholdModeView v =
        params::thresholdModeRules(thresholdMode(), record, m_window.ui().rawToggle->isChecked());
    vp.refreshThresholdButton->setEnabled(v.refreshThresholdEnabled);
    putSpin(vp.videoThresholdSlider, static_cast<int>(v.slider));
    vp.videoThresholdValueLabel->setNum(vp.videoThresholdSlider->value());
    if (v.recomputeFixedLine)
        video.FixedThresholdLine =
            measure::FixedThresholdLine(m_session.model.VideoFullScale, record[measure::kVideoThdFix]);
    const hardware::VideoXTable& x = measure::videoXTable(m_session.model, m_session.MillimetreMode == 1);
    m_loops.PlotVideo(video.VideoSignal, video.table(v.drawn), x.data(), measure::kVideoPoints);
}

void ParamsController::saveThresholdCommit()
{
    auto& m = m_window.ui();
    auto& vp = m_window.videoPage()->ui();
    m.videoGraph->setVisible(true);
    m.videoAxisCaption->setVisible(true);
    m.rollGraph->setVisible(false);
    if (m_popups.confirmPopup(QString::fromLatin1(kConfirmTitle), QString::fromLatin1(kConfirmUncovered)) == 0)
        return;
    auto& video = m_session.video;
    video.ActiveThresholdCurve = video.PreviewThresholdCurve;
    const auto p = static_cast<uint16_t>(vp.videoThresholdSlider->value());
    m_session.data.ParameterRecord[measure::kVideoThdAuto] = p;
    const bool toRam = vp.thresholdTargetSwitch->value() == 1;
    m_loops.runOrDefer([this, p, toRam] { storeThreshold(p, toRam); });
}

void ParamsController::storeThreshold(uint16_t percent, bool toRam)
{
    auto& s = m_session;
    if (toRam)
        s.commands.SaveThresholdRam(percent);
    else
        s.commands.SaveThresholdEeprom(percent);
    s.link.delayHoldingLine(kThresholdStorePauseMs);
    if (s.commands.ReadVideo(1) != 1)
        return; // the curves stay: the active one is the copied preview
    s.video.ActiveThresholdCurve = s.video.SensorThresholdCurve;
    const hardware::VideoXTable& x = measure::videoXTable(s.model, s.MillimetreMode == 1);
    m_loops.PlotVideo(s.video.VideoSignal, s.video.ActiveThresholdCurve, x.data(), measure::kVideoPoints);
}

} // namespace kvox::gui
