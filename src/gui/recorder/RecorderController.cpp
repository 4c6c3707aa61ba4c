#include "RecorderController.h"

#include "app/Session.h"
#include "files/SafeFile.h"
#include "gui/measure/LoopService.h"
#include "gui/widgets/Rings.h"
#include "gui/widgets/WidgetValues.h"
#include "gui/window/MainWindow.h"
#include "link/Link.h"
#include "recorder/LinkSensorSide.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

namespace kvox::gui {

namespace {

/// Shortest time between two updates of the widgets while recording: 50 per second.
constexpr int kPresentIntervalMs = 20;

const char* const kFileDialogTitle = "K-VOX-Series Recorder-File:";
const char* const kDefaultFileName = "RECORD.DAT";
const char* const kDefaultCsvFileName = "RECORD.CSV";

const char* const kHelpRs232Mode =
    "RS-232-MODE for meas-data output:\nSTATIC(REC):= recorder activates transfer \nEXT-IN0-L/H:= trigg. transfer with "
    "recorder.\nEXT-IN0-L/H(3-BYTE):= triggerd 3-Byte trans.\nCONTINUOUS := automatic 3-Byte transfer.";
const char* const kHelpSamples = "SAMPLES [MAX 32000]:\nSpecify the number of samples to \nbe recorded. \nMinimum: 1 "
                                 "sample \nMaximum: 32000 samples ";
const char* const kHelpInterval =
    "TIME-INTERVAL [0.1 ..3600] sec:\nSpecify time interval between two \nsingle recording-events.\nMinimum: 0.1 sec "
    "(fastest recording)\nMaximum: 3600 sec (store once per hour) ";
const char* const kHelpFileType = "FILE TYPE of the recording:\nDAT:= recorder text file (TAB-separated,\n"
                                  "seven header lines)\nCSV:= spreadsheet file (comma-separated,\nUTF-8, "
                                  "UTC time, every frame field)";

/// `path` with the suffix of the other file type replaced by `suffix` ("dat" or "csv"),
/// in the letter case of the old one; unchanged when it has another suffix.
QString withSuffix(const QString& path, const QString& suffix)
{
    const QString other = suffix == QLatin1String("csv") ? QStringLiteral("dat") : QStringLiteral("csv");
    if (!path.endsWith(u'.' + other, Qt::CaseInsensitive))
        return path;
    const bool upper = path.back().isUpper();
    return path.chopped(other.size()) + (upper ? suffix.toUpper() : suffix);
}

} // namespace

RecorderController::RecorderController(app::Session& session, MainWindow& window, Popups& popups, LoopService& loops,
                                       QObject* parent)
    : RecordingEvents(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
    , m_loops(loops)
{
    auto& ui = m_window.recorderPage()->ui();
    m_presentTimer.setSingleShot(true);
    connect(&m_presentTimer, &QTimer::timeout, this, &RecorderController::present);
    connect(ui.recFileButton, &QToolButton::clicked, this, &RecorderController::fileButtonCommit);
    connect(ui.rs232ModeRing, &QComboBox::currentIndexChanged, this, &RecorderController::modeRingChanged);
    connect(ui.sampleCountSpin, &QSpinBox::valueChanged, this, &RecorderController::sampleCountChanged);
    connect(ui.intervalSpin, &QDoubleSpinBox::valueChanged, this, &RecorderController::intervalChanged);
    connect(ui.startRecordButton, &QPushButton::clicked, this, &RecorderController::StartRecord);
    connect(ui.stopRecordButton, &QToolButton::clicked, this, &RecorderController::stopRecordCommit);
    connect(ui.fileTypeRing, &QComboBox::currentIndexChanged, this, &RecorderController::fileTypeChanged);
    m_window.installHelp(this, {ui.rs232ModeRing, ui.sampleCountSpin, ui.intervalSpin, ui.fileTypeRing},
                         [this](QWidget* control) { return showHelpFor(control); });
    // START RECORD is refused while RUN or VIDEO runs; their end makes it available again.
    connect(&m_loops, &LoopService::transferEnded, this,
            [this] { m_window.recorderPage()->ui().startRecordButton->setEnabled(true); });
}

RecorderController::~RecorderController() = default;

bool RecorderController::showHelpFor(QWidget* control)
{
    auto& ui = m_window.recorderPage()->ui();
    const char* text = control == ui.rs232ModeRing     ? kHelpRs232Mode
                       : control == ui.sampleCountSpin ? kHelpSamples
                       : control == ui.intervalSpin    ? kHelpInterval
                       : control == ui.fileTypeRing    ? kHelpFileType
                                                       : nullptr;
    if (!text)
        return false;
    // Right of the main tab control, level with the control.
    m_window.showHelp(QString::fromLatin1(text), control);
    return true;
}

// --- status line ---------------------------------------------------------------------------

void RecorderController::showStatusNow(const QString& text)
{
    m_session.link.state().StatusText.set(text);
    m_window.ui().statusLine->setText(text);
    emit statusShown(text);
}

// --- file, ring, numerics ------------------------------------------------------------------

void RecorderController::fileButtonCommit()
{
    FileRequest request;
    request.title = QString::fromLatin1(kFileDialogTitle);
    request.startDir = m_session.paths.projectDir;
    request.defaultName = QString::fromLatin1(csvChosen() ? kDefaultCsvFileName : kDefaultFileName);
    request.filter = csvChosen() ? QStringLiteral("*.csv") : QStringLiteral("*.dat");
    request.mode = FileDialogMode::Save;
    request.restrictExtension = true;
    QString path = m_session.RecorderPath;
    const int chosen = m_popups.fileSelectPopup(request, path);
    if (chosen <= 0 || path.isEmpty())
        return;
    if (chosen == 1) {
        // Declined: the previous file stays the recorder file, as the display shows.
        if (m_popups.confirmPopup(QStringLiteral("ATTENTION!"),
                                  QStringLiteral("Output-File already exist! - Overwrite ?")) == 0)
            return;
        // Only a regular file is deleted: never a device node, a FIFO or another user's link.
        if (const QString why = files::unsafeTargetReason(path); !why.isEmpty()) {
            showStatusNow(QStringLiteral("Recorder file not deleted: %1").arg(why));
            return;
        }
        QFile file(path);
        if (file.exists() && !file.remove()) {
            showStatusNow(QStringLiteral("Recorder file not deleted: %1").arg(file.errorString()));
            return;
        }
    }
    m_session.RecorderPath = path;
    m_window.recorderPage()->ui().recorderPathText->setPlainText(path);
}

bool RecorderController::csvChosen() const
{
    return m_window.recorderPage()->ui().fileTypeRing->currentIndex() == 1;
}

void RecorderController::fileTypeChanged()
{
    // The file name follows the type when it carries the other type's suffix.
    const QString path =
        withSuffix(m_session.RecorderPath, csvChosen() ? QStringLiteral("csv") : QStringLiteral("dat"));
    if (path == m_session.RecorderPath)
        return;
    m_session.RecorderPath = path;
    m_window.recorderPage()->ui().recorderPathText->setPlainText(path);
}

void RecorderController::applyModeRules(int mode)
{
    auto& ui = m_window.recorderPage()->ui();
    const recorder::ModeRules rules = recorder::modeRules(mode);
    ui.intervalSpin->setEnabled(rules.interval);
    ui.sampleCountSpin->setEnabled(rules.start);
    ui.startRecordButton->setEnabled(rules.start && !m_recording);
    ui.stopRecordButton->setEnabled(rules.start || m_recording);
    ui.recFileButton->setEnabled(rules.start);
}

void RecorderController::modeRingChanged()
{
    applyModeRules(ringValue(m_window.recorderPage()->ui().rs232ModeRing));
}

void RecorderController::sampleCountChanged()
{
    auto& ui = m_window.recorderPage()->ui();
    if (const auto d =
            recorder::durationEstimate(static_cast<uint16_t>(ui.sampleCountSpin->value()), ui.intervalSpin->value()))
        showDuration(*d);
}

void RecorderController::intervalChanged()
{
    sampleCountChanged();
}

void RecorderController::showDuration(const recorder::Duration& d)
{
    auto& ui = m_window.recorderPage()->ui();
    ui.durationDaysDisplay->setValue(d.days);
    ui.durationHoursDisplay->setValue(d.hours);
    ui.durationMinutesDisplay->setValue(d.minutes);
    ui.durationSecondsDisplay->setValue(d.seconds);
}

// --- START RECORD, STOP RECORD ---------------------------------------------------------------

void RecorderController::setButtonsForRecording(bool recording)
{
    auto& m = m_window.ui();
    m.runButton->setEnabled(!recording);
    m.videoButton->setEnabled(!recording);
    m_window.evaluationPage()->ui().teachButton->setEnabled(!recording);
    m_window.recorderPage()->ui().startRecordButton->setEnabled(!recording);
    m_window.recorderPage()->ui().fileTypeRing->setEnabled(!recording);
}

void RecorderController::stopRecordCommit()
{
    m_session.TransferState() = 1;
    setButtonsForRecording(false);
}

void RecorderController::StartRecord()
{
    if (m_recording || m_loops.loopActive() || m_session.TransferState() == 0) {
        // RUN or VIDEO would replace a plain status text within a frame: a notice stays.
        const QString text = QString::fromLatin1(m_recording ? kLoopStillEndingText : kRecorderLoopRunningText);
        m_loops.showNotice(text);
        emit statusShown(text);
        return;
    }
    if (m_session.link.busy()) {
        showStatusNow(QString::fromLatin1(link::kLineBusyText));
        return;
    }
    auto& ui = m_window.recorderPage()->ui();
    const QString path = m_session.RecorderPath;
    if (QFileInfo::exists(path) &&
        m_popups.confirmPopup(QStringLiteral("ATTENTION !"), QStringLiteral("File already exist - overwrite ?")) == 0)
        return;

    setButtonsForRecording(true);
    for (QWidget* w : std::initializer_list<QWidget*>{ui.startDateDisplay, ui.startTimeDisplay, ui.sampleCounterDisplay,
                                                      ui.durationDaysDisplay, ui.durationHoursDisplay,
                                                      ui.durationMinutesDisplay, ui.durationSecondsDisplay})
        w->setEnabled(true);
    ui.sampleCounterDisplay->setValue(0);

    recorder::RecordingSettings settings;
    settings.path = path;
    settings.header.ringMode = static_cast<uint16_t>(std::max(0, ringValue(ui.rs232ModeRing)));
    settings.header.interval = ui.intervalSpin->value();
    settings.header.samples = static_cast<uint16_t>(ui.sampleCountSpin->value());
    settings.header.calibration = m_session.data.CalibrationRecord;
    settings.interval = settings.header.interval;
    settings.requestedSamples = settings.header.samples;
    settings.format = csvChosen() ? recorder::RowFormat::Csv : recorder::RowFormat::Dat;

    recorder::LinkSensorSide side(m_session.link, m_session.data);
    recorder::RecorderView& view = *this;
    m_last = std::make_unique<recorder::Recording>(side, view, m_session.TransferState());
    m_pending = {};
    m_in0Lamp.reset();
    if (!m_last->begin(settings)) {
        present();
        setButtonsForRecording(false);
        return;
    }
    m_modeNotSent = settings.header.ringMode != m_session.data.ParameterRecord[measure::kRs232Mode];
    const QDateTime started = m_last->started();
    ui.startDateDisplay->setText(recorder::dateText(started));
    ui.startTimeDisplay->setText(recorder::timeText(started));

    m_recording = true;
    m_loops.enterLoop();
    emit recordingStarted(path, settings.header.ringMode);
    if (m_modeNotSent)
        showMessage(QString(), recorder::kColourRed);
    const int32_t end = m_last->run();
    m_modeNotSent = false;
    m_last->finish(end);
    m_loops.leaveLoop();
    emit recordingEnded(end, m_last->endStatus(), m_last->file().rowsWritten(), m_last->file().rowsLost());
    m_recording = false;
    m_in0Lamp.reset();
    m_presentTimer.stop();
    present();
    if (end < 0)
        m_loops.showReadoutsStale();
    setButtonsForRecording(false);
    applyModeRules(ringValue(ui.rs232ModeRing));
}

// --- what the loop shows ----------------------------------------------------------------------

void RecorderController::log(const QString& text)
{
    m_session.link.appendLog(text + QLatin1Char('\n'));
}

void RecorderController::showMessage(const QString& text, uint32_t colour)
{
    if (m_modeNotSent) {
        // Nobody must record polled samples believing they are triggered (or the reverse).
        m_pending.message = QString::fromLatin1(kModeNotSentText);
        m_pending.messageColour = recorder::kColourRed;
        schedulePresent();
        return;
    }
    m_pending.message = text;
    m_pending.messageColour = colour;
    schedulePresent();
}

void RecorderController::showStatus(const QString& text)
{
    m_session.link.state().StatusText.set(text);
    m_pending.status = text;
    schedulePresent();
}

void RecorderController::sampleTaken(const Sample& sample)
{
    m_session.data.MeasurementValues = sample.values;
    m_pending.counter = sample.count;
    m_pending.measurement = true;
    emit sampleRecorded(static_cast<quint32>(sample.count));
    schedulePresent();
}

void RecorderController::setIn0Lamp(bool on)
{
    // While recording trigger frames the recorder drives the lamp: a trigger frame does
    // not carry the input state that showing a measurement would take it from.
    m_in0Lamp = on;
    m_window.ui().in0Lamp->setOn(on);
}

void RecorderController::schedulePresent()
{
    if (!m_recording || !m_presentClock.isValid() || m_presentClock.elapsed() >= kPresentIntervalMs) {
        m_presentTimer.stop();
        present();
    } else if (!m_presentTimer.isActive()) {
        m_presentTimer.start(static_cast<int>(kPresentIntervalMs - m_presentClock.elapsed()));
    }
}

void RecorderController::present()
{
    auto& ui = m_window.recorderPage()->ui();
    Pending p = std::move(m_pending);
    m_pending = {};
    if (p.measurement) {
        m_loops.showMeasurement();
        if (m_in0Lamp)
            m_window.ui().in0Lamp->setOn(*m_in0Lamp);
    }
    if (p.counter)
        ui.sampleCounterDisplay->setValue(static_cast<int>(*p.counter));
    if (p.message) {
        ui.recorderMessage->setText(*p.message);
        QPalette palette = ui.recorderMessage->palette();
        palette.setColor(QPalette::WindowText, rgb(p.messageColour));
        ui.recorderMessage->setPalette(palette);
    }
    if (p.status) {
        m_window.ui().statusLine->setText(*p.status);
        emit statusShown(*p.status);
    }
    m_presentClock.start();
}

} // namespace kvox::gui
