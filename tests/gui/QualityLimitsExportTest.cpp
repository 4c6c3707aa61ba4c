// The QUALITY page's own limits kept in the settings file across a restart (and a damaged
// value there reported, not taken), its charts as PNG and figures as CSV through the
// export popups under a German locale, and its charts growing with the window.
#include "FileBytes.h"
#include "GermanLocale.h"
#include "QualityFixture.h"
#include "quality/ToleranceBand.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>

using kvox::gui::MainWindow;
using kvox::gui::QualityExport;
using kvox::test::readAll;

namespace {

using kvox::test::kSetA;

class QualityLimitsTest : public kvox::test::QualityFixture {
protected:
    QString log() { return window->connectionPage()->ui().connectionLog->toPlainText(); }
};

} // namespace

// Limits typed on the page are back after a restart; SENSOR TOLERANCE turned on again is
// the way back to the sensor's band, and that too survives a restart.
TEST_F(QualityLimitsTest, OwnLimitsComeBackAfterARestart)
{
    ASSERT_NE(sensorBand().lsl, std::optional<double>(1995.5));
    ui().sensorBandCheck->setChecked(false);
    ui().lslSpin->setValue(1995.5);
    ui().uslSpin->setValue(2004.25);
    restart();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(ui().sensorBandCheck->isChecked());
    EXPECT_TRUE(ui().lslSpin->isEnabled());
    EXPECT_EQ(ui().lslSpin->value(), 1995.5);
    EXPECT_EQ(ui().uslSpin->value(), 2004.25);
    EXPECT_EQ(quality().statistics().specLimits(), (kvox::quality::SpecLimits{1995.5, 2004.25}));
    runFrames(5);
    EXPECT_EQ(quality().statistics().specLimits(), (kvox::quality::SpecLimits{1995.5, 2004.25}));

    ui().sensorBandCheck->setChecked(true);
    EXPECT_EQ(quality().statistics().specLimits(), sensorBand());
    restart();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(ui().sensorBandCheck->isChecked());
    EXPECT_FALSE(ui().lslSpin->isEnabled());
    runFrames(1); // the band of the parameter set the sensor sent
    EXPECT_EQ(quality().statistics().specLimits(), sensorBand());
}

// A limit written with a decimal comma (by hand, or by another program under a German
// locale) is named in the connection log and not taken: the sensor's band stays in force.
TEST_F(QualityLimitsTest, DamagedLimitInTheSettingsFileIsReportedNotTaken)
{
    kvox::test::GermanLocale german;
    const QString path = session->paths.settingsPath;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[APPLICATION]\nGUI mmButtonState = 0\n[QUALITY]\nValue = 0\nSensor tolerance = 0\n"
               "LSL = 1995,5\nUSL = 2004.25\n");
    file.close();
    restart(false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(log().contains(QStringLiteral("[QUALITY] LSL = 1995,5: not a number"))) << log().toStdString();
    EXPECT_TRUE(ui().sensorBandCheck->isChecked());
    runFrames(1);
    EXPECT_EQ(quality().statistics().specLimits(), sensorBand());
}

class QualityExportTest : public QualityLimitsTest {
protected:
    void SetUp() override
    {
        QualityLimitsTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(dir.isValid());
        showPage();
        ui().sensorBandCheck->setChecked(false);
        ui().lslSpin->setValue(9.0);
        ui().uslSpin->setValue(11.0);
        int64_t t = 0;
        for (const double v : kSetA)
            quality().takeSample(v, t += 1000);
    }
    QTemporaryDir dir;
};

// Each chart as a PNG of the chart's size, through the export dialog with the PNG filter.
TEST_F(QualityExportTest, ChartsAsPng)
{
    const std::pair<QualityExport, kvox::gui::PlotWidget*> charts[] = {
        {QualityExport::ValueChartPng, ui().valueChart},
        {QualityExport::RangeChartPng, ui().rangeChart},
        {QualityExport::HistogramPng, ui().histogramChart},
    };
    int i = 0;
    for (const auto& [what, chart] : charts) {
        const QString path = dir.filePath(QStringLiteral("chart%1.png").arg(i++));
        popups.queueFile(2, path);
        ASSERT_TRUE(quality().exportData(what)) << window->ui().statusLine->text().toStdString();
        EXPECT_EQ(popups.prompts().back().request.filter, QStringLiteral("*.png"));
        QImage image;
        ASSERT_TRUE(image.load(path)) << path.toStdString();
        EXPECT_EQ(image.size(), chart->size() * chart->devicePixelRatio());
        EXPECT_GT(chart->width(), 100);
    }
    EXPECT_EQ(popups.unansweredCount(), 0);
}

