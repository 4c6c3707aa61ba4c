#pragma once
// The RUN and VIDEO loops and the main panel's controls (RUN, STOP, VIDEO, RESET, SEND,
// GET, memory target, E-BEG/E-END, mm/pixel switch, zoom and raw toggles), with the
// measurement, roll-graph and video displays they drive.

#include <QObject>

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class Popups;
class ParameterPresenter;

class TransferController : public QObject {
    Q_OBJECT
public:
    TransferController(app::Session& session, MainWindow& window, Popups& popups, ParameterPresenter& parameters,
                       QObject* parent = nullptr);

    /// The RUN loop; returns when it has ended.
    void RunTransfer();
    /// The VIDEO loop; returns when it has ended.
    void VideoTransfer();

private:
    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    ParameterPresenter& m_parameters;
};

} // namespace kvox::gui
