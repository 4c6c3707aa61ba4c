// kvoxdx-screenshots DIR: renders the main window, connected to an in-process simulated
// sensor, to PNG files in DIR: every page at 780 x 548 and at 1600 x 1000, after a short
// RUN (roll graph and measurement displays filled), the video graph after a short VIDEO,
// also with the value readout under the pointer, the recorder page during and after a
// timed recording, two pictures of the parameter controls (a help popup, the fixed
// threshold line moved by the slider), the QUALITY page on live data with limits that
// some samples break, and the first and the last page (charts) of its quality report rendered by pdftoppm
// (poppler-utils; left out with a message where it is missing). Runs on any Qt platform; `./kvox screenshots` uses
// the offscreen one. Settings go to a temporary folder, so the user's own settings file is
// not touched.

#include "Simulator.h"
#include "app/CommandLine.h"
#include "app/Session.h"
#include "gui/calibration/CalibrationController.h"
#include "gui/measure/GraphDataController.h"
#include "gui/measure/TransferLoops.h"
#include "gui/params/ParamsController.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/quality/QualityController.h"
#include "gui/quality/QualityPage.h"
#include "gui/recorder/RecorderController.h"
#include "gui/shell/MainController.h"
#include "gui/widgets/HoverReadout.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/widgets/Rings.h"
#include "gui/window/MainWindow.h"
#include "link/Link.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

