// kvox-right-double-click-probe: the program on a real display, clicked by xdotool as a
// person's mouse would: for each place named on the command line it moves the pointer
// there, clicks the right button (twice 80 ms apart for a double-click, as
// `xdotool click --repeat 2 --delay 80 3` does), lets the program settle and prints what
// became of it:
//   "<place> <clicks> service=<0|1> help=<0|1> size=<W>x<H>"
// Places: "calibration-text" (the CALIBRATION text on the calibration page), "background"
// (a place of the window without a help of its own), "run-button". A click count of 1 is a
// single right click. The window starts larger than its default size, so that a restore
// shows. With KVOX_SHOT_DIR set, a screenshot of the screen after each step goes there
// (step-N-<place>.png). Starts without a sensor (settings from KVOXDX_HOME); exit status 0
// when every step ran, 3 when the window was never framed, 4 when xdotool failed.

#include "ProbeStart.h"

#include "app/Session.h"
#include "gui/pages/CalibrationPage.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/HelpPanel.h"
#include "gui/window/MainWindow.h"
#include "gui/window/PanelHelp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QWindow>
#include <cstdio>

namespace {

using namespace kvox;

void processFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(ms - t.elapsed()));
}

/// A point of the window (global) whose widget has no help of its own: the background.
QPoint backgroundPoint(gui::MainWindow& window)
{
    for (int y = window.height() - 4; y > window.height() / 2; y -= 3)
        for (int x = window.width() - 4; x > window.width() / 2; x -= 3) {
            QWidget* under = window.childAt(QPoint(x, y));
            if (gui::PanelHelp::rightDoubleClickTarget(under ? under : &window, &window) == &window)
                return window.mapToGlobal(QPoint(x, y));
        }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app::Session session;
    gui::MainWindow window;
    gui::ScriptedPopups popups;
    gui::MainController controller(session, window, popups);
    if (!test::startFramed(controller, window))
        return 3;
    window.ui().mainTab->setCurrentIndex(gui::MainWindow::kCalibrationPage);
    window.resize(gui::MainWindow::kDefaultWidth + 220, gui::MainWindow::kDefaultHeight + 150);
    window.activateWindow();
    processFor(500);

    const QString shots = qEnvironmentVariable("KVOX_SHOT_DIR");
    const QStringList steps = app.arguments().mid(1);
    int n = 0;
    for (const QString& step : steps) {
        const QStringList parts = step.split(QLatin1Char(':'));
        const QString place = parts.value(0);
        const int clicks = parts.value(1, QStringLiteral("2")).toInt();
        QPoint at;
        if (place == QLatin1String("calibration-text")) {
            QWidget* text = window.calibrationPage()->ui().calibrationText;
            at = text->mapToGlobal(text->rect().center());
        } else if (place == QLatin1String("run-button")) {
            QWidget* run = window.ui().runButton;
            at = run->mapToGlobal(run->rect().center());
        } else if (place == QLatin1String("background")) {
            at = backgroundPoint(window);
        }
        if (at.isNull()) {
            std::printf("%s: no such place\n", qPrintable(place));
            return 2;
        }
        // The help of a step before is closed first, by a key, not by a click.
        if (window.helpPanel()->isVisible()) {
            window.helpPanel()->hide();
            processFor(200);
        }
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                       QStringLiteral("sleep"), QStringLiteral("0.3"), QStringLiteral("click"),
                       QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"),
                       QStringLiteral("80"), QStringLiteral("3")});
        // The program keeps processing its events while xdotool clicks.
        QElapsedTimer x;
        x.start();
        while (xdotool.state() != QProcess::NotRunning && x.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
            xdotool.waitForFinished(0);
        }
        if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
            std::printf("xdotool failed: %s\n", xdotool.readAllStandardError().constData());
            return 4;
        }
        // Longer than a double-click: a press Qt replays after the popup closed has come.
        processFor(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 400);
        ++n;
        if (!shots.isEmpty())
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                QDir(shots).filePath(QStringLiteral("step-%1-%2.png").arg(n).arg(place)));
        std::printf("%s %d service=%d help=%d size=%dx%d\n", qPrintable(place), clicks,
                    session.XflashLocked == 0 ? 1 : 0, window.helpPanel()->isVisible() ? 1 : 0, window.width(),
                    window.height());
        std::fflush(stdout);
    }
    controller.closeSequence();
    return 0;
}
