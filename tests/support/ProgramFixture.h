#pragma once
// The whole program (session, window, every controller) started against an in-process
// simulator over TCP on loopback, with a temporary home for its files. The simulated object
// is pinned and noise-free.

#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"
#include "gui/popups/ScriptedPopups.h"
#include "Simulator.h"
#include "TempHome.h"
#include "gui/measure/TransferController.h"
#include "app/CommandLine.h"
#include "app/Session.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace kvox::test {

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        setProgramHome(home.path());
        sim = std::make_unique<sim::Simulator>();
        QString error;
        ASSERT_TRUE(sim->init(&error)) << error.toStdString();
        sim->model().pinObject(2000, 3000);
        sim->model().setNoise(false);
        ASSERT_TRUE(sim->listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        session = std::make_unique<app::Session>();
        ASSERT_TRUE(liesUnder(session->paths.settingsPath, home.path()));
        window = std::make_unique<gui::MainWindow>();
        controller = std::make_unique<gui::MainController>(*session, *window, popups);
        const QStringList args{QStringLiteral("I=127.0.0.1"), QStringLiteral("P=%1").arg(sim->tcpPort())};
        ASSERT_EQ(controller->startup(app::ParseCommandLine(args)), 1);
    }
    /// RUN until `frames` more frames have been shown, then STOP.
    void runFrames(int frames)
    {
        gui::TransferController& t = controller->transfer();
        const uint64_t at = t.framesShown() + static_cast<uint64_t>(frames);
        auto c = QObject::connect(&t, &gui::TransferController::frameShown, [&t, at] {
            if (t.framesShown() == at)
                t.stopCommit();
        });
        window->ui().runButton->click();
        QObject::disconnect(c);
    }

    void TearDown() override
    {
        controller.reset();
        window.reset();
        session.reset();
        sim.reset();
        clearProgramHome();
    }

    QTemporaryDir home;
    std::unique_ptr<sim::Simulator> sim;
    gui::ScriptedPopups popups;
    std::unique_ptr<app::Session> session;
    std::unique_ptr<gui::MainWindow> window;
    std::unique_ptr<gui::MainController> controller;
};

} // namespace kvox::test
