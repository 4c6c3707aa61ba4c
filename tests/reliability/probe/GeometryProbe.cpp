// kvox-geometry-probe: the program's start-up and close sequence on a real display, for
// the window-placement test under a window manager. Starts without a sensor (settings
// from KVOXDX_HOME), waits until the window manager has framed the window, prints the
// client and frame geometry ("client X Y W H", "frame X Y W H"), then closes as the
// program does, which saves the settings file.

#include "ProbeStart.h"

#include "app/Session.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    using namespace kvox;
    QApplication app(argc, argv);
    app::Session session;
    gui::MainWindow window;
    gui::ScriptedPopups popups;
    gui::MainController controller(session, window, popups);

    // Framed and placed: then a little more time for its configure events to settle.
    test::startFramed(controller, window);
    QElapsedTimer t;
    t.start();
    QRect last;
    QElapsedTimer stable;
    stable.start();
    while (stable.elapsed() < 300 && t.elapsed() < 5000) {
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
    return test::isFramed(window) ? 0 : 3;
}
