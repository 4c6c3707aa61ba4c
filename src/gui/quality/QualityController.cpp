#include "QualityController.h"

#include "QualityPage.h"
#include "app/Session.h"
#include "gui/measure/LoopService.h"
#include "gui/measure/RecordingDisplay.h"
#include "gui/popups/FileExport.h"
#include "gui/popups/Popups.h"
#include "gui/recorder/RecordingEvents.h"
#include "gui/widgets/LampWidget.h"
#include "gui/window/MainWindow.h"
#include "mqtt/MqttPublisher.h"
#include "quality/QualityFigures.h"
#include "quality/QualityReportText.h"
#include "quality/ToleranceBand.h"
#include "recorder/RecordingReader.h"

#include <QDateTime>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <vector>

namespace kvox::gui {

namespace {

using Axis = PlotWidget::Axis;

const QColor kAlarmColour(0xFF, 0x00, 0x00);
const QColor kReturnedColour(0xFF, 0xBF, 0x00);
constexpr int kFlashMs = 500;

/// The window's style with half the side margins of a tab's title.
class NarrowTabsStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int v = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? v / 2 : v;
    }
};

struct ExportItem {
    QualityExport what;
    const char* menuText;
    const char* name;     ///< what the status line calls it
    const char* fileName; ///< proposed file name
};

constexpr ExportItem kExportItems[] = {
    {QualityExport::ValueChartPng, "&Control chart as PNG...", "Control chart", "K-VOX-DX-quality-chart.png"},
    {QualityExport::RangeChartPng, "&Range chart as PNG...", "Range chart", "K-VOX-DX-quality-range.png"},
    {QualityExport::HistogramPng, "&Histogram as PNG...", "Histogram", "K-VOX-DX-quality-histogram.png"},
    {QualityExport::FiguresCsv, "&Figures as CSV...", "Quality figures", "K-VOX-DX-quality-figures.csv"},
};

} // namespace

