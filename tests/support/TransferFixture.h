#pragma once
// The GUI fixture (`GuiFixture`: temporary home, sim, session, window) with the RUN
// and VIDEO loops, the main panel's controls and the parameter presenter in place of the
// whole program, talking to the sim over TCP on loopback or over a pseudo-terminal.
// Status texts of the loops and of the link are collected in order in `texts`. The
// simulated object is pinned and noise-free, and the program's parameter record starts as
// the sim's RAM set, so that displayed values can be predicted.

#include "ProgramFixture.h"
#include "QtPrinters.h"
#include "WindowsSkip.h"
#include "gui/measure/MainPanelController.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/measure/TransferLoops.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kvox::test {

enum class Transport { Tcp, Pty };

class TransferFixture : public GuiFixture {
protected:
    void start(Transport transport)
    {
        if (transport == Transport::Pty) {
            KVOX_SKIP_ON_WINDOWS(kNoPseudoTerminalOnWindows);
        }
        makeSim();
        ASSERT_FALSE(HasFatalFailure());
        steadyObject();
        QString error;

        makeSession();
        ASSERT_FALSE(HasFatalFailure());
        window = std::make_unique<gui::MainWindow>();
        presenter = std::make_unique<gui::ParameterPresenter>(*session, *window, popups);
        loops = std::make_unique<gui::TransferLoops>(*session, *window, *presenter);
        panel = std::make_unique<gui::MainPanelController>(*session, *window, popups, *presenter, *loops);
        // As the application wires it: the link's texts go to the status line.
        QObject::connect(&session->link, &link::Link::statusShown, window->ui().statusLine, &QLabel::setText);
        QObject::connect(&session->link, &link::Link::statusShown, [this](const QString& t) { texts << t; });
        QObject::connect(loops.get(), &gui::TransferLoops::statusShown, [this](const QString& t) { texts << t; });

        auto& st = session->link.state();
        if (transport == Transport::Tcp) {
            ASSERT_TRUE(sim->listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
            st.CommType = link::kCommTcp;
            st.IpAddress = QStringLiteral("127.0.0.1");
            st.TcpPort = sim->tcpPort();
            st.TcpConnected = session->link.ConnectTcp();
            ASSERT_EQ(st.TcpConnected, 1) << st.StatusText.text().toStdString();
        } else {
            ASSERT_TRUE(sim->openPty(&error)) << error.toStdString();
            st.CommType = link::kCommRs232;
            st.ComDevice = sim->ptyPath();
            st.ComPortOpen = session->link.OpenComPort(1, 4);
            ASSERT_EQ(st.ComPortOpen, 1) << st.StatusText.text().toStdString();
        }
        // What the identification leaves: model values, calibration and parameters.
        auto& data = session->data;
        ASSERT_EQ(session->commands.ReadHardwareInfo(), 1);
        const hardware::ModelFit fit = hardware::fitModel(data.HardwareInfo, session->model, false);
        hardware::applyModelFit(fit, data.HardwareInfo, session->model);
        ASSERT_EQ(session->commands.ReadCalibrationPage(data.XflashBuffer.data(), 28), 1);
        data.CalibrationRecord = calibration::CalibrationRecord::unpack(data.XflashBuffer.data());
        session->UmPerPixel = data.CalibrationRecord.umPerPixel();
        ASSERT_EQ(session->commands.readParameterFrame(false), 1);
        session->video.setStartValues(session->model.VideoFullScale, data.ParameterRecord[measure::kVideoThdFix]);
        texts.clear();
    }

    /// Calls `stop` once when `frames` more frames have been shown.
    void stopAfterFrames(uint64_t frames, std::function<void()> stop)
    {
        QObject::disconnect(m_stopConnection);
        const uint64_t at = loops->framesShown() + frames;
        m_stopConnection =
            QObject::connect(loops.get(), &gui::TransferLoops::frameShown, [this, at, stop = std::move(stop)] {
                if (loops->framesShown() == at)
                    stop();
            });
    }

    void TearDown() override
    {
        QObject::disconnect(m_stopConnection);
        panel.reset();
        loops.reset();
        presenter.reset();
        GuiFixture::TearDown();
    }

    std::unique_ptr<gui::ParameterPresenter> presenter;
    std::unique_ptr<gui::TransferLoops> loops;
    std::unique_ptr<gui::MainPanelController> panel;
    QStringList texts;

private:
    QMetaObject::Connection m_stopConnection;
};

} // namespace kvox::test
