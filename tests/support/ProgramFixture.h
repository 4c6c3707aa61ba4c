#pragma once
// The GUI test fixture: a temporary home for the program's files (set for the whole case),
// an in-process simulator over TCP on loopback, a `Session`, the `MainWindow` and the
// `MainController`, built as the program builds them.
//
// `GuiFixture` holds the pieces and the steps (a suite that starts the program its own way
// takes them one by one); `ProgramFixture` starts the whole program against the simulator
// with a pinned, noise-free object. A new page's tests start from
//
//     class QualityPageTest : public kvox::test::ProgramFixture {};
//     TEST_F(QualityPageTest, ...) { window->...; controller->...; runFrames(10); }
//
// GUI thread only; needs the QApplication of the GUI test entry point.

#include "Simulator.h"
#include "TempHome.h"
#include "app/CommandLine.h"
#include "app/Session.h"
#include "gui/measure/MainPanelController.h"
#include "gui/measure/TransferLoops.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"
#include "link/SerialLine.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace kvox::test {

class GuiFixture : public ::testing::Test {
protected:
    GuiFixture()
    {
        EXPECT_TRUE(home.isValid());
        setProgramHome(home.path());
    }
    ~GuiFixture() override { clearProgramHome(); }

    void TearDown() override
    {
        controller.reset();
        window.reset();
        session.reset();
        sim.reset();
    }

    /// The simulator with `identity`, not yet reachable (see `startSim`).
    void makeSim(const sim::SensorIdentity& identity = {})
    {
        sim::SimConfig config;
        config.identity = identity;
        sim = std::make_unique<sim::Simulator>(config);
        QString error;
        ASSERT_TRUE(sim->init(&error)) << error.toStdString();
    }
    /// The simulator with `identity` on a free loopback port.
    void startSim(const sim::SensorIdentity& identity = {})
    {
        makeSim(identity);
        ASSERT_FALSE(HasFatalFailure());
        QString error;
        ASSERT_TRUE(sim->listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    }
    /// The simulated object pinned at 2000..3000 without noise, so that values can be predicted.
    void steadyObject()
    {
        sim->model().pinObject(2000, 3000);
        sim->model().setNoise(false);
    }
    QStringList tcpArgs() const { return {QStringLiteral("I=127.0.0.1"), QStringLiteral("P=%1").arg(sim->tcpPort())}; }

    /// The session (on `line` when given, else on the program's own lines) with its files in
    /// the temporary home.
    void makeSession(std::unique_ptr<link::SerialLine> line = nullptr)
    {
        session = std::make_unique<app::Session>(std::move(line));
        ASSERT_TRUE(liesUnder(session->paths.settingsPath, home.path()));
    }
    /// Session, window and controller, as the program builds them; no start-up yet.
    void makeProgram(std::unique_ptr<link::SerialLine> line = nullptr)
    {
        makeSession(std::move(line));
        window = std::make_unique<gui::MainWindow>();
        controller = std::make_unique<gui::MainController>(*session, *window, popups);
    }
    /// Builds the program and runs its start-up with `args`; returns the start-up's result.
    int startProgram(const QStringList& args)
    {
        makeProgram();
        return controller->startup(app::ParseCommandLine(args));
    }

    /// RUN until `frames` more frames have been shown, then STOP.
    void runFrames(int frames)
    {
        gui::TransferLoops& t = controller->transfer();
        const uint64_t at = t.framesShown() + static_cast<uint64_t>(frames);
        auto c = QObject::connect(&t, &gui::TransferLoops::frameShown, [&t, at] {
            if (t.framesShown() == at)
                t.stopCommit();
        });
        window->ui().runButton->click();
        QObject::disconnect(c);
    }

    QTemporaryDir home;
    std::unique_ptr<sim::Simulator> sim;
    gui::ScriptedPopups popups;
    std::unique_ptr<app::Session> session;
    std::unique_ptr<gui::MainWindow> window;
    std::unique_ptr<gui::MainController> controller;
};

/// The whole program (session, window, every controller) started against the simulator over
/// TCP on loopback; the simulated object is pinned and noise-free.
class ProgramFixture : public GuiFixture {
protected:
    void SetUp() override
    {
        startSim();
        ASSERT_FALSE(HasFatalFailure());
        steadyObject();
        ASSERT_EQ(startProgram(tcpArgs()), 1);
    }
};

} // namespace kvox::test