QualityController::QualityController(app::Session& session, MainWindow& window, Popups& popups, LoopService& loops,
                                     RecordingEvents& recorder, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
{
    m_page = new QualityPage;
    m_page->setObjectName(QStringLiteral("qualityPage"));
    // Six tab titles are wider than the tab control at the window's default size: the tab
    // bar scrolls rather than widening the window beyond it.
    window.ui().mainTab->setUsesScrollButtons(true);
    window.ui().mainTab->addTab(m_page, QStringLiteral("QUALITY"));
    // At the default size all six titles fit side by side when the tabs' side margins are
    // narrow; the arrows stay for a narrower style or font.
    auto* narrowTabs = new NarrowTabsStyle;
    narrowTabs->setParent(window.ui().mainTab->tabBar());
    window.ui().mainTab->tabBar()->setStyle(narrowTabs);
    // The tab bar's two arrows explain themselves on a right click, also while dimmed.
    for (QToolButton* arrow : window.ui().mainTab->tabBar()->findChildren<QToolButton*>()) {
        arrow->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(arrow, &QWidget::customContextMenuRequested, this, [this, arrow] {
            m_window.showHelp(QStringLiteral("PAGE ARROWS:\nScroll the row of page tabs when the\nwindow is too "
                                             "narrow to show them all."),
                              arrow);
        });
    }
    auto& ui = m_page->ui();
    ui.valueChart->setAxisCaption(Axis::Y, QStringLiteral("X"));
    ui.rangeChart->setAxisCaption(Axis::Y, QStringLiteral("MR"));
    ui.histogramChart->setAxisCaption(Axis::Y, QStringLiteral("n"));
    ui.lslSpin->setEnabled(false);
    ui.uslSpin->setEnabled(false);
    m_clock.start();
    m_flash.setInterval(kFlashMs);
    connect(&m_flash, &QTimer::timeout, this, [this] {
        m_flashPhase = !m_flashPhase;
        m_lamp->setOn(m_flashPhase);
    });

    // The alarm lamp and its acknowledge button beside the status line.
    m_lamp = new LampWidget(&window);
    m_lamp->setObjectName(QStringLiteral("qualityLamp"));
    m_lamp->setLabel(QStringLiteral("QUALITY"));
    m_lamp->setOnColor(kAlarmColour);
    m_ack = new QPushButton(QStringLiteral("ACK"), &window);
    m_ack->setObjectName(QStringLiteral("qualityAckButton"));
    m_ack->setEnabled(false);
    window.ui().statusLayout->addWidget(m_lamp);
    window.ui().statusLayout->addWidget(m_ack);
    const QString lampHelp = QStringLiteral(
        "QUALITY:\nThe quality alarm: a control rule broken\nor a sample outside the tolerance limits\nfor ALARM "
        "DELAY points in a row.\nFlashing red: not acknowledged; steady:\nacknowledged, the cause lasts; flashing\n"
        "amber: cleared, not acknowledged; dark:\nno alarm.");
    const QString ackHelp = QStringLiteral("ACK:\nAcknowledges the quality alarm: the lamp\nstays lit while the cause "
                                           "lasts.\nDimmed while nothing awaits it.");
    for (auto [widget, text] : {std::pair<QWidget*, QString>{m_lamp, lampHelp}, {m_ack, ackHelp}}) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, widget, text] { m_window.showHelp(text, widget); });
    }
    // The page's controls explain themselves on a right click, like every control.
    const std::pair<QWidget*, const char*> pageHelp[] = {
        {ui.valueRing, "VALUE:\nM-VALUE [pixel] or M-VAL [\u00b5m], the value\nwatched; a change starts anew."},
        {ui.windowSpin, "LAST N:\nThe last N samples count; ALL (0) counts\neverything since RESET STATISTICS."},
        {ui.periodSpin, "PERIOD:\nThe first sample of each period counts,\nthe others are skipped; EVERY (0) takes\n"
                        "every sample. Not for a recording opened."},
        {ui.viewRing, "VIEW:\nThe control chart, the range chart, the\nhistogram or the figures over the page's\n"
                      "width, or ALL of them."},
        {ui.subgroupSpin, "SUBGROUP:\n1: individuals (sigma within = MR-bar / 1.128);\n2..10: X-bar and R of "
                          "consecutive samples\n(sigma within = R-bar / d2)."},
        {ui.sensorBandCheck, "SENSOR TOLERANCE:\nOn: the limits are the band the main\npanel shows (set-point "
                             "- TOL- ..\nset-point + TOL+), greyed in LSL and USL.\nOff: LSL and USL of your own."},
        {ui.lslSpin, "LSL:\nLower tolerance limit in the unit beside\nit (yours with SENSOR TOLERANCE off);\n"
                     "converted when VALUE changes unit."},
        {ui.uslSpin, "USL:\nUpper tolerance limit in the unit beside\nit (yours with SENSOR TOLERANCE off);\n"
                     "converted when VALUE changes unit."},
        {ui.alarmDelaySpin, "ALARM DELAY:\nJudged points in a row (samples, or\nsubgroups with SUBGROUP above 1) "
                            "before\nthe alarm comes on, and before it clears."},
        {ui.freezeButton, "FREEZE LIMITS:\nKeeps the control limits of the moment\n(phase II); released again: "
                          "the limits\nfollow the window."},
        {ui.openRecordingButton, "OPEN RECORDING:\nAnalyses a recorder file or a recorded\nCSV whole, without a "
                                 "sensor."},
        {ui.reportButton, "QUALITY REPORT:\nWrites the figures, violations and\ncharts as a PDF (A4)."},
        {ui.exportButton, "EXPORT:\nSaves a chart as PNG picture or the\nfigures as CSV file."},
        {ui.resetButton, "RESET STATISTICS:\nForgets every sample, the violations,\nfrozen limits and the alarm."},
    };
    for (const auto& [widget, text] : pageHelp) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        const QString help = QString::fromUtf8(text);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, w = widget, help] { m_window.showHelp(help, w); });
    }
    connect(m_ack, &QPushButton::clicked, this, [this] {
        m_alarm.acknowledge();
        showAlarm();
    });
    connect(ui.alarmDelaySpin, &QSpinBox::valueChanged, this, [this](int n) {
        m_alarm.setDelay(n);
        storeSettings();
    });
    connect(ui.periodSpin, &QSpinBox::valueChanged, this, [this](int ms) {
        m_pacer.setRate(ms > 0 ? 1000.0 / ms : 0.0);
        storeSettings();
    });

    m_redraw.setSingleShot(true);
    m_redraw.setInterval(200);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        if (pageShown())
            redraw();
    });
    connect(&loops, &LoopService::measurementTaken, this, &QualityController::takeMeasurement);
    connect(&recorder, &RecordingEvents::sampleRecorded, this, &QualityController::takeMeasurement);
    connect(window.ui().mainTab, &QTabWidget::currentChanged, this, [this] {
        // The tab control keeps its width as the window grows and the measurement displays
        // beside it take the rest: right for the other pages, whose forms do not grow. The
        // QUALITY page's charts do: while it is shown, the two share the extra width.
        const bool quality = m_window.ui().mainTab->currentWidget() == m_page;
        m_window.ui().bodyLayout->setStretch(0, quality ? 1 : 0);
        if (pageShown())
            redraw();
    });

    connect(ui.valueRing, &QComboBox::currentIndexChanged, this, [this] {
        convertOwnLimits();
        applySettings(true);
        storeSettings();
    });
    for (QSpinBox* spin : {ui.subgroupSpin, ui.windowSpin})
        connect(spin, &QSpinBox::valueChanged, this, [this] {
            applySettings(false);
            storeSettings();
        });
    connect(ui.sensorBandCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_page->ui().lslSpin->setEnabled(!on);
        m_page->ui().uslSpin->setEnabled(!on);
        if (!on) {
            // Your own limits again, or the band as a start when there are none yet.
            const auto& q = m_session.settings.Quality;
            const quality::SpecLimits own =
                q.Lsl < q.Usl ? quality::SpecLimits{q.Lsl, q.Usl}
                              : quality::toleranceBand(bandSource(), valueKind());
            showLimitValues(own);
        }
        applyLimits();
        storeSettings();
        redraw();
    });
    for (QDoubleSpinBox* spin : {ui.lslSpin, ui.uslSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] {
            if (m_page->ui().sensorBandCheck->isChecked())
                return; // the band shown, not typed
            applyLimits();
            storeSettings();
            redraw();
        });
    connect(ui.freezeButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            m_stats.freezeLimits();
        else
            m_stats.unfreezeLimits();
        if (on && !m_stats.limitsFrozen()) {
            // Nothing to freeze yet: say so rather than show a pressed button that does nothing.
            m_window.ui().statusLine->setText(QStringLiteral("No control limits to freeze yet: two samples needed!"));
            m_page->ui().freezeButton->setChecked(false);
            return;
        }
        redraw();
    });
    connect(ui.openRecordingButton, &QPushButton::clicked, this, &QualityController::openRecording);
    connect(ui.reportButton, &QPushButton::clicked, this, &QualityController::saveReport);
    m_exportMenu = new QMenu(ui.exportButton);
    for (const ExportItem& item : kExportItems) {
        const QualityExport what = item.what;
        connect(m_exportMenu->addAction(QString::fromLatin1(item.menuText)), &QAction::triggered, this,
                [this, what] { exportData(what); });
    }
    ui.exportButton->setIcon(m_page->style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui.exportButton->setMenu(m_exportMenu);
    ui.exportButton->setPopupMode(QToolButton::InstantPopup);
    connect(ui.resetButton, &QPushButton::clicked, this, [this] {
        m_stats.reset();
        m_alarm.reset();
        m_pacer.setRate(m_page->ui().periodSpin->value() > 0 ? 1000.0 / m_page->ui().periodSpin->value() : 0.0);
        showAlarm();
        m_page->ui().freezeButton->setChecked(false);
        redraw();
    });
    applySettings(true);
}

