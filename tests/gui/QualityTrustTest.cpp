// What a quality engineer must be able to trust on the QUALITY page: limits that keep their
// unit, the band the main panel shows, no green Cpk on a process out of control, alarms
// counted in subgroups, a sampling period, the page's settings across a restart, labelled
// lines, a report with the model's name and no nearly empty page, and a page usable at the
// window's default size.
#include "GermanLocale.h"
#include "QualityFixture.h"
#include "measure/MeasurementView.h"
#include "mqtt/MqttPublisher.h"
#include "quality/QualityFigures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

using kvox::gui::MainWindow;
using kvox::gui::QualityPage;

namespace {

class QualityTrustTest : public kvox::test::QualityFixture {
protected:
    /// The labels of `chart`, in plotting order.
    static QStringList labels(const kvox::gui::PlotWidget* chart)
    {
        QStringList out;
        for (int i = 0; i < chart->labelCount(); ++i)
            out << chart->label(i).text;
        return out;
    }
};

int pdfPages(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    if (!p.waitForFinished(20000))
        return -1;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

} // namespace

// Own limits set for M-VALUE [pixel] keep their meaning when VALUE changes to micrometres:
// converted through the calibration slope (and offset), the unit shown beside them, the
// status line says so, and the settings file keeps them in the new unit.
TEST_F(QualityTrustTest, LimitsKeepTheirUnitWhenTheValueChangesUnit)
{
    runFrames(1); // the sensor's records and a frame
    const auto& cal = session->data.CalibrationRecord;
    const double m = session->data.MeasurementValues.MValue; // the object stands still
    ui().valueRing->setCurrentIndex(0);
    ui().sensorBandCheck->setChecked(false);
    ui().lslSpin->setValue(m - 100);
    ui().uslSpin->setValue(m + 500);
    EXPECT_EQ(ui().lslUnit->text(), QStringLiteral("pixel"));
    ASSERT_EQ(session->data.ParameterRecord[kvox::measure::kMeasureMode], 0);
    ui().valueRing->setCurrentIndex(1);
    const double lsl = (m - 100) * cal.umPerPixel() + cal.UmOffset;
    const double usl = (m + 500) * cal.umPerPixel() + cal.UmOffset;
    EXPECT_NEAR(ui().lslSpin->value(), lsl, 0.0005);
    EXPECT_NEAR(ui().uslSpin->value(), usl, 0.0005);
    EXPECT_EQ(ui().lslUnit->text(), QStringLiteral("\u00b5m"));
    EXPECT_EQ(ui().uslUnit->text(), QStringLiteral("\u00b5m"));
    EXPECT_TRUE(window->ui().statusLine->text().startsWith(QStringLiteral("LSL and USL converted from pixel to")))
        << window->ui().statusLine->text().toStdString();
    EXPECT_EQ(quality().statistics().specLimits().lsl, ui().lslSpin->value());
    EXPECT_EQ(session->settings.Quality.Value, 1);
    EXPECT_EQ(session->settings.Quality.Lsl, ui().lslSpin->value());
    // Samples of the object lie inside in micrometres as they did in pixels.
    runFrames(20);
    EXPECT_EQ(quality().statistics().capability().aboveUsl, 0u);
    EXPECT_EQ(quality().statistics().capability().belowLsl, 0u);
    ui().valueRing->setCurrentIndex(0); // and back
    EXPECT_NEAR(ui().lslSpin->value(), m - 100, 0.001);
    EXPECT_NEAR(ui().uslSpin->value(), m + 500, 0.001);
}

// With SENSOR TOLERANCE the page judges against the band the main panel shows (here the
// frame's set-point and sensor tolerance, "Hardware-Mode" 1), shown greyed in LSL and USL;
// the table leads with LSL, USL, UCL, CL and LCL.
TEST_F(QualityTrustTest, SensorBandIsTheMainPanelsBandShownGreyed)
{
    showPage();
    ui().sensorBandCheck->setChecked(true);
    runFrames(10);
    const auto& d = session->data;
    const kvox::measure::Evaluation e =
        kvox::measure::evaluate(d.MeasurementValues, d.ParameterRecord, session->SetpointPixel, d.HardwareInfo.PixelCount);
    EXPECT_FALSE(ui().lslSpin->isEnabled());
    EXPECT_EQ(ui().lslSpin->value(), double(e.lower));
    EXPECT_EQ(ui().uslSpin->value(), double(e.upper));
    EXPECT_EQ(quality().statistics().specLimits(), (kvox::quality::SpecLimits{double(e.lower), double(e.upper)}));
    // The main panel's TOL+ and TOL- displays (millimetres through the slope) span the same band.
    const double spanMm = (ui().uslSpin->value() - ui().lslSpin->value()) * d.CalibrationRecord.UmSlopeX16384 / 16384000.0;
    EXPECT_NEAR(spanMm, window->ui().upperTolMmDisplay->value() + window->ui().lowerTolMmDisplay->value(), 0.02);
    quality().redraw();
    EXPECT_EQ(figure("lsl"), QString::number(e.lower));
    EXPECT_EQ(figure("usl"), QString::number(e.upper));
    const auto l = quality().statistics().limits();
    ASSERT_TRUE(l);
    EXPECT_EQ(figure("cl"), QString::number(l->centre, 'g', 6));
    EXPECT_EQ(ui().figuresTable->item(0, 0)->text(), QStringLiteral("lsl"));
    for (const char* key : {"ucl", "lcl"})
        EXPECT_FALSE(figure(key).isEmpty()) << key;
}

// A process far inside wide limits (Cpk above 1.33) with a rule violation in the window:
// the page says it is not in statistical control and never shows Cpk in green.
TEST_F(QualityTrustTest, NoGreenCpkOnAProcessOutOfControl)
{
    showPage();
    ownLimitsAndSetA(0.0, 100.0);
    int64_t t = 10000;
    quality().redraw();
    const QColor green(0x00, 0xC0, 0x00);
    EXPECT_EQ(ui().cpkText->palette().color(QPalette::Window), green); // in control: Cpk 11.34
    ui().freezeButton->setChecked(true);
    quality().takeSample(11.0, t += 1000); // rule 1
    quality().redraw();
    ASSERT_FALSE(quality().statistics().inStatisticalControl());
    EXPECT_NE(ui().cpkText->palette().color(QPalette::Window), green);
    EXPECT_TRUE(ui().cpkText->text().contains(QStringLiteral("Not in statistical control")))
        << ui().cpkText->text().toStdString();
}

// SUBGROUP 5, ALARM DELAY 2: two subgroups in a row beyond the frozen limits raise the alarm.
TEST_F(QualityTrustTest, AlarmDelayCountsSubgroups)
{
    int events = 0;
    quality().setEventPublisher([&events](kvox::mqtt::Event) { ++events; });
    ui().subgroupSpin->setValue(5);
    ui().alarmDelaySpin->setValue(2);
    int64_t t = 0;
    for (int i = 0; i < 50; ++i)
        quality().takeSample(10.0 + (i % 2 ? 0.5 : -0.5), t += 100);
    ui().freezeButton->setChecked(true);
    for (int i = 0; i < 10; ++i)
        quality().takeSample(20.0 + i % 2, t += 100);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(quality().alarmOn());
}

// PERIOD: of RUN at full speed only the first sample of each period counts.
TEST_F(QualityTrustTest, SamplingPeriodTakesTheFirstSampleOfEachPeriod)
{
    showPage();
    ui().periodSpin->setValue(100);
    ui().resetButton->click();
    auto& loops = controller->transfer();
    const uint64_t framesBefore = loops.framesShown();
    QElapsedTimer elapsed;
    elapsed.start();
    // RUN until 4 samples were taken, then STOP.
    auto c = QObject::connect(&loops, &kvox::gui::TransferLoops::frameShown, [this, &loops] {
        if (quality().statistics().summary().n >= 4)
            loops.stopCommit();
    });
    window->ui().runButton->click();
    QObject::disconnect(c);
    const auto ms = elapsed.elapsed();
    const auto n = quality().statistics().summary().n;
    const uint64_t frames = loops.framesShown() - framesBefore;
    EXPECT_GE(n, 4u);
    EXPECT_LE(n, std::size_t(ms / 100 + 1)) << ms << " ms";
    EXPECT_GT(frames, n) << "every frame of RUN was a sample";
    std::printf("[ figures  ] PERIOD 100 ms: %llu frames of RUN in %lld ms, %zu samples taken\n",
                static_cast<unsigned long long>(frames), static_cast<long long>(ms), n);
}

// LAST N, PERIOD, SUBGROUP and ALARM DELAY come back after a restart, written with the limits.
TEST_F(QualityTrustTest, PageSettingsComeBackAfterARestart)
{
    kvox::test::GermanLocale german;
    ui().windowSpin->setValue(200);
    ui().periodSpin->setValue(250);
    ui().subgroupSpin->setValue(5);
    ui().alarmDelaySpin->setValue(3);
    restart();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ui().windowSpin->value(), 200);
    EXPECT_EQ(ui().periodSpin->value(), 250);
    EXPECT_EQ(ui().subgroupSpin->value(), 5);
    EXPECT_EQ(ui().alarmDelaySpin->value(), 3);
    EXPECT_EQ(quality().statistics().subgroupSize(), 5);
    EXPECT_EQ(quality().statistics().window(), 200u);
    QFile f(session->paths.settingsPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("Alarm delay = 3\nLast N = 200\nSubgroup = 5\nPeriod ms = 250\n")) << text.toStdString();
}

