#pragma once
// What the GUI benchmarks share: the median of a series, and a program window with its
// controller connected to one line, running RUN for a number of frames.

#include "app/Session.h"
#include "gui/measure/MainPanelController.h"
#include "gui/measure/ParameterPresenter.h"
#include "gui/measure/TransferLoops.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/window/MainWindow.h"

#include <QElapsedTimer>
#include <QLabel>

#include <algorithm>
#include <functional>
#include <vector>

namespace kvox::bench {

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/// A program window with its controller, connected to one line.
struct Program {
    app::Session session;
    gui::MainWindow window;
    gui::ScriptedPopups popups;
    gui::ParameterPresenter presenter{session, window, popups};
    gui::TransferLoops controller{session, window, presenter};
    gui::MainPanelController panel{session, window, popups, presenter, controller};

    Program()
    {
        QObject::connect(&session.link, &link::Link::statusShown, window.ui().statusLine, &QLabel::setText);
        window.show();
    }
    bool connectTcp(quint16 port)
    {
        auto& st = session.link.state();
        st.CommType = link::kCommTcp;
        st.IpAddress = QStringLiteral("127.0.0.1");
        st.TcpPort = port;
        st.TcpConnected = session.link.ConnectTcp();
        return st.TcpConnected == 1;
    }
    bool openPty(const QString& path)
    {
        auto& st = session.link.state();
        st.CommType = link::kCommRs232;
        st.ComDevice = path;
        st.ComPortOpen = session.link.OpenComPort(1, 4);
        return st.ComPortOpen == 1;
    }
    /// RUN until `frames` more frames were shown; calls `each` after every frame.
    double run(uint64_t frames, const std::function<void(uint64_t)>& each = {})
    {
        const uint64_t end = controller.framesShown() + frames;
        auto c = QObject::connect(&controller, &gui::TransferLoops::frameShown, [&] {
            if (each)
                each(controller.framesShown());
            if (controller.framesShown() >= end)
                controller.stopCommit();
        });
        QElapsedTimer t;
        t.start();
        controller.RunTransfer();
        const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        QObject::disconnect(c);
        return static_cast<double>(frames) / seconds;
    }
};

} // namespace kvox::bench
