#include "MqttController.h"

#include "app/Session.h"
#include "app/SessionPublishing.h"
#include "gui/measure/LoopService.h"
#include "gui/mqtt/MqttDialog.h"
#include "gui/pages/ConnectionPage.h"
#include "gui/recorder/RecordingEvents.h"
#include "gui/widgets/LampWidget.h"
#include "gui/window/MainWindow.h"

#include <QCoreApplication>
#include <QPushButton>

namespace kvox::gui {

MqttController::MqttController(app::Session& session, MainWindow& window, LoopService& loops, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
{
    // The settings are read from the file at start-up, after this object exists: the
    // publisher takes them at the first identification (connected before `follow`, so
    // that they are in force when the meta data arrive).
    connect(&session, &app::Session::sensorIdentified, this, [this] {
        m_identified = true;
        if (!m_configured)
            configure();
    });
    app::followSession(m_publisher, session);
    connect(&loops, &LoopService::measurementTaken, this, &MqttController::takeSample);
    connect(&m_publisher, &mqtt::MqttPublisher::statusChanged, this, &MqttController::updateLamp);
    connect(&m_publisher, &mqtt::MqttPublisher::problem, this,
            [this](const QString& text) { log(QStringLiteral("MQTT: %1").arg(text)); });
    connect(&m_publisher.client(), &mqtt::MqttClient::connected, this,
            [this](const QString& answer) { log(QStringLiteral("MQTT: %1").arg(answer)); });
    connect(window.connectionPage()->ui().mqttButton, &QPushButton::clicked, this, &MqttController::openDialog);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_publisher.shutdown(); });
    m_clock.start();
    m_figuresTimer.setInterval(1000);
    connect(&m_figuresTimer, &QTimer::timeout, this, &MqttController::updateFigures);
    updateLamp();
}

MqttController::~MqttController()
{
    disconnect(&m_publisher, nullptr, this, nullptr); // the window may be gone already
    m_publisher.shutdown();
}

void MqttController::takeSample()
{
    const auto& values = m_session.data.MeasurementValues;
    m_publisher.takeSample(values, mqtt::shownMicrometres(values, m_session.data.ParameterRecord));
}

void MqttController::followRecorder(RecordingEvents& recorder)
{
    connect(&recorder, &RecordingEvents::sampleRecorded, this, &MqttController::takeSample);
    connect(&recorder, &RecordingEvents::recordingStarted, this, [this](const QString& path, int mode) {
        m_publisher.publishEvent(QString::fromLatin1(mqtt::kEventRecordingStarted),
                                 mqtt::recordingStartedDetail(path, mode));
    });
    connect(&recorder, &RecordingEvents::recordingEnded, this,
            [this](int endState, const QString& endText, quint64 written, quint64 lost) {
                m_publisher.publishEvent(QString::fromLatin1(mqtt::kEventRecordingEnded),
                                         mqtt::recordingEndedDetail(endState, endText, written, lost));
            });
}

void MqttController::configure()
{
    m_configured = true;
    m_publisher.keepBdSeqIn(m_session.paths.configDir);
    QString error;
    if (!m_publisher.configure(m_session.settings.Mqtt, error))
        log(QStringLiteral("MQTT: %1").arg(error));
    if (m_identified)
        m_publisher.setSensor(mqtt::sensorMeta(m_session.data));
}

void MqttController::apply(const mqtt::MqttSettings& settings)
{
    m_session.settings.Mqtt = settings;
    m_session.paths.ensureDirectories();
    QString error;
    if (!mqtt::saveMqttSection(m_session.paths.settingsPath, settings, &error))
        log(QStringLiteral("MQTT: settings not saved to file: %1").arg(error));
    configure();
}

void MqttController::openDialog()
{
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    m_dialog = new MqttDialog(&m_window);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setSettings(m_session.settings.Mqtt);
    connect(m_dialog, &QDialog::accepted, this, [this] {
        if (m_dialog)
            apply(m_dialog->settings());
    });
    m_dialog->open();
}

void MqttController::updateLamp()
{
    LampWidget* lamp = m_window.ui().mqttLamp;
    const auto state = m_publisher.lamp();
    switch (state) {
    case mqtt::MqttPublisher::Lamp::Off:
        lamp->setOn(false);
        break;
    case mqtt::MqttPublisher::Lamp::Waiting:
        lamp->setOnColor(QColor(0xE0, 0xC0, 0x00));
        lamp->setOn(true);
        break;
    case mqtt::MqttPublisher::Lamp::Online:
        lamp->setOnColor(QColor(0x00, 0xE0, 0x00));
        lamp->setOn(true);
        break;
    case mqtt::MqttPublisher::Lamp::Offline:
        lamp->setOnColor(QColor(0xFF, 0x00, 0x00));
        lamp->setOn(true);
        break;
    }
    QString tip = m_publisher.statusText();
    if (state != mqtt::MqttPublisher::Lamp::Off) {
        tip += QLatin1Char('\n') +
               mqtt::publishingFiguresText(m_publisher.samplesDelivered(), m_publisher.samplesDropped(),
                                           m_publisher.samplesWaiting(), m_rate.rate());
        if (!m_figuresTimer.isActive()) {
            m_rate = {}; // the rate of this stretch of publishing only
            m_rate.update(m_publisher.samplesDelivered(), m_clock.elapsed());
            m_figuresTimer.start();
        }
    } else {
        m_figuresTimer.stop();
    }
    lamp->setToolTip(tip);
}

void MqttController::updateFigures()
{
    m_rate.update(m_publisher.samplesDelivered(), m_clock.elapsed());
    updateLamp();
}

void MqttController::log(const QString& text)
{
    m_session.link.appendLog(text + QLatin1Char('\n'));
}

} // namespace kvox::gui