// The lines of the charts say what they are, on the page and so in the report.
TEST_F(QualityTrustTest, ChartLinesAreLabelled)
{
    showPage();
    ui().viewRing->setCurrentIndex(QualityPage::All);
    ownLimitsAndSetA(9.0, 11.0);
    quality().redraw();
    EXPECT_EQ(labels(ui().valueChart), (QStringList{"CL", "UCL", "LCL", "LSL", "USL"}));
    EXPECT_EQ(labels(ui().rangeChart), (QStringList{"CL", "UCL", "LCL"}));
    EXPECT_EQ(labels(ui().histogramChart), (QStringList{"LSL", "USL"}));
    ASSERT_EQ(ui().valueChart->labelCount(), 5);
    EXPECT_EQ(ui().valueChart->label(1).y, quality().statistics().limits()->upper);
}

// The report names the model after "Sensor:" and puts the charts below a short text on
// the same page: one page, not a nearly empty one.
TEST_F(QualityTrustTest, ReportNamesTheModelOnOnePage)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        GTEST_SKIP() << "pdftotext, pdfinfo (poppler-utils) are not installed";
    showPage();
    ownLimitsAndSetA(9.0, 11.0, 1'700'000'000'000);
    const QString pdf = home.filePath(QStringLiteral("Report.pdf"));
    ASSERT_TRUE(quality().writeReport(pdf));
    const QString model = kvox::mqtt::sensorMeta(session->data).modelName;
    ASSERT_FALSE(model.isEmpty());
    const QString text = kvox::test::pdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Sensor: %1, serial number").arg(model))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Process: in statistical control"))) << text.toStdString();
    EXPECT_EQ(pdfPages(pdf), 1);
}