QualityController::~QualityController() = default;

bool QualityController::pageShown() const
{
    return m_window.ui().mainTab->currentWidget() == m_page && m_page->isVisible();
}

quality::ValueKind QualityController::valueKind() const
{
    return m_page->ui().valueRing->currentIndex() == 0 ? quality::ValueKind::Pixel : quality::ValueKind::Micrometre;
}

quality::BandSource QualityController::bandSource() const
{
    const auto& d = m_session.data;
    return {d.MeasurementValues, d.ParameterRecord, d.CalibrationRecord, m_session.SetpointPixel,
            d.HardwareInfo.PixelCount > 0 ? int(d.HardwareInfo.PixelCount) : 6144};
}

void QualityController::applySettings(bool restart)
{
    const auto& ui = m_page->ui();
    const int subgroup = ui.subgroupSpin->value();
    const auto window = static_cast<std::size_t>(ui.windowSpin->value());
    const int before = m_stats.subgroupSize();
    if (restart)
        m_stats.reset();
    m_stats.configure(subgroup, window);
    if (restart || before != m_stats.subgroupSize()) {
        // The statistics start anew: so does the alarm, whose points they were.
        m_alarm.reset();
        showAlarm();
    }
    ui.rangeChart->setAxisCaption(Axis::Y, subgroup > 1 ? QStringLiteral("R") : QStringLiteral("MR"));
    ui.valueChart->setAxisCaption(Axis::Y, subgroup > 1 ? QStringLiteral("X-bar") : QStringLiteral("X"));
    ui.freezeButton->setChecked(m_stats.limitsFrozen());
    const QString unit = quality::unitName(valueKind());
    ui.lslUnit->setText(unit);
    ui.uslUnit->setText(unit);
    applyLimits();
    redraw();
}