void settle(kvox::app::Session& session, int ms)
{
    session.link.delayWithEvents(ms);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kvox;
    link::preferLeanEventDispatcher();
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: kvoxdx-screenshots DIR\n", stderr);
        return 2;
    }
    const QDir out(args[1]);
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "kvoxdx-screenshots: cannot create %s\n", qPrintable(out.absolutePath()));
        return 1;
    }

    QTemporaryDir home;
    qputenv("KVOXDX_HOME", home.path().toLocal8Bit());

    sim::SimConfig config;
    config.identity = sim::SensorIdentity::forModel(800845);
    sim::Simulator simulator(config);
    QString error;
    if (!simulator.init(&error) || !simulator.listenTcp(QHostAddress::LocalHost, 0, &error)) {
        std::fprintf(stderr, "kvoxdx-screenshots: simulator: %s\n", qPrintable(error));
        return 1;
    }

    app::Session session;
    gui::MainWindow window;
    gui::ScriptedPopups popups;
    gui::MainController controller(session, window, popups);
    const int accepted = controller.startup(
        app::ParseCommandLine({QStringLiteral("I=127.0.0.1"), QStringLiteral("P=%1").arg(simulator.tcpPort())}));
    if (accepted != 1) {
        std::fprintf(stderr, "kvoxdx-screenshots: the simulated sensor was not accepted\n");
        return 1;
    }

    auto& m = window.ui();
    int written = 0;
    auto save = [&](const QString& name) {
        settle(session, 60);
        const QString path = out.filePath(name + QStringLiteral(".png"));
        if (window.grab().save(path))
            ++written;
        else
            std::fprintf(stderr, "kvoxdx-screenshots: cannot write %s\n", qPrintable(path));
    };

    // The video graph while VIDEO runs, at both sizes.
    m.mainTab->setCurrentIndex(gui::MainWindow::kVideoPage);
    window.resize(gui::MainWindow::kDefaultWidth, gui::MainWindow::kDefaultHeight);
    QTimer::singleShot(1000, &window, [&] {
        save(QStringLiteral("video-graph-780x548"));
        window.resize(1600, 1000);
        save(QStringLiteral("video-graph-1600x1000"));
        session.TransferState() = 1;
    });
    controller.transfer().VideoTransfer();

    // The value readout under the pointer, over the shadow's right edge of the last profile.
    window.resize(gui::MainWindow::kDefaultWidth, gui::MainWindow::kDefaultHeight);
    settle(session, 60);
    {
        gui::PlotWidget* video = m.videoGraph;
        const auto& plot = controller.transfer().lastVideoPlot();
        int edge = plot.n / 2;
        for (int i = 1; i + 1 < plot.n; ++i)
            if (plot.signal[static_cast<std::size_t>(i)] < plot.threshold[static_cast<std::size_t>(i)] &&
                plot.signal[static_cast<std::size_t>(i + 1)] >= plot.threshold[static_cast<std::size_t>(i + 1)])
                edge = i + 1;
        const double x = plot.n > 0 ? plot.x[edge] : 0.0;
        const QPoint at = video->mapping().toPixel(x, plot.signal[static_cast<std::size_t>(edge)]).toPoint();
        controller.graphData().videoReadout()->pointAt(at);
        save(QStringLiteral("video-hover-readout-780x548"));
        controller.graphData().videoReadout()->clear();
    }

    // Every page after a short RUN.
    QTimer::singleShot(1500, &window, [&] { session.TransferState() = 1; });
    controller.transfer().RunTransfer();

    const char* pages[] = {"evaluation", "video", "calibration", "recorder", "connection"};
    const char* inner[] = {"steps", "xflash"};
    for (const QSize size :
         {QSize(gui::MainWindow::kDefaultWidth, gui::MainWindow::kDefaultHeight), QSize(1600, 1000)}) {
        window.resize(size);
        const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
        for (int p = 0; p < 5; ++p) {
            m.mainTab->setCurrentIndex(p);
            if (p == gui::MainWindow::kCalibrationPage) {
                for (int i = 0; i < 2; ++i) {
                    window.calibrationPage()->ui().calibTab->setCurrentIndex(i);
                    save(QStringLiteral("%1-%2%3").arg(QLatin1String(pages[p]), QLatin1String(inner[i]), suffix));
                }
            } else {
                save(QLatin1String(pages[p]) + suffix);
            }
        }
    }
    // The parameter controls at the default size: the help popup of a control (a window of
    // its own, painted onto the main window's picture where it opens) and the fixed
    // threshold line moved by the slider without VIDEO running.
    window.resize(gui::MainWindow::kDefaultWidth, gui::MainWindow::kDefaultHeight);
    m.mainTab->setCurrentIndex(gui::MainWindow::kEvaluationPage);
    settle(session, 60);
    controller.params().showHelpFor(window.evaluationPage()->ui().averageRing);
    settle(session, 60);
    {
        QPixmap shot = window.grab();
        QPainter painter(&shot);
        gui::HelpPanel* help = window.helpPanel();
        painter.drawPixmap(window.mapFromGlobal(help->mapToGlobal(QPoint(0, 0))), help->grab());
        painter.end();
        const QString path = out.filePath(QStringLiteral("params-help-popup-780x548.png"));
        if (shot.save(path))
            ++written;
        else
            std::fprintf(stderr, "kvoxdx-screenshots: cannot write %s\n", qPrintable(path));
        help->hide();
    }
    m.mainTab->setCurrentIndex(gui::MainWindow::kVideoPage);
    auto& vp = window.videoPage()->ui();
    if (gui::setRingValue(vp.videoThdModeRing, 0))
        emit vp.videoThdModeRing->activated(vp.videoThdModeRing->currentIndex());
    vp.videoThresholdSlider->setValue(75);
    save(QStringLiteral("params-fixed-threshold-780x548"));
    // The calibration steps after a two-point fit, and the XFLASH page in service mode.
    window.resize(gui::MainWindow::kDefaultWidth, gui::MainWindow::kDefaultHeight);
    m.mainTab->setCurrentIndex(gui::MainWindow::kCalibrationPage);
    window.calibrationPage()->ui().calibTab->setCurrentIndex(gui::MainWindow::kCalibStepsPage);
    auto& steps = window.calibStepsPage()->ui();
    auto& calibration = controller.calibration();
    const std::pair<uint16_t, int> points[] = {{1003, 7960}, {2766, 21960}};
    for (int k = 1; k <= 2; ++k) {
        session.data.MeasurementValues.MValue = points[k - 1].first;
        (k == 1 ? steps.pixel1Display : steps.pixel2Display)->setValue(points[k - 1].first);
        (k == 1 ? steps.diameter1Spin : steps.diameter2Spin)->setValue(points[k - 1].second);
        calibration.acceptCommit(k);
    }
    calibration.calcCommit();
    save(QStringLiteral("calibration-steps-fitted-780x548"));
    calibration.serviceModeSwitch();
    save(QStringLiteral("calibration-xflash-service-780x548"));

    // The recorder page while a timed recording runs and after it has completed.
    auto& rec = window.recorderPage()->ui();
    session.RecorderPath = home.filePath(QStringLiteral("RECORD.DAT"));
    rec.recorderPathText->setPlainText(session.RecorderPath);
    rec.intervalSpin->setValue(0.1);
    rec.sampleCountSpin->setValue(30);
    m.mainTab->setCurrentIndex(gui::MainWindow::kRecorderPage);
    window.resize(gui::MainWindow::kDefaultWidth, gui::MainWindow::kDefaultHeight);
    QObject::connect(&controller.recorder(), &gui::RecorderController::sampleRecorded, &window, [&](quint32 n) {
        // In the loop's next wait, once the sample's texts are shown as well.
        if (n == 12)
            QTimer::singleShot(0, &window, [&] { save(QStringLiteral("recorder-recording-780x548")); });
    });
    controller.recorder().StartRecord();
    save(QStringLiteral("recorder-completed-780x548"));
    window.resize(1600, 1000);
    save(QStringLiteral("recorder-completed-1600x1000"));

    // The QUALITY page on live data: a first RUN shows where the process lies, then
    // tolerance limits at its mean +- 1.5 standard deviations make some samples of a second
    // RUN fall outside them (marked in the charts, counted in the table, the QUALITY lamp lit).
    // The object held still (with the sensor's noise), so that the process stays where the
    // first RUN found it.
    simulator.model().pinObject(2000, 3000);
    simulator.model().setNoise(true);
    auto& quality = controller.quality();
    auto& q = quality.page().ui();
    window.resize(gui::MainWindow::kDefaultWidth, gui::MainWindow::kDefaultHeight);
    m.mainTab->setCurrentWidget(&quality.page());
    q.resetButton->click();
    QTimer::singleShot(700, &window, [&] { session.TransferState() = 1; });
    controller.transfer().RunTransfer();
    const auto first = quality.statistics().summary();
    const double mean = first.mean.value_or(0.0);
    const double spread = std::max(1.0, 1.5 * first.stddev.value_or(0.0));
    q.sensorBandCheck->setChecked(false);
    q.lslSpin->setValue(mean - spread);
    q.uslSpin->setValue(mean + spread);
    q.resetButton->click();
    QTimer::singleShot(2500, &window, [&] { session.TransferState() = 1; });
    controller.transfer().RunTransfer();
    quality.redraw();
    save(QStringLiteral("quality-violation-780x548"));
    // A large window has room for everything at once.
    quality.page().setView(gui::QualityPage::All);
    window.resize(1600, 1000);
    save(QStringLiteral("quality-violation-1600x1000"));
    // The report draws the charts as the page shows them: written while they are wide.
    const QString report = home.filePath(QStringLiteral("QualityReport.pdf"));
    if (!quality.writeReport(report)) {
        std::fprintf(stderr, "kvoxdx-screenshots: cannot write %s\n", qPrintable(report));
    } else {
        // The first page (identity, limits, figures, violations) and the last (the charts).
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {report});
        int lastPage = 0;
        if (info.waitForFinished(30000))
            for (const QByteArray& line : info.readAllStandardOutput().split('\n'))
                if (line.startsWith("Pages:"))
                    lastPage = line.mid(6).trimmed().toInt();
        const std::pair<int, const char*> shots[] = {{1, "quality-report-first-page"},
                                                     {lastPage, "quality-report-charts-page"}};
        for (const auto& [page, name] : shots) {
            if (page < 1) {
                std::fprintf(stderr, "kvoxdx-screenshots: pdfinfo (poppler-utils) could not count the pages\n");
                continue;
            }
            QProcess pdftoppm;
            pdftoppm.start(QStringLiteral("pdftoppm"),
                           {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-f"),
                            QString::number(page), QStringLiteral("-l"), QString::number(page),
                            QStringLiteral("-singlefile"), report, out.filePath(QLatin1String(name))});
            if (pdftoppm.waitForFinished(30000) && pdftoppm.exitStatus() == QProcess::NormalExit &&
                pdftoppm.exitCode() == 0)
                ++written;
            else
                std::fprintf(stderr, "kvoxdx-screenshots: pdftoppm (poppler-utils) could not render %s\n",
                             qPrintable(report));
        }
    }

    std::printf("kvoxdx-screenshots: %d files in %s\n", written, qPrintable(out.absolutePath()));
    controller.finishConnection();
    return written > 0 ? 0 : 1;
}
