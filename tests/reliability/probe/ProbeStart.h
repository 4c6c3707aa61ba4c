#pragma once
// The probes' start: the program without a sensor (settings from KVOXDX_HOME), its window
// shown, and waiting until the window manager has framed it (the frame margins are known
// once it reparented the window).

#include "app/CommandLine.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWindow>

namespace kvox::test {

inline bool isFramed(const gui::MainWindow& window)
{
    return window.isVisible() && window.windowHandle() && !window.windowHandle()->frameMargins().isNull();
}

/// Starts the program and waits up to `timeoutMs` until its window is framed.
inline bool startFramed(gui::MainController& controller, gui::MainWindow& window, int timeoutMs = 10000)
{
    controller.startup(app::ParseCommandLine(
        {QStringLiteral("--device"), QDir(qEnvironmentVariable("KVOXDX_HOME")).filePath(QStringLiteral("none"))}));
    QElapsedTimer t;
    t.start();
    while (!isFramed(window) && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return isFramed(window);
}

} // namespace kvox::test
