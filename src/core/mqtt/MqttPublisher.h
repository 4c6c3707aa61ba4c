#pragma once
// The publisher: measurements, sensor meta data, events and the publisher's status go to
// an MQTT broker under PREFIX/SERIAL/... (payloads in MqttPayload.h). Used by the program
// (while RUN or the recorder takes samples) and by `kvoxdx-cli stream`.
//
// Life: `configure` takes the settings and resolves the password; nothing connects until a
// sensor is known (`setSensor`), since the serial number is part of every topic and of the
// last will ("offline" on PREFIX/SERIAL/status, retained). On every connection the
// publisher sends "online" (retained), the meta data (retained), the event
// "publisher-connected" with the number of samples dropped since the previous one, the
// events that waited, then the waiting samples in order. A new serial number ends the
// connection with "offline" on the old topic and connects again with the new one.
//
// Samples: `takeSample` only stamps the time and queues (no network I/O, no waiting); a
// batch leaves at most 200 ms after its first sample or when it has 500 samples. While
// the broker is away samples wait in a bounded buffer (`BufferSize`, oldest dropped).
// Events wait likewise (at most 1000, oldest dropped). Reconnection: MqttClient.
//
// GUI thread (the thread that owns it) only; it never starts an exchange with the sensor.

#include "mqtt/MqttClient.h"
#include "mqtt/MqttPayload.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/SampleBuffer.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <optional>

namespace kvox::app {
class Session;
}
namespace kvox::link {
class Link;
}
namespace kvox::measure {
struct ParameterRecord;
}

namespace kvox::mqtt {

inline constexpr int kBatchIntervalMs = 200;
inline constexpr std::size_t kBatchMaxSamples = 500;
inline constexpr std::size_t kMaxWaitingEvents = 1000;

/// The micrometre value the program shows for a frame: M-VAL[um] with "Measure-Mode" 1,
/// else the second micrometre value.
int32_t shownMicrometres(const measure::MeasurementValues& values, const measure::ParameterRecord& record);
/// The meta data of the identified sensor in `session`.
SensorMeta sensorMeta(const app::Session& session);
/// The event a finished transaction means, if any: parameters sent (orders 1, 3),
/// calibration written (order 0x0C with param 2, order 0x17). Failures give none here.
std::optional<Event> eventForTransaction(uint8_t order, uint16_t param, int result, int64_t timeMs);

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    /// What the lamp on the main panel shows.
    enum class Lamp { Off, Waiting, Online, Offline };

    explicit MqttPublisher(QObject* parent = nullptr);
    ~MqttPublisher() override;

    /// Takes new settings (connecting again when they differ and a sensor is known).
    /// False with `error` when publishing is enabled but the password cannot be had; then
    /// nothing is published and `statusText` says why.
    bool configure(const MqttSettings& settings, QString& error);
    const MqttSettings& settings() const { return m_settings; }

    /// The identified sensor. Publishes the meta data (connecting first if need be).
    void setSensor(const SensorMeta& meta);
    /// Follows a session: meta on every identification, events from its link.
    void follow(app::Session& session);

    /// Queues one measurement, stamped with the current time.
    void takeSample(const measure::MeasurementValues& values, int32_t valueUm);
    void takeSampleAt(const measure::MeasurementValues& values, int32_t valueUm, int64_t timeMs);
    /// Queues an event (QoS 1).
    void publishEvent(const QString& name, const QString& detail = {});

    /// Publishes what waits (as far as the broker is connected), then "offline" and ends
    /// the connection; waits at most `flushMs` for the bytes to leave.
    void shutdown(int flushMs = 1000);

    Lamp lamp() const;
    /// One line for the user: broker, state, answer or reason.
    QString statusText() const;
    bool enabled() const { return m_settings.Enabled; }

    uint64_t samplesTaken() const { return m_taken; }
    uint64_t samplesPublished() const { return m_published; }
    const SampleBuffer& buffer() const { return m_buffer; }
    MqttClient& client() { return m_client; }

signals:
    /// The lamp or the status text changed.
    void statusChanged();
    /// The broker refused the connection or could not be reached (for logs).
    void problem(const QString& text);

private:
    void restartClient();
    void onConnected();
    void flushSamples();
    void flushEvents();
    void queueEvent(Event e);
    QString topic(Leaf leaf) const;
    QString clientId() const;

    MqttSettings m_settings;
    QString m_password;
    QString m_configError;
    std::optional<SensorMeta> m_meta;
    QString m_clientSerial; ///< serial of the running connection's topics
    MqttClient m_client;
    SampleBuffer m_buffer;
    std::deque<Event> m_events;
    QTimer m_batchTimer;
    uint64_t m_seq = 0;
    uint64_t m_taken = 0;
    uint64_t m_published = 0;
    uint64_t m_droppedEvents = 0;
    bool m_sensorLinkLost = false;
};

} // namespace kvox::mqtt
