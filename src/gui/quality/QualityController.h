#pragma once
// The QUALITY page's controller: keeps the quality statistics (core/quality) of the measured
// value as RUN and the recorder deliver samples, and shows them on the page.
//
// Samples: every frame RUN takes (LoopService::measurementTaken) and every sample
// the recorder takes (RecordingEvents::sampleRecorded) adds M-VALUE [pixel] or the shown
// micrometre value ("M-VAL [um]": M-VAL[um] in "Measure-Mode" 1, else the second
// micrometre value, as the main panel shows it), with the time it arrived; with a PERIOD
// only the first sample of each period (on a monotonic clock, as the MQTT rate limit
// thins samples). Adding is O(1); the page is redrawn at most five times a second and only
// while it is shown, so a hidden page costs the statistics alone per sample.
//
// Settings: the value (a change starts anew: the units differ), the window (last N
// samples, 0 = everything since RESET STATISTICS), the sampling period, the subgroup size
// (a change starts anew), the tolerance limits, ALARM DELAY, FREEZE LIMITS (phase II: the
// control limits of the moment stay) and RESET STATISTICS. Limits: with SENSOR TOLERANCE
// the band the main panel shows (quality::toleranceBand over the last frame, the parameter
// and calibration records, in every "Hardware-Mode"), followed as they change and shown
// greyed in LSL and USL; otherwise the two numerics. The limits keep their unit (shown
// beside them): a change of the value's unit converts them (quality::convertLimits) and
// the status line says so. Value, limits, LAST N, PERIOD, SUBGROUP and ALARM DELAY are
// kept in `Session::settings.Quality` as they change (the settings file's "QUALITY"
// section, written when the program closes) and taken from there by `restoreSettings`.
//
// Alarm (core/quality/QualityAlarm.h, its states after ISA-18.2, delay from ALARM DELAY
// in judged points): the QUALITY lamp beside the status line flashes red while an alarm
// is not acknowledged, is steady red while it is acknowledged and its cause lasts,
// flashes amber when it cleared unacknowledged, and is dark otherwise. A new alarm writes
// a line to the connection log ("Quality alarm: rule 1 (a point beyond 3 sigma), value 11,
// sample 11") and gives the event publisher (MQTT, where publishing is on) the event
// "quality-alarm" at the sample's time with the reason as detail and the fields rule,
// value, lsl, usl, ucl, lcl and sample; its clearing writes a line too. ACK (dimmed while
// nothing awaits it) acknowledges; RESET STATISTICS and a restart of the statistics clear it.
//
// OPEN RECORDING…: a recorder file or a CSV of the command-line tool (RecordingReader.h)
// takes the window's place (the window becomes ALL): its column of the chosen value (M-VALUE or M-VAL[um]) is
// analysed whole, the rules checked against the limits of the whole file (phase I), no
// alarm raised. A file that cannot be read is refused with its wrong line in a message and
// the statistics stay as they were. The file also goes to the main panel's roll graph
// (`setRecordingDisplay`), to be zoomed and scrolled there; the status line says when the
// roll graph cannot take it (RUN, VIDEO or a recording runs).
//
// EXPORT… saves the control chart, the range chart or the histogram as PNG (as drawn on
// the page) or the figures as CSV (quality::figuresTable: one column per figure, decimal
// point whatever the locale), through the file dialog and the overwrite question the
// main panel's graph export uses (gui/popups/FileExport.h); the outcome in the status line.
//
// QUALITY REPORT… writes a PDF (Qt's PDF writer, A4) with the sensor's model and serial
// number, the time range, the limits, the state of control, the figures, the violations
// and the charts with their labelled lines: the charts follow the text on its last page
// when at least a third of that page is free, else on a page of their own.
//
// Runs on the user-interface thread.

#include "mqtt/MqttPayload.h"
#include "mqtt/SampleBuffer.h"
#include "quality/QualityAlarm.h"
#include "quality/QualityStatistics.h"
#include "quality/ToleranceBand.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