void QualityController::showLimitValues(const quality::SpecLimits& limits)
{
    auto& ui = m_page->ui();
    const QSignalBlocker blockLsl(ui.lslSpin);
    const QSignalBlocker blockUsl(ui.uslSpin);
    ui.lslSpin->setValue(limits.lsl.value_or(0.0));
    ui.uslSpin->setValue(limits.usl.value_or(0.0));
}

void QualityController::applyLimits()
{
    const auto& ui = m_page->ui();
    quality::SpecLimits limits;
    if (ui.sensorBandCheck->isChecked())
        limits = quality::toleranceBand(bandSource(), valueKind());
    else
        limits = {ui.lslSpin->value(), ui.uslSpin->value()};
    if (limits == m_stats.specLimits())
        return;
    m_stats.setSpecLimits(limits);
    if (ui.sensorBandCheck->isChecked())
        showLimitValues(limits); // greyed: the band in force
}

void QualityController::convertOwnLimits()
{
    auto& ui = m_page->ui();
    const quality::ValueKind to = valueKind();
    const quality::ValueKind from = m_limitKind;
    m_limitKind = to;
    if (from == to)
        return;
    if (ui.sensorBandCheck->isChecked()) {
        // Your own limits, kept while the band is in force, follow the unit too.
        auto& q = m_session.settings.Quality;
        const auto c = q.Lsl < q.Usl ? quality::convertLimits({q.Lsl, q.Usl}, from, to, bandSource()) : std::nullopt;
        q.Lsl = c ? c->lsl.value_or(0.0) : 0.0;
        q.Usl = c ? c->usl.value_or(0.0) : 0.0;
        return;
    }
    const quality::SpecLimits own{ui.lslSpin->value(), ui.uslSpin->value()};
    const QString fromUnit = quality::unitName(from), toUnit = quality::unitName(to);
    if (const auto converted = quality::convertLimits(own, from, to, bandSource())) {
        showLimitValues(*converted);
        m_window.ui().statusLine->setText(QStringLiteral("LSL and USL converted from %1 to %2: %3 .. %4 %1 = %5 .. %6 %2")
                                              .arg(fromUnit, toUnit, QString::number(*own.lsl, 'g', 10),
                                                   QString::number(*own.usl, 'g', 10),
                                                   QString::number(ui.lslSpin->value(), 'g', 10),
                                                   QString::number(ui.uslSpin->value(), 'g', 10)));
        return;
    }
    // No slope to convert with: the limits cannot mean the same in the other unit.
    ui.sensorBandCheck->setChecked(true);
    m_window.ui().statusLine->setText(
        QStringLiteral("LSL and USL cannot be converted from %1 to %2 (calibration slope 0): the sensor's band is in "
                       "force!")
            .arg(fromUnit, toUnit));
}

void QualityController::storeSettings()
{
    const auto& ui = m_page->ui();
    auto& q = m_session.settings.Quality;
    q.Value = ui.valueRing->currentIndex() == 0 ? 0 : 1;
    q.SensorTolerance = ui.sensorBandCheck->isChecked();
    if (!q.SensorTolerance) {
        q.Lsl = ui.lslSpin->value();
        q.Usl = ui.uslSpin->value();
    }
    q.AlarmDelay = ui.alarmDelaySpin->value();
    q.LastN = ui.windowSpin->value();
    q.Subgroup = ui.subgroupSpin->value();
    q.PeriodMs = ui.periodSpin->value();
}