// The figures as CSV under a German locale: the figures' names as header, one row with a
// decimal point; an absent-free worked set (10.2 .. 10.0 against 9 .. 11: mean 10.05,
// Cp 1.128, worked by hand). An existing file is replaced only after the question.
TEST_F(QualityExportTest, FiguresAsCsvWithDecimalPoints)
{
    kvox::test::GermanLocale german;
    const QString path = dir.filePath(QStringLiteral("figures.csv"));
    popups.queueFile(2, path);
    ASSERT_TRUE(quality().exportData(QualityExport::FiguresCsv));
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Quality figures saved to %1").arg(path));
    const QList<QByteArray> lines = readAll(path).split('\n');
    ASSERT_EQ(lines.size(), 3); // header, row, nothing after the last CR LF
    EXPECT_EQ(lines[0], QByteArray("n,mean,min,max,stddev,sigma_within,cp,cpk,pp,ppk,below_lsl,above_usl,"
                                   "rule_1,rule_2,rule_3,rule_4\r"));
    const QList<QByteArray> row = lines[1].chopped(1).split(',');
    ASSERT_EQ(row.size(), 16) << lines[1].toStdString();
    EXPECT_EQ(row[0], "10");
    EXPECT_NEAR(row[1].toDouble(), 10.05, 1e-12);
    EXPECT_EQ(row[2], "9.7");
    EXPECT_EQ(row[3], "10.4");
    EXPECT_NEAR(row[6].toDouble(), 1.128, 1e-12);
    EXPECT_EQ(row[10], "0");
    EXPECT_EQ(row[11], "0");
    for (const QByteArray& field : row)
        EXPECT_FALSE(field.isEmpty()) << lines[1].toStdString();

    // Asked before overwriting: no keeps the file, yes replaces it.
    QFile(path).remove();
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    popups.queueFile(1, path);
    popups.queueConfirm(0);
    EXPECT_FALSE(quality().exportData(QualityExport::FiguresCsv));
    EXPECT_EQ(readAll(path), QByteArray());
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Quality figures not saved!"));
    popups.queueFile(1, path);
    popups.queueConfirm(1);
    EXPECT_TRUE(quality().exportData(QualityExport::FiguresCsv));
    EXPECT_TRUE(readAll(path).startsWith("n,mean,"));
    EXPECT_EQ(popups.unansweredCount(), 0);
}

// The EXPORT button on the page offers the four exports; without samples it says why it
// saves nothing, before any dialog.
TEST_F(QualityExportTest, ExportButtonOffersChartsAndFiguresOnceThereAreSamples)
{
    ASSERT_NE(quality().exportMenu(), nullptr);
    EXPECT_EQ(ui().exportButton->menu(), quality().exportMenu());
    EXPECT_EQ(quality().exportMenu()->actions().size(), 4);
    ui().resetButton->click();
    const auto prompts = popups.prompts().size();
    EXPECT_FALSE(quality().exportData(QualityExport::FiguresCsv));
    EXPECT_EQ(popups.prompts().size(), prompts);
    EXPECT_TRUE(window->ui().statusLine->text().startsWith(QStringLiteral("Quality figures not saved: no samples")))
        << window->ui().statusLine->text().toStdString();
}

// The window grows: the QUALITY page's charts grow with it, the other pages keep the tab
// control's width as before.
TEST_F(QualityLimitsTest, ChartsGrowWithTheWindowOtherPagesKeepTheirWidth)
{
    QTabWidget* tabs = window->ui().mainTab;
    window->show();
    window->resize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight);
    tabs->setCurrentWidget(&quality().page());
    QApplication::processEvents();
    const int narrowChart = ui().valueChart->width();

    tabs->setCurrentIndex(MainWindow::kEvaluationPage);
    window->resize(1600, 1000);
    QApplication::processEvents();
    ASSERT_EQ(window->width(), 1600);
    const int evaluationTab = tabs->width();

    tabs->setCurrentWidget(&quality().page());
    QApplication::processEvents();
    EXPECT_GE(ui().valueChart->width(), narrowChart + (1600 - MainWindow::kDefaultWidth) / 3)
        << narrowChart << " -> " << ui().valueChart->width() << " (tab control " << tabs->width() << ", page "
        << quality().page().width() << ")";

    tabs->setCurrentIndex(MainWindow::kEvaluationPage);
    QApplication::processEvents();
    EXPECT_EQ(tabs->width(), evaluationTab);
}