class QImage;
class QMenu;
class QPushButton;

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class LampWidget;
class MainWindow;
class Popups;
class PlotWidget;
class QualityPage;
class LoopService;
class RecordingDisplay;
class RecordingEvents;

enum class QualityExport { ValueChartPng, RangeChartPng, HistogramPng, FiguresCsv };

class QualityController : public QObject {
    Q_OBJECT
public:
    QualityController(app::Session& session, MainWindow& window, Popups& popups, LoopService& loops,
                      RecordingEvents& recorder, QObject* parent = nullptr);
    ~QualityController() override;

    QualityPage& page() { return *m_page; }
    const quality::QualityStatistics& statistics() const { return m_stats; }

    /// Adds one sample of the watched value (what the RUN and recorder hooks call).
    void takeSample(double value, qint64 timeMs);
    /// Redraws the page now (charts, table, Cpk).
    void redraw();
    /// Shows the value and the limits of `Session::settings.Quality` and starts anew with them.
    void restoreSettings();
    /// Where alarm events go ("quality-alarm" with its fields); none by default.
    void setEventPublisher(std::function<void(mqtt::Event)> publish) { m_publish = std::move(publish); }
    /// Where an opened recording is shown besides this page (the roll graph); none by default.
    void setRecordingDisplay(RecordingDisplay* display) { m_recordingDisplay = display; }
    bool alarmOn() const { return m_alarm.active(); }
    quality::AlarmState alarmState() const { return m_alarm.state(); }
    LampWidget* alarmLamp() { return m_lamp; }
    QPushButton* acknowledgeButton() { return m_ack; }

    /// OPEN RECORDING…: asks for the file and analyses it.
    void openRecording();
    /// Analyses the recorded file at `path`; false (with the reason in a message) when it
    /// cannot be read.
    bool openRecordingFile(const QString& path);

    /// EXPORT…: asks for a file and saves `what` there. True when the file was written.
    bool exportData(QualityExport what);
    QMenu* exportMenu() const { return m_exportMenu; }

    /// QUALITY REPORT…: asks for a file name and writes the report.
    void saveReport();
    /// Writes the report as a PDF (A4): the lines of quality::reportLines, then the two
    /// control charts and the histogram as drawn on the page. False when it cannot be
    /// written.
    bool writeReport(const QString& path);

    /// Redraws after at most 200 ms if the page is shown; nothing while it is hidden.
    void scheduleRedraw();

private:
    void takeMeasurement();
    quality::ValueKind valueKind() const;
    quality::BandSource bandSource() const;
    void applySettings(bool restart);
    void applyLimits();
    /// Shows `limits` in LSL and USL without taking them as typed.
    void showLimitValues(const quality::SpecLimits& limits);
    /// After a change of the value's unit: your own limits into the new unit.
    void convertOwnLimits();
    void storeSettings();
    void alarmCleared(quality::AlarmState before);
    /// The chart as an image; a chart the page does not show is drawn at the shown one's size.
    QImage chartImage(PlotWidget* chart);
    void drawCharts();
    void fillTable();
    bool pageShown() const;
    void raiseAlarm(const quality::AlarmEvent& e);
    void showAlarm();

    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    QualityPage* m_page = nullptr; ///< owned by the main tab control
    quality::QualityStatistics m_stats;
    QTimer m_redraw;
    quality::QualityAlarm m_alarm;
    quality::ValueKind m_limitKind = quality::ValueKind::Pixel; ///< the unit LSL and USL hold
    mqtt::RatePacer m_pacer;                                    ///< the page's sampling period
    QElapsedTimer m_clock;
    QTimer m_flash; ///< flashes the lamp while the alarm awaits ACK
    bool m_flashPhase = false;
    LampWidget* m_lamp = nullptr;  ///< owned by the window
    QPushButton* m_ack = nullptr;  ///< owned by the window
    QMenu* m_exportMenu = nullptr; ///< owned by the page's EXPORT button
    std::function<void(mqtt::Event)> m_publish;
    RecordingDisplay* m_recordingDisplay = nullptr;
};

} // namespace kvox::gui