// At the window's default size every page tab is in view (QUALITY too, whichever page is
// shown), and the chart shown takes the page's width.
TEST_F(QualityTrustTest, UsableAtTheDefaultSize)
{
    window->resize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight);
    window->show();
    window->ui().mainTab->setCurrentIndex(MainWindow::kEvaluationPage);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTabBar* bar = window->ui().mainTab->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        const QRect r = bar->tabRect(i);
        EXPECT_TRUE(bar->rect().contains(r)) << bar->tabText(i).toStdString() << " at " << r.x() << "+" << r.width()
                                             << " in " << bar->width();
    }
    window->ui().mainTab->setCurrentWidget(&quality().page());
    QApplication::processEvents();
    ASSERT_EQ(ui().viewRing->currentIndex(), QualityPage::ControlChart);
    EXPECT_TRUE(ui().valueChart->isVisible());
    EXPECT_FALSE(ui().rangeChart->isVisible());
    EXPECT_GE(ui().valueChart->width(), 300);
    EXPECT_GE(ui().valueChart->height(), 150);
    ui().viewRing->setCurrentIndex(QualityPage::Figures);
    QApplication::processEvents();
    EXPECT_TRUE(ui().figuresTable->isVisible());
    EXPECT_GE(ui().figuresTable->width(), 300);
    EXPECT_LE(window->minimumSizeHint().width(), MainWindow::kDefaultWidth);
    EXPECT_LE(window->minimumSizeHint().height(), MainWindow::kDefaultHeight);
}
