// The QUALITY page: after the five pages of the main panel, fed by RUN against the
// simulator, figures of a worked data set in its table with Cpk graded by colour, the
// sensor's tolerance band as default limits, frozen limits with a marked violation, and
// no drawing while the page is hidden.
#include "gui/quality/QualityPage.h"
#include "QualityFixture.h"
#include "gui/quality/QualityController.h"
#include "gui/widgets/LampWidget.h"
#include "mqtt/MqttPayload.h"
#include "gui/window/HelpPanel.h"
#include "params/HelpTexts.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using kvox::gui::MainWindow;
using kvox::gui::QualityController;

namespace {

using kvox::test::kSetA;

class QualityPageTest : public kvox::test::QualityFixture {};

} // namespace

TEST_F(QualityPageTest, ComesAfterTheFivePagesWhichStayAsTheyWere)
{
    QTabWidget* tabs = window->ui().mainTab;
    ASSERT_EQ(tabs->count(), 6);
    EXPECT_EQ(tabs->widget(MainWindow::kEvaluationPage), window->evaluationPage());
    EXPECT_EQ(tabs->widget(MainWindow::kVideoPage), window->videoPage());
    EXPECT_EQ(tabs->widget(MainWindow::kCalibrationPage), window->calibrationPage());
    EXPECT_EQ(tabs->widget(MainWindow::kRecorderPage), window->recorderPage());
    EXPECT_EQ(tabs->widget(MainWindow::kConnectionPage), window->connectionPage());
    EXPECT_EQ(tabs->widget(5), &quality().page());
    EXPECT_EQ(tabs->tabText(5), QStringLiteral("QUALITY"));
}

// Individuals 10.2 .. 10.0 against 9 .. 11: Cp 1.128 and Cpk 1.0716 (worked by hand):
// amber. Limits 10.5 .. 11: Cpk (10.05 - 10.5)/... < 0: red; 8 .. 12: Cpk 2.2 green.
TEST_F(QualityPageTest, WorkedFiguresInTheTableAndCpkByColour)
{
    showPage();
    ui().sensorBandCheck->setChecked(false);
    ui().lslSpin->setValue(9.0);
    ui().uslSpin->setValue(11.0);
    int64_t t = 0;
    for (const double v : kSetA)
        quality().takeSample(v, t += 1000);
    quality().redraw();
    EXPECT_EQ(figure("n"), QStringLiteral("10"));
    EXPECT_EQ(figure("mean"), QStringLiteral("10.05"));
    EXPECT_EQ(figure("cp"), QStringLiteral("1.128"));
    EXPECT_EQ(figure("cpk"), QStringLiteral("1.0716"));
    EXPECT_EQ(ui().cpkText->text(), QStringLiteral("Cpk 1.07"));
    EXPECT_EQ(ui().cpkText->palette().color(QPalette::Window), QColor(0xFF, 0xBF, 0x00));

    ui().lslSpin->setValue(8.0);
    ui().uslSpin->setValue(12.0); // Cpk 1.95 / (3 x 0.29551) = 2.2
    EXPECT_EQ(ui().cpkText->palette().color(QPalette::Window), QColor(0x00, 0xC0, 0x00));
    ui().lslSpin->setValue(10.1); // mean below LSL: Cpk negative
    EXPECT_EQ(ui().cpkText->palette().color(QPalette::Window), QColor(0xFF, 0x00, 0x00));

    ui().resetButton->click();
    EXPECT_EQ(figure("n"), QStringLiteral("0"));
    EXPECT_EQ(figure("cpk"), QStringLiteral("-"));
}

TEST_F(QualityPageTest, FrozenLimitsMarkAViolation)
{
    showPage();
    ui().sensorBandCheck->setChecked(false);
    int64_t t = 0;
    for (const double v : kSetA)
        quality().takeSample(v, t += 1000);
    ui().freezeButton->setChecked(true);
    ASSERT_TRUE(quality().statistics().limitsFrozen());
    quality().redraw();
    const int before = ui().valueChart->plotCount();
    quality().takeSample(11.0, t += 1000); // 3.2 sigma above the frozen centre
    quality().redraw();
    ASSERT_EQ(quality().statistics().violations().size(), 1u);
    EXPECT_EQ(figure("rule_1"), QStringLiteral("1"));
    EXPECT_EQ(ui().valueChart->plotCount(), before + 1); // the marked point
    ui().freezeButton->setChecked(false);
    EXPECT_FALSE(quality().statistics().limitsFrozen());
}

TEST_F(QualityPageTest, FreezeWithoutLimitsSaysWhy)
{
    showPage();
    ui().freezeButton->setChecked(true);
    EXPECT_FALSE(ui().freezeButton->isChecked());
    EXPECT_TRUE(window->ui().statusLine->text().contains(QStringLiteral("No control limits")));
}