void QualityController::restoreSettings()
{
    const quality::QualitySettings q = m_session.settings.Quality;
    auto& ui = m_page->ui();
    {
        const QSignalBlocker blockValue(ui.valueRing);
        const QSignalBlocker blockBand(ui.sensorBandCheck);
        const QSignalBlocker blockWindow(ui.windowSpin);
        const QSignalBlocker blockSubgroup(ui.subgroupSpin);
        const QSignalBlocker blockPeriod(ui.periodSpin);
        const QSignalBlocker blockDelay(ui.alarmDelaySpin);
        ui.valueRing->setCurrentIndex(q.Value == 0 ? 0 : 1);
        ui.sensorBandCheck->setChecked(q.SensorTolerance);
        ui.windowSpin->setValue(q.LastN);
        ui.subgroupSpin->setValue(q.Subgroup);
        ui.periodSpin->setValue(q.PeriodMs);
        ui.alarmDelaySpin->setValue(q.AlarmDelay);
    }
    m_limitKind = valueKind();
    m_alarm.setDelay(q.AlarmDelay);
    m_pacer.setRate(q.PeriodMs > 0 ? 1000.0 / q.PeriodMs : 0.0);
    if (!q.SensorTolerance)
        showLimitValues({q.Lsl, q.Usl});
    ui.lslSpin->setEnabled(!q.SensorTolerance);
    ui.uslSpin->setEnabled(!q.SensorTolerance);
    m_stats.setSpecLimits({}); // shown anew below
    applySettings(true);
    storeSettings(); // as the numerics show them (rounded to their decimals)
}

void QualityController::takeMeasurement()
{
    const auto& values = m_session.data.MeasurementValues;
    const double v = m_page->ui().valueRing->currentIndex() == 0
                         ? double(values.MValue)
                         : double(mqtt::shownMicrometres(values, m_session.data.ParameterRecord));
    // The page's sampling period: the first sample of each period, on a monotonic clock.
    if (!m_pacer.take(m_clock.nsecsElapsed()))
        return;
    takeSample(v, QDateTime::currentMSecsSinceEpoch());
}

void QualityController::takeSample(double value, qint64 timeMs)
{
    // The band follows the parameter set as it is received (a comparison of two values).
    if (m_page->ui().sensorBandCheck->isChecked())
        applyLimits();
    if (!m_stats.add(value, timeMs))
        return; // not a number: counted by the statistics, shown with the figures
    const quality::AlarmState before = m_alarm.state();
    if (const auto e = m_alarm.update(m_stats, value, timeMs))
        raiseAlarm(*e);
    else if (m_alarm.state() != before)
        alarmCleared(before);
    scheduleRedraw();
}

void QualityController::raiseAlarm(const quality::AlarmEvent& e)
{
    showAlarm();
    m_session.link.appendLog(QStringLiteral("Quality alarm: %1, value %2, sample %3\n")
                                 .arg(quality::alarmReason(e.rule), QString::number(e.value, 'g', 10))
                                 .arg(e.index + 1));
    if (m_publish) {
        mqtt::Event event{QStringLiteral("quality-alarm"), e.timeMs, quality::alarmReason(e.rule)};
        for (const auto& [key, value] : quality::alarmFields(e))
            event.numbers.emplace_back(key, value);
        m_publish(std::move(event));
    }
}

void QualityController::alarmCleared(quality::AlarmState before)
{
    showAlarm();
    if (!m_alarm.active() && (before == quality::AlarmState::Unacknowledged ||
                              before == quality::AlarmState::Acknowledged))
        m_session.link.appendLog(QStringLiteral("Quality alarm cleared: %1 points in a row without a fault, sample %2\n")
                                     .arg(m_alarm.delay())
                                     .arg(m_stats.nextIndex()));
}

