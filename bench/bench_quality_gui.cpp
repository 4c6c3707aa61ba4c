// QUALITY page benchmark: the GUI-thread cost of one sample for the page (statistics,
// alarm, redraw scheduling) while the page is hidden and while it is shown, and the cost
// of one redraw of the shown page (charts, histogram, table; done at most five times a
// second), over a window of the last 500 samples; OPEN RECORDING of a 32000-row file into the
// page and the main panel's roll graph (target under 0.5 s), and a zoom step of the roll graph.

#include "RunProgram.h"
#include "gui/measure/RecordingRollView.h"
#include "gui/quality/QualityController.h"
#include "gui/quality/QualityPage.h"
#include "gui/recorder/RecorderController.h"
#include "gui/window/MainWindow.h"
#include "RecordingFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace kvox;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    bench::Program program;
    gui::RecorderController recorder(program.session, program.window, program.popups, program.controller);
    gui::QualityController quality(program.session, program.window, program.popups, program.controller, recorder);
    auto& ui = quality.page().ui();
    ui.sensorBandCheck->setChecked(false);
    ui.lslSpin->setValue(-3.0);
    ui.uslSpin->setValue(3.0);
    constexpr int kSamples = 20000;
    auto perSample = [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kSamples; ++i)
            quality.takeSample(std::sin(i * 0.37) + 0.01 * (i % 13), i);
        return static_cast<double>(t.nsecsElapsed()) / kSamples / 1000.0;
    };
    program.window.ui().mainTab->setCurrentIndex(gui::MainWindow::kEvaluationPage);
    QApplication::processEvents();
    const double hidden = perSample();
    program.window.ui().mainTab->setCurrentWidget(&quality.page());
    QApplication::processEvents();
    const double shown = perSample();
    std::vector<double> redraws;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        quality.redraw();
        quality.page().repaint();
        redraws.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
    }
    std::printf("QUALITY page, window of the last 500 samples\n");
    std::printf("    per sample, page hidden: %7.2f us\n", hidden);
    std::printf("    per sample, page shown:  %7.2f us (drawing deferred to at most 5 redraws/s)\n", shown);
    std::printf("    one redraw and repaint of the shown page (median): %.0f us\n", bench::median(redraws));

    // OPEN RECORDING of 32000 rows: the page and the roll graph, each painted once.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
    if (!bench::writeRecording(path, 32000))
        return 1;
    gui::RecordingRollView& roll = program.controller.recordingView();
    quality.setRecordingDisplay(&roll);
    QElapsedTimer open;
    open.start();
    if (!quality.openRecordingFile(path) || !roll.active())
        return 1;
    quality.page().repaint();
    program.window.ui().rollGraph->repaint();
    const double openMs = static_cast<double>(open.nsecsElapsed()) / 1e6;
    // The roll graph's part alone: the file handed over, the view computed and painted.
    recorder::RecordedFile copy = *roll.file();
    QElapsedTimer graph;
    graph.start();
    roll.showRecording(std::move(copy), nullptr);
    program.window.ui().rollGraph->repaint();
    const double graphMs = static_cast<double>(graph.nsecsElapsed()) / 1e6;
    std::vector<double> zooms;
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer t;
        t.start();
        roll.zoom(i < 20 ? 1.25 : 0.8, 0.5);
        program.window.ui().rollGraph->repaint();
        zooms.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
    }
    std::printf("OPEN RECORDING of 32000 rows into the QUALITY page and the roll graph, painted: %.1f ms "
                "(target < 500 ms)\n",
                openMs);
    std::printf("    of which the roll graph (view of the whole file, painted): %.2f ms\n", graphMs);
    std::printf("    one zoom step of the roll graph, painted (median): %.0f us\n", bench::median(zooms));
    return 0;
}