// RUN feeds the page with M-VALUE; the limits are the sensor's band in pixels as the main
// panel shows it: the set-point 3440 and the frame's sensor tolerance 300 ("Hardware-Mode"
// 1), not "Teach-Value" 3072 +- 100 of the parameter set.
TEST_F(QualityPageTest, FedByRunWithTheSensorsBand)
{
    showPage();
    runFrames(25);
    const auto& s = quality().statistics();
    EXPECT_EQ(s.summary().n, 25u);
    EXPECT_EQ(*s.summary().mean, double(session->data.MeasurementValues.MValue)); // noise-free object
    ASSERT_EQ(session->data.MeasurementValues.SensorTolerance, 300);
    const double setpoint = session->SetpointPixel;
    EXPECT_EQ(s.specLimits().lsl, setpoint - 300);
    EXPECT_EQ(s.specLimits().usl, setpoint + 300);
    EXPECT_EQ(s.specLimits(), sensorBand());
    QApplication::processEvents();
    quality().redraw();
    EXPECT_EQ(figure("n"), QStringLiteral("25"));
}

TEST_F(QualityPageTest, HiddenPageDrawsNothing)
{
    window->show();
    window->ui().mainTab->setCurrentIndex(MainWindow::kEvaluationPage);
    QApplication::processEvents();
    ui().valueChart->deleteAllPlots();
    for (int i = 0; i < 100; ++i)
        quality().takeSample(i % 7, i);
    // A redraw would be due within 200 ms: a timer due after it fires after it, however late.
    bool later = false;
    QTimer::singleShot(300, Qt::PreciseTimer, [&later] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 10000));
    EXPECT_EQ(ui().valueChart->plotCount(), 0);
    EXPECT_EQ(quality().statistics().summary().n, 100u);
    // Shown again: drawn at once.
    window->ui().mainTab->setCurrentWidget(&quality().page());
    QApplication::processEvents();
    EXPECT_GT(ui().valueChart->plotCount(), 0);
}

// A sixth tab must not make the window's minimum wider than its default size (780 x 548),
// or the default size could not be restored.
TEST_F(QualityPageTest, WindowStillFitsItsDefaultSize)
{
    window->show();
    QApplication::processEvents();
    EXPECT_LE(window->minimumSizeHint().width(), MainWindow::kDefaultWidth);
    EXPECT_LE(window->minimumSizeHint().height(), MainWindow::kDefaultHeight);
}

// Two samples above USL with an alarm delay of 2: the lamp flashes, the connection log and
// the event publisher get the alarm (fields, at the sample's time); ACK makes the lamp
// steady while the fault lasts; good samples clear it (dark), and a new fault is a new alarm.
TEST_F(QualityPageTest, AlarmLampLogEventAndAcknowledge)
{
    std::vector<kvox::mqtt::Event> events;
    quality().setEventPublisher([&events](kvox::mqtt::Event e) { events.push_back(std::move(e)); });
    ui().sensorBandCheck->setChecked(false);
    ui().lslSpin->setValue(0.0);
    ui().uslSpin->setValue(10.0);
    ui().alarmDelaySpin->setValue(2);
    int64_t t = 1'700'000'000'000;
    quality().takeSample(5, t);
    quality().takeSample(11, t += 1000);
    EXPECT_FALSE(quality().alarmLamp()->isOn());
    quality().takeSample(12.5, t += 1000);
    EXPECT_EQ(quality().alarmState(), kvox::quality::AlarmState::Unacknowledged);
    EXPECT_TRUE(quality().alarmLamp()->isOn());
    EXPECT_TRUE(quality().acknowledgeButton()->isEnabled());
    // Flashing: the lamp goes dark and lights again by itself.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !quality().alarmLamp()->isOn(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return quality().alarmLamp()->isOn(); }, 5000));
    ASSERT_EQ(events.size(), 1u);
    // Limits of 5, 11, 12.5: mean 9.5, MR-bar 3.75, sigma 3.75 / 1.128 = 3.3245.
    EXPECT_EQ(kvox::mqtt::eventJson(events[0]),
              QByteArray(R"({"event":"quality-alarm","time":"2023-11-14T22:13:22.000Z",)"
                         R"("detail":"outside the tolerance limits","rule":0,"value":12.5,"lsl":0,"usl":10,)"
                         R"("ucl":19.47340425531915,"lcl":-0.4734042553191493,"sample":3})"));
    EXPECT_TRUE(window->connectionPage()->ui().connectionLog->toPlainText().contains(
        QStringLiteral("Quality alarm: outside the tolerance limits, value 12.5, sample 3")));
    quality().acknowledgeButton()->click();
    EXPECT_EQ(quality().alarmState(), kvox::quality::AlarmState::Acknowledged);
    EXPECT_TRUE(quality().alarmLamp()->isOn()); // steady while the fault lasts
    EXPECT_FALSE(quality().acknowledgeButton()->isEnabled());
    quality().takeSample(13, t += 1000); // the fault lasts: no new alarm
    EXPECT_EQ(events.size(), 1u);
    QApplication::processEvents();
    EXPECT_TRUE(quality().alarmLamp()->isOn());
    quality().takeSample(5, t += 1000);
    quality().takeSample(5, t += 1000); // two good samples: cleared
    EXPECT_EQ(quality().alarmState(), kvox::quality::AlarmState::Normal);
    EXPECT_FALSE(quality().alarmLamp()->isOn());
    EXPECT_TRUE(window->connectionPage()->ui().connectionLog->toPlainText().contains(
        QStringLiteral("Quality alarm cleared")));
    quality().takeSample(11, t += 1000);
    quality().takeSample(11, t += 1000); // the fault is back: a new alarm
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(quality().alarmState(), kvox::quality::AlarmState::Unacknowledged);
}

