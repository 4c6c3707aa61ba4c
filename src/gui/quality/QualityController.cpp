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
#include "quality/Histogram.h"
#include "quality/QualityFigures.h"
#include "quality/QualityReportText.h"
#include "quality/ToleranceBand.h"
#include "recorder/RecordingReader.h"

#include <QDateTime>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <vector>

namespace kvox::gui {

namespace {

using Axis = PlotWidget::Axis;

const QColor kValueColour(0x00, 0x00, 0x80);
const QColor kCentreColour(0x00, 0x80, 0x00);
const QColor kControlColour(0xFF, 0x80, 0x00);
const QColor kSpecColour(0xFF, 0x00, 0x00);
const QColor kViolationColour(0xFF, 0x00, 0x00);

void horizontal(PlotWidget* chart, double x1, double x2, double y, const QColor& colour)
{
    const double xs[2] = {x1, x2};
    const double ys[2] = {y, y};
    chart->plotXY(xs, ys, 2, colour);
}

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

QString figureText(const quality::Figure& f)
{
    if (!f.value)
        return QStringLiteral("-");
    if (f.count)
        return QString::number(static_cast<qlonglong>(*f.value));
    return QString::number(*f.value, 'g', 6);
}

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

    // The alarm lamp and its acknowledge button beside the status line.
    m_lamp = new LampWidget(&window);
    m_lamp->setObjectName(QStringLiteral("qualityLamp"));
    m_lamp->setLabel(QStringLiteral("QUALITY"));
    m_lamp->setOnColor(QColor(0xFF, 0x00, 0x00));
    m_ack = new QPushButton(QStringLiteral("ACK"), &window);
    m_ack->setObjectName(QStringLiteral("qualityAckButton"));
    m_ack->setEnabled(false);
    window.ui().statusLayout->addWidget(m_lamp);
    window.ui().statusLayout->addWidget(m_ack);
    const QString lampHelp = QStringLiteral("QUALITY:\nLights red when a sample breaks a control\nrule or lies outside "
                                            "the tolerance\nlimits for ALARM DELAY samples in a row.");
    const QString ackHelp = QStringLiteral("ACK:\nAcknowledges the quality alarm; it comes\non again only after a "
                                           "good sample.\nDimmed while no alarm is on.");
    for (auto [widget, text] : {std::pair<QWidget*, QString>{m_lamp, lampHelp}, {m_ack, ackHelp}}) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, widget, text] { m_window.showHelp(text, widget); });
    }
    // The page's controls explain themselves on a right click, like every control.
    const std::pair<QWidget*, const char*> pageHelp[] = {
        {ui.valueRing, "VALUE:\nM-VALUE [pixel] or M-VAL [\u00b5m], the value\nwatched; a change starts anew."},
        {ui.windowSpin, "LAST N:\nThe last N samples count; ALL (0) counts\neverything since RESET STATISTICS."},
        {ui.subgroupSpin, "SUBGROUP:\n1: individuals (sigma within = MR-bar / 1.128);\n2..10: X-bar and R of "
                          "consecutive samples\n(sigma within = R-bar / d2)."},
        {ui.sensorBandCheck, "SENSOR TOLERANCE:\nOn: the limits are the sensor's band,\nTeach-Value - "
                             "Lower-Tolerance ..\nTeach-Value + Upper-Tolerance.\nOff: LSL and USL below."},
        {ui.lslSpin, "LSL:\nLower tolerance limit (with\nSENSOR TOLERANCE off)."},
        {ui.uslSpin, "USL:\nUpper tolerance limit (with\nSENSOR TOLERANCE off)."},
        {ui.alarmDelaySpin, "ALARM DELAY:\nAlarming samples in a row before the\nQUALITY lamp lights."},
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
    connect(ui.alarmDelaySpin, &QSpinBox::valueChanged, this, [this](int n) { m_alarm.setDelay(n); });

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
        applySettings(true);
        storeSettings();
    });
    connect(ui.subgroupSpin, &QSpinBox::valueChanged, this, [this] { applySettings(false); });
    connect(ui.windowSpin, &QSpinBox::valueChanged, this, [this] { applySettings(false); });
    connect(ui.sensorBandCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_page->ui().lslSpin->setEnabled(!on);
        m_page->ui().uslSpin->setEnabled(!on);
        applyLimits();
        storeSettings();
        redraw();
    });
    for (QDoubleSpinBox* spin : {ui.lslSpin, ui.uslSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] {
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

void QualityController::applySettings(bool restart)
{
    const auto& ui = m_page->ui();
    const int subgroup = ui.subgroupSpin->value();
    const auto window = static_cast<std::size_t>(ui.windowSpin->value());
    if (restart)
        m_stats.reset();
    m_stats.configure(subgroup, window);
    ui.rangeChart->setAxisCaption(Axis::Y, subgroup > 1 ? QStringLiteral("R") : QStringLiteral("MR"));
    ui.valueChart->setAxisCaption(Axis::Y, subgroup > 1 ? QStringLiteral("X-bar") : QStringLiteral("X"));
    ui.freezeButton->setChecked(m_stats.limitsFrozen());
    applyLimits();
    redraw();
}

void QualityController::applyLimits()
{
    const auto& ui = m_page->ui();
    quality::SpecLimits limits;
    if (ui.sensorBandCheck->isChecked()) {
        const auto kind =
            ui.valueRing->currentIndex() == 0 ? quality::ValueKind::Pixel : quality::ValueKind::Micrometre;
        limits = quality::toleranceBand(m_session.data.ParameterRecord, m_session.data.CalibrationRecord, kind);
    } else {
        limits = {ui.lslSpin->value(), ui.uslSpin->value()};
    }
    if (!(limits == m_stats.specLimits()))
        m_stats.setSpecLimits(limits);
}

void QualityController::storeSettings()
{
    const auto& ui = m_page->ui();
    auto& q = m_session.settings.Quality;
    q.Value = ui.valueRing->currentIndex() == 0 ? 0 : 1;
    q.SensorTolerance = ui.sensorBandCheck->isChecked();
    q.Lsl = ui.lslSpin->value();
    q.Usl = ui.uslSpin->value();
}

void QualityController::restoreSettings()
{
    const quality::QualitySettings q = m_session.settings.Quality;
    auto& ui = m_page->ui();
    {
        const QSignalBlocker blockValue(ui.valueRing);
        const QSignalBlocker blockBand(ui.sensorBandCheck);
        const QSignalBlocker blockLsl(ui.lslSpin);
        const QSignalBlocker blockUsl(ui.uslSpin);
        ui.valueRing->setCurrentIndex(q.Value == 0 ? 0 : 1);
        ui.sensorBandCheck->setChecked(q.SensorTolerance);
        ui.lslSpin->setValue(q.Lsl);
        ui.uslSpin->setValue(q.Usl);
    }
    ui.lslSpin->setEnabled(!q.SensorTolerance);
    ui.uslSpin->setEnabled(!q.SensorTolerance);
    applySettings(true);
    storeSettings(); // as the numerics show them (rounded to their decimals)
}

void QualityController::takeMeasurement()
{
    const auto& values = m_session.data.MeasurementValues;
    const double v = m_page->ui().valueRing->currentIndex() == 0
                         ? double(values.MValue)
                         : double(mqtt::shownMicrometres(values, m_session.data.ParameterRecord));
    takeSample(v, QDateTime::currentMSecsSinceEpoch());
}

void QualityController::takeSample(double value, qint64 timeMs)
{
    // The band follows the parameter set as it is received (a comparison of two values).
    if (m_page->ui().sensorBandCheck->isChecked())
        applyLimits();
    m_stats.add(value, timeMs);
    if (const auto e = m_alarm.update(m_stats, value, timeMs))
        raiseAlarm(*e);
    scheduleRedraw();
}

void QualityController::raiseAlarm(const quality::AlarmEvent& e)
{
    showAlarm();
    m_session.link.appendLog(QStringLiteral("Quality alarm: %1, value %2, sample %3\n")
                                 .arg(quality::alarmReason(e.rule), QString::number(e.value, 'g', 10))
                                 .arg(e.index + 1));
    if (m_publish)
        m_publish(QStringLiteral("quality-alarm"), quality::alarmDetail(e));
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
        content = pngBytes(ui.valueChart->toImage());
        break;
    case QualityExport::RangeChartPng:
        content = pngBytes(ui.rangeChart->toImage());
        break;
    case QualityExport::HistogramPng:
        content = pngBytes(ui.histogramChart->toImage());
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
    const quality::ReportHeader header{m_session.data.FirmwareIdText, int(m_session.data.SerialNumber),
                                       m_page->ui().valueRing->currentText()};
    const QStringList lines = quality::reportLines(header, m_stats);
    QFont font = painter.font();
    font.setPointSizeF(9);
    painter.setFont(font);
    const int lineHeight = painter.fontMetrics().lineSpacing();
    const int width = pdf.width();
    int y = lineHeight;
    const int textBottom = pdf.height() / 2;
    for (const QString& line : lines) {
        if (y > textBottom) {
            pdf.newPage();
            y = lineHeight;
        }
        painter.drawText(0, y, line);
        y += lineHeight;
    }
    pdf.newPage();
    // The three charts on one page, scaled down alike where a tall window made them
    // taller than the page.
    auto& ui = m_page->ui();
    std::vector<QImage> images;
    std::vector<QSize> sizes;
    for (PlotWidget* chart : {ui.valueChart, ui.rangeChart, ui.histogramChart}) {
        images.push_back(chart->toImage());
        sizes.push_back(images.back().isNull() ? QSize() : images.back().size());
    }
    const std::vector<QRect> places = quality::chartPageLayout(sizes, QSize(width, pdf.height()), lineHeight);
    for (std::size_t i = 0; i < images.size(); ++i)
        if (!places[i].isEmpty())
            painter.drawImage(places[i], images[i]);
    return painter.end();
}

void QualityController::showAlarm()
{
    m_lamp->setOn(m_alarm.active());
    m_ack->setEnabled(m_alarm.active());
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

void QualityController::drawCharts()
{
    auto& ui = m_page->ui();
    PlotWidget* value = ui.valueChart;
    PlotWidget* range = ui.rangeChart;
    PlotWidget* hist = ui.histogramChart;
    value->deleteAllPlots();
    range->deleteAllPlots();
    hist->deleteAllPlots();

    const std::vector<quality::ChartPoint> points = m_stats.chartPoints();
    if (!points.empty()) {
        std::vector<double> x, y, rx, ry;
        x.reserve(points.size());
        y.reserve(points.size());
        for (const auto& p : points) {
            x.push_back(double(p.index + 1));
            y.push_back(p.value);
            if (p.range) {
                rx.push_back(double(p.index + 1));
                ry.push_back(*p.range);
            }
        }
        const double x1 = x.front(), x2 = std::max(x.back(), x.front() + 1);
        value->plotXY(x.data(), y.data(), int(x.size()), kValueColour);
        if (!rx.empty())
            range->plotXY(rx.data(), ry.data(), int(rx.size()), kValueColour);
        if (const auto l = m_stats.limits()) {
            horizontal(value, x1, x2, l->centre, kCentreColour);
            horizontal(value, x1, x2, l->upper, kControlColour);
            horizontal(value, x1, x2, l->lower, kControlColour);
            horizontal(range, x1, x2, l->rangeCentre, kCentreColour);
            horizontal(range, x1, x2, l->rangeUpper, kControlColour);
            horizontal(range, x1, x2, l->rangeLower, kControlColour);
        }
        const auto& limits = m_stats.specLimits();
        for (const auto& s : {limits.lsl, limits.usl})
            if (s)
                horizontal(value, x1, x2, *s, kSpecColour);
        std::vector<double> vx, vy;
        for (const auto& v : m_stats.violations()) {
            vx.push_back(double(v.index + 1));
            vy.push_back(v.value);
        }
        if (!vx.empty())
            value->plotXY(vx.data(), vy.data(), int(vx.size()), kViolationColour, PlotWidget::PlotStyle::Points);
    }

    const quality::Summary s = m_stats.summary();
    const quality::Histogram h = quality::histogram(m_stats.values(), s, m_stats.specLimits());
    for (std::size_t i = 0; i < h.counts.size(); ++i)
        if (h.counts[i] > 0) {
            const double left = h.lower + h.width * double(i);
            hist->plotRectangle(left, 0, left + h.width, double(h.counts[i]), kValueColour, QColor(0xA0, 0xA0, 0xE0));
        }
    if (!h.curveX.empty())
        hist->plotXY(h.curveX.data(), h.curveY.data(), int(h.curveX.size()), kCentreColour);
    if (!h.counts.empty()) {
        const double top = std::max<double>(1.0, double(*std::max_element(h.counts.begin(), h.counts.end())));
        for (const auto& limit : {m_stats.specLimits().lsl, m_stats.specLimits().usl})
            if (limit) {
                const double xs[2] = {*limit, *limit};
                const double ys[2] = {0, top};
                hist->plotXY(xs, ys, 2, kSpecColour);
            }
    }
}

void QualityController::fillTable()
{
    auto& ui = m_page->ui();
    const std::vector<quality::Figure> figures = quality::figures(m_stats);
    QTableWidget* table = ui.figuresTable;
    table->setRowCount(int(figures.size()));
    std::optional<double> cpk;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const auto& f = figures[i];
        const int row = int(i);
        auto* name = table->item(row, 0);
        if (!name) {
            table->setItem(row, 0, name = new QTableWidgetItem);
            table->setItem(row, 1, new QTableWidgetItem);
        }
        name->setText(QString::fromLatin1(f.key.data(), qsizetype(f.key.size())));
        table->item(row, 1)->setText(figureText(f));
        if (f.key == "cpk")
            cpk = f.value;
    }
    QColor colour;
    switch (quality::gradeCpk(cpk)) {
    case quality::CpkGrade::Green:
        colour = QColor(0x00, 0xC0, 0x00);
        break;
    case quality::CpkGrade::Amber:
        colour = QColor(0xFF, 0xBF, 0x00);
        break;
    case quality::CpkGrade::Red:
        colour = QColor(0xFF, 0x00, 0x00);
        break;
    case quality::CpkGrade::None:
        colour = m_page->palette().color(QPalette::Window);
        break;
    }
    QPalette p = ui.cpkText->palette();
    p.setColor(QPalette::Window, colour);
    ui.cpkText->setPalette(p);
    ui.cpkText->setText(cpk ? QStringLiteral("Cpk %1").arg(*cpk, 0, 'f', 2) : QStringLiteral("Cpk -"));
}

} // namespace kvox::gui
