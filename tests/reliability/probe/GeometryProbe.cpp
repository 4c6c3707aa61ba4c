// kvox-geometry-probe: the program's start-up and close sequence on a real display, for
// the window-placement test under a window manager. Starts without a sensor (settings
// from KVOXDX_HOME), waits until the window manager has framed the window, prints the
// client and frame geometry ("client X Y W H", "frame X Y W H"), then closes as the
// program does, which saves the settings file.

#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"
#include "gui/popups/ScriptedPopups.h"
#include "app/CommandLine.h"
#include "app/Session.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdio>

int main(int argc, char** argv)
{
    using namespace kvox;
    QApplication app(argc, argv);
    app::Session session;
    gui::MainWindow window;
    gui::ScriptedPopups popups;
    gui::MainController controller(session, window, popups);
    controller.startup(app::ParseCommandLine(
        {QStringLiteral("--device"), QDir(qEnvironmentVariable("KVOXDX_HOME")).filePath(QStringLiteral("none"))}));

    // Framed and placed: the frame margins are known once the window manager reparented it;
    // then a little more time for its configure events to settle.
    QElapsedTimer t;
    t.start();
    auto framed = [&] {
        return window.isVisible() && window.windowHandle() && !window.windowHandle()->frameMargins().isNull();
    };
    while (!framed() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    QRect last;
    QElapsedTimer stable;
    stable.start();
    while (stable.elapsed() < 300 && t.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (window.geometry() != last) {
            last = window.geometry();
            stable.restart();
        }
    }
    const QRect c = window.geometry();
    const QRect f = window.frameGeometry();
    std::printf("client %d %d %d %d\nframe %d %d %d %d\n", c.x(), c.y(), c.width(), c.height(), f.x(), f.y(), f.width(),
                f.height());
    std::fflush(stdout);
    controller.closeSequence();
    return framed() ? 0 : 3;
}
