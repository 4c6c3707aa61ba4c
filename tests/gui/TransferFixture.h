#pragma once
// A program window with its session, parameter presenter and transfer controller, talking
// to an in-process simulator over TCP on loopback or over a pseudo-terminal. Status texts
// of the controller and of the link are collected in order in `texts`. The simulated
// object is pinned and noise-free, and the program's parameter record starts as the
// simulator's RAM set, so that displayed values can be predicted.

#include "gui/window/MainWindow.h"
#include "gui/measure/ParameterPresenter.h"
#include "QtPrinters.h"
#include "gui/popups/ScriptedPopups.h"
#include "Simulator.h"
#include "gui/measure/TransferController.h"
#include "app/Session.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kvox::test {

enum class Transport { Tcp, Pty };

class TransferFixture : public ::testing::Test {
protected:
    void start(Transport transport)
    {
        simulator = std::make_unique<sim::Simulator>();
        QString error;
        ASSERT_TRUE(simulator->init(&error)) << error.toStdString();
        simulator->model().pinObject(2000, 3000);
        simulator->model().setNoise(false);

        session = std::make_unique<app::Session>();
        window = std::make_unique<gui::MainWindow>();
        presenter = std::make_unique<gui::ParameterPresenter>(*session, *window, popups);
        controller = std::make_unique<gui::TransferController>(*session, *window, popups, *presenter);
        // As the application wires it: the link's texts go to the status line.
        QObject::connect(&session->link, &link::Link::statusShown, window->ui().statusLine, &QLabel::setText);
        QObject::connect(&session->link, &link::Link::statusShown, [this](const QString& t) { texts << t; });
        QObject::connect(controller.get(), &gui::TransferController::statusShown,
                         [this](const QString& t) { texts << t; });

        auto& st = session->link.state();
        if (transport == Transport::Tcp) {
            ASSERT_TRUE(simulator->listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
            st.CommType = link::kCommTcp;
            st.IpAddress = QStringLiteral("127.0.0.1");
            st.TcpPort = simulator->tcpPort();
            st.TcpConnected = session->link.ConnectTcp();
            ASSERT_EQ(st.TcpConnected, 1) << st.StatusText.text().toStdString();
        } else {
            ASSERT_TRUE(simulator->openPty(&error)) << error.toStdString();
            st.CommType = link::kCommRs232;
            st.ComDevice = simulator->ptyPath();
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
        const uint64_t at = controller->framesShown() + frames;
        m_stopConnection = QObject::connect(controller.get(), &gui::TransferController::frameShown,
                                            [this, at, stop = std::move(stop)] {
                                                if (controller->framesShown() == at)
                                                    stop();
                                            });
    }

    void TearDown() override
    {
        QObject::disconnect(m_stopConnection);
        controller.reset();
        presenter.reset();
        window.reset();
        session.reset();
        simulator.reset();
    }

    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<app::Session> session;
    std::unique_ptr<gui::MainWindow> window;
    gui::ScriptedPopups popups;
    std::unique_ptr<gui::ParameterPresenter> presenter;
    std::unique_ptr<gui::TransferController> controller;
    QStringList texts;

private:
    QMetaObject::Connection m_stopConnection;
};

} // namespace kvox::test