// OPEN RECORDING… of a recorder file of 32000 rows fills the page; a damaged file is
// refused with its line and leaves the figures as they were.
TEST_F(QualityPageTest, OpenRecordingOf32000RowsAndADamagedFile)
{
    QByteArray text = "Date:\t05-01-2026\r\nTime:\t08:00:00\r\nTime-Increment[s]:\t1.0\r\n"
                      "Number of Samples:\t32000\r\nOffset-Value [\xB5m]:\t0\r\nSlope-Value [\xB5m/pixel]:\t1.0\r\n"
                      "TIME\t\tM-VALUE\tE-LEFT\tE-RIGHT\tEDGES\tM-VAL[um]\r\n";
    for (int i = 0; i < 32000; ++i)
        text += QStringLiteral("%1:%2:%3\t%4\t400\t624\t2\t%5\r\n")
                    .arg(8 + i / 3600, 2, 10, QLatin1Char('0'))
                    .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(500 + i % 2) // M-VALUE 500, 501, 500, ...: mean 500.5
                    .arg(4000)
                    .toLatin1();
    const QString good = home.filePath(QStringLiteral("RECORD.DAT"));
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();

    showPage();
    ui().valueRing->setCurrentIndex(0); // M-VALUE [pixel]
    popups.queueFile(1, good);
    ui().openRecordingButton->click();
    const auto s = quality().statistics().summary();
    EXPECT_EQ(s.n, 32000u);
    EXPECT_DOUBLE_EQ(*s.mean, 500.5);
    EXPECT_DOUBLE_EQ(*s.min, 500.0);
    EXPECT_DOUBLE_EQ(*s.max, 501.0);
    EXPECT_EQ(figure("n"), QStringLiteral("32000"));
    EXPECT_TRUE(window->ui().statusLine->text().startsWith(QStringLiteral("Recording opened: 32000 samples")));

    QByteArray damaged = text.left(text.indexOf("08:00:03"));
    damaged += "08:00:03\t500\t400\r\n";
    const QString bad = home.filePath(QStringLiteral("BAD.DAT"));
    QFile g(bad);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(damaged);
    g.close();
    popups.queueFile(1, bad);
    ui().openRecordingButton->click();
    ASSERT_FALSE(popups.prompts().empty());
    EXPECT_TRUE(popups.prompts().back().text.contains(QStringLiteral("line 11: 3 fields, 6 expected")))
        << popups.prompts().back().text.toStdString();
    EXPECT_EQ(quality().statistics().summary().n, 32000u); // nothing half-read
}

// The report is a PDF whose text (pdftotext) holds the serial number and Cpk.
TEST_F(QualityPageTest, ReportPdfCarriesSerialNumberAndCpk)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    showPage();
    ui().sensorBandCheck->setChecked(false);
    ui().lslSpin->setValue(9.0);
    ui().uslSpin->setValue(11.0);
    int64_t t = 1'700'000'000'000;
    for (const double v : kSetA)
        quality().takeSample(v, t += 1000);
    const QString pdf = home.filePath(QStringLiteral("QualityReport.pdf"));
    popups.queueFile(2, pdf);
    ui().reportButton->click();
    ASSERT_TRUE(QFile::exists(pdf)) << window->ui().statusLine->text().toStdString();
    const QString text = kvox::test::pdfText(pdf);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains(QStringLiteral("serial number %1").arg(session->data.SerialNumber)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("cpk: 1.0716"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Time range: 2023-11-14T22:13:21.000Z to 2023-11-14T22:13:30.000Z")))
        << text.toStdString();
}

// A right click on each control of the page shows its own help, not the window's.
TEST_F(QualityPageTest, ControlsExplainThemselves)
{
    showPage();
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui().valueRing, ui().windowSpin, ui().periodSpin, ui().viewRing,
                                         ui().subgroupSpin, ui().sensorBandCheck,
                                         ui().alarmDelaySpin, ui().freezeButton, ui().openRecordingButton,
                                         ui().reportButton, ui().resetButton, quality().acknowledgeButton()}) {
        window->helpPanel()->hide();
        emit w->customContextMenuRequested(w->rect().center());
        EXPECT_TRUE(window->helpPanel()->isVisible()) << w->objectName().toStdString();
        EXPECT_TRUE(window->helpPanel()->text().startsWith(w == quality().acknowledgeButton() ? QStringLiteral("ACK")
                                                                                              : QString()))
            << w->objectName().toStdString();
        EXPECT_NE(window->helpPanel()->text(), QString::fromUtf8(kvox::params::kWindowHelpText.data(),
                                                                 qsizetype(kvox::params::kWindowHelpText.size())))
            << w->objectName().toStdString();
    }
}