void QualityController::openRecording()
{
    FileRequest request;
    request.title = QStringLiteral("K-VOX-Series Recording:");
    request.startDir = m_session.paths.projectDir;
    request.defaultName = QStringLiteral("RECORD.DAT");
    request.filter = QStringLiteral("*.dat *.DAT *.csv");
    request.mode = FileDialogMode::Open;
    request.restrictExtension = false;
    QString path;
    if (m_popups.fileSelectPopup(request, path) != 1)
        return;
    openRecordingFile(path);
}

bool QualityController::openRecordingFile(const QString& path)
{
    const QString column =
        m_page->ui().valueRing->currentIndex() == 0 ? QStringLiteral("M-VALUE") : recorder::kDefaultColumn;
    // Progress of a large file in the status line, painted at once (no events run meanwhile).
    int shown = -1;
    const auto progress = [&](qint64 done, qint64 total) {
        const int percent = total >= (qint64{16} << 20) ? static_cast<int>(100 * done / total) : -1;
        if (percent == shown)
            return;
        shown = percent;
        m_window.ui().statusLine->setText(QStringLiteral("Reading %1: %2 %").arg(path).arg(percent));
        m_window.ui().statusLine->repaint();
    };
    recorder::RecordingResult read = recorder::readRecording(path, column, progress);
    if (!read.recording) {
        m_popups.messagePopup(QStringLiteral("ATTENTION!"),
                              QStringLiteral("The recording cannot be opened:\n%1").arg(read.error));
        return false;
    }
    // A recording is analysed whole: the window becomes ALL.
    {
        const QSignalBlocker block(m_page->ui().windowSpin);
        m_page->ui().windowSpin->setValue(0);
    }
    m_stats.reset();
    m_stats.configure(m_page->ui().subgroupSpin->value(), 0);
    m_alarm.reset();
    m_page->ui().freezeButton->setChecked(false);
    applyLimits();
    quality::analyseSeries(m_stats, read.recording->values, read.recording->timesMs);
    showAlarm();
    QString status = QStringLiteral("Recording opened: %1 samples from %2")
                         .arg(read.recording->values.size())
                         .arg(read.recording->start.toString(Qt::ISODate));
    QString why;
    if (m_recordingDisplay && !m_recordingDisplay->showRecording(std::move(*read.recording), &why))
        status += QStringLiteral(" (not in the roll graph: %1)").arg(why);
    m_window.ui().statusLine->setText(status);
    m_window.ui().mainTab->setCurrentWidget(m_page);
    redraw();
    return true;
}

bool QualityController::exportData(QualityExport what)
{
    const ExportItem* item = &kExportItems[0];
    for (const ExportItem& i : kExportItems)
        if (i.what == what)
            item = &i;
    const QString name = QString::fromLatin1(item->name);
    if (m_stats.summary().n == 0) {
        m_window.ui().statusLine->setText(
            QStringLiteral("%1 not saved: no samples yet - RUN, record or open a recording first!").arg(name));
        return false;
    }
    // Drawn now, so that the file holds the figures and charts of the moment.
    redraw();
    auto& ui = m_page->ui();
    QByteArray content;
    switch (what) {
    case QualityExport::ValueChartPng:
        content = pngBytes(chartImage(ui.valueChart));
        break;
    case QualityExport::RangeChartPng:
        content = pngBytes(chartImage(ui.rangeChart));
        break;
    case QualityExport::HistogramPng:
        content = pngBytes(chartImage(ui.histogramChart));
        break;
    case QualityExport::FiguresCsv:
        content = dataexport::toCsv(quality::figuresTable(m_stats));
        break;
    }
    if (content.isEmpty()) {
        m_window.ui().statusLine->setText(QStringLiteral("%1 not saved: the chart cannot be drawn!").arg(name));
        return false;
    }
    m_session.paths.ensureDirectories();
    const ExportResult result =
        exportToFile(m_popups, m_session.paths.projectDir, QString::fromLatin1(item->fileName), content);
    m_window.ui().statusLine->setText(result.statusText(name));
    return result.saved;
}

