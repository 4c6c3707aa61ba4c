// QUALITY page benchmark: the GUI-thread cost of one sample for the page (statistics,
// alarm, redraw scheduling) while the page is hidden and while it is shown, and the cost
// of one redraw of the shown page (charts, histogram, table; done at most five times a
// second), over a window of the last 500 samples.

#include "RunProgram.h"
#include "gui/quality/QualityController.h"
#include "gui/quality/QualityPage.h"
#include "gui/recorder/RecorderController.h"
#include "gui/window/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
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
    return 0;
}
