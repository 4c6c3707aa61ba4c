#pragma once
// Publishing from the program: owns the MQTT publisher, feeds it every frame that RUN
// or the recorder takes, the start and end of every recording, the meta data of every
// identified sensor and the events of the link (parameters sent, calibration written,
// sensor link lost and regained), shows the broker link in the main panel's MQTT lamp
// (tool tip: the publisher's status text) and opens the broker dialog from the
// connection page's MQTT BROKER button.
//
// The settings come from the settings file's own section (session.settings.Mqtt); the
// publisher takes them when the first sensor is identified or when the dialog's OK applies
// new ones, which are written to that section at once. Broker problems go to the
// connection log, never into a popup. Nothing here talks to the sensor.
//
// Lamp: off while publishing is off, yellow while it waits for its first connection, green
// while connected, red while the broker is away or refused the connection. While publishing
// is on, its tool tip also gives the samples delivered, dropped and waiting and the samples
// delivered per second, renewed every second.
//
// GUI thread only.

#include "gui/mqtt/MqttDialog.h"
#include "mqtt/MqttPublisher.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class RecordingEvents;
class LoopService;

class MqttController : public QObject {
    Q_OBJECT
public:
    MqttController(app::Session& session, MainWindow& window, LoopService& loops, QObject* parent = nullptr);
    ~MqttController() override;

    mqtt::MqttPublisher& publisher() { return m_publisher; }
    /// Publishes the samples the recorder takes, as those of RUN, and the start and end
    /// of every recording as events.
    void followRecorder(RecordingEvents& recorder);

    /// Opens the broker dialog (not modal to the application: RUN goes on behind it).
    void openDialog();
    /// The open dialog, or null.
    MqttDialog* dialog() const { return m_dialog; }
    /// Takes new settings: kept in the session, written to the settings file's section,
    /// handed to the publisher.
    void apply(const mqtt::MqttSettings& settings);

private:
    void takeSample();
    void updateLamp();
    /// Every second while publishing is on: the rate, then the lamp and its tool tip.
    void updateFigures();
    void log(const QString& text);
    void configure();

    app::Session& m_session;
    MainWindow& m_window;
    mqtt::MqttPublisher m_publisher;
    QPointer<MqttDialog> m_dialog;
    QTimer m_figuresTimer;
    QElapsedTimer m_clock;
    mqtt::RateMeter m_rate;
    bool m_configured = false;
    bool m_identified = false;
};

} // namespace kvox::gui