void QualityController::saveReport()
{
    FileRequest request;
    request.title = QStringLiteral("K-VOX-Series Quality Report:");
    request.startDir = m_session.paths.projectDir;
    request.defaultName = QStringLiteral("QualityReport.pdf");
    request.filter = QStringLiteral("*.pdf");
    request.mode = FileDialogMode::Save;
    QString path;
    const int chosen = m_popups.fileSelectPopup(request, path);
    if (chosen <= 0)
        return;
    if (chosen == 1 && m_popups.confirmPopup(QStringLiteral("ATTENTION!"),
                                             QStringLiteral("Output-File already exist! - Overwrite ?")) == 0)
        return;
    if (!writeReport(path))
        m_popups.messagePopup(QStringLiteral("ATTENTION!"),
                              QStringLiteral("The quality report cannot be written:\n%1").arg(path));
    else
        m_window.ui().statusLine->setText(QStringLiteral("Quality report written: %1").arg(path));
}

QImage QualityController::chartImage(PlotWidget* chart)
{
    if (!chart->isVisible()) {
        // Not laid out while hidden: drawn at the size of the chart the page shows.
        auto& ui = m_page->ui();
        QSize size(640, 320);
        for (PlotWidget* shown : {ui.valueChart, ui.rangeChart, ui.histogramChart})
            if (shown->isVisible() && shown->width() > 100 && shown->height() > 60)
                size = shown->size();
        chart->resize(size);
    }
    return chart->toImage();
}

bool QualityController::writeReport(const QString& path)
{
    redraw();
    QPdfWriter pdf(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setResolution(150);
    pdf.setTitle(QStringLiteral("Quality report"));
    QPainter painter;
    if (!painter.begin(&pdf))
        return false;
    QString sensor = mqtt::sensorMeta(m_session.data).modelName;
    if (sensor.isEmpty())
        sensor = m_session.data.FirmwareIdText.trimmed();
    const quality::ReportHeader header{sensor, int(m_session.data.SerialNumber), m_page->ui().valueRing->currentText()};
    const QStringList lines = quality::reportLines(header, m_stats);
    QFont font = painter.font();
    font.setPointSizeF(9);
    painter.setFont(font);
    const int lineHeight = painter.fontMetrics().lineSpacing();
    const int width = pdf.width();
    const int height = pdf.height();
    int y = lineHeight;
    for (const QString& line : lines) {
        if (y > height - lineHeight) {
            pdf.newPage();
            y = lineHeight;
        }
        painter.drawText(0, y, line);
        y += lineHeight;
    }
    // The three charts below the text when a third of the page is left, else on a page of
    // their own; scaled down alike to fit.
    int top = y + lineHeight;
    if (height - top < height / 3) {
        pdf.newPage();
        top = 0;
    }
    auto& ui = m_page->ui();
    std::vector<QImage> images;
    std::vector<QSize> sizes;
    for (PlotWidget* chart : {ui.valueChart, ui.rangeChart, ui.histogramChart}) {
        images.push_back(chartImage(chart));
        sizes.push_back(images.back().isNull() ? QSize() : images.back().size());
    }
    const std::vector<QRect> places = quality::chartPageLayout(sizes, QSize(width, height - top), lineHeight);
    for (std::size_t i = 0; i < images.size(); ++i)
        if (!places[i].isEmpty())
            painter.drawImage(places[i].translated(0, top), images[i]);
    return painter.end();
}

void QualityController::showAlarm()
{
    using quality::AlarmState;
    const AlarmState state = m_alarm.state();
    const bool flashing = state == AlarmState::Unacknowledged || state == AlarmState::ReturnedUnacknowledged;
    m_lamp->setOnColor(state == AlarmState::ReturnedUnacknowledged ? kReturnedColour : kAlarmColour);
    if (flashing && !m_flash.isActive()) {
        m_flashPhase = true;
        m_flash.start();
    } else if (!flashing) {
        m_flash.stop();
    }
    m_lamp->setOn(flashing ? m_flashPhase : state == AlarmState::Acknowledged);
    m_ack->setEnabled(m_alarm.awaitsAcknowledge());
    static const char* const kStateText[] = {"no alarm", "alarm, not acknowledged", "alarm acknowledged, the cause lasts",
                                             "alarm cleared, not acknowledged"};
    m_lamp->setToolTip(QStringLiteral("Quality: %1").arg(QString::fromLatin1(kStateText[int(state)])));
}

void QualityController::scheduleRedraw()
{
    if (!m_redraw.isActive() && pageShown())
        m_redraw.start();
}

void QualityController::redraw()
{
    drawCharts();
    fillTable();
}

} // namespace kvox::gui
