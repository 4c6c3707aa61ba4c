/*
 * Turns what the publisher reports into MQTT messages for the JSON form, and, through one
 * overridden payload method, for the InfluxDB form. Status, meta and event messages go with QoS 1,
 * and status and meta are retained; sample batches go unretained with the QoS from the settings.
 * Every topic is built from the settings' prefix and the serial stored by prepareConnection, so
 * configure and prepareConnection have to run before anything is sent.
 */
#include "mqtt/PayloadForm.h"

#include <QDateTime>

namespace kvox::mqtt {

namespace {

const QByteArray kOnline = QByteArrayLiteral("online");
const QByteArray kOffline = QByteArrayLiteral("offline");
constexpr int kEventQos = 1;
constexpr bool kRetained = true;

int64_t nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The state file is ignored: this form keeps nothing across runs.
void JsonForm::configure(const MqttSettings& settings, const QString&)
{
    m_settings = settings;
}

QString JsonForm::refusal(const MqttSettings& settings) const
{
    if (const QString why = checkTopicPrefix(settings.TopicPrefix); !why.isEmpty())
        return QStringLiteral("MQTT topic prefix refused: %1").arg(why);
    return {};
}

QString JsonForm::topic(Leaf leaf) const
{
    return topicFor(m_settings.TopicPrefix, m_serial, leaf);
}

void JsonForm::prepareConnection(MqttClient::Options& options, const SensorMeta& meta)
{
    // Stored here because the will, the last word and every later topic of this connection are
    // built with it.
    m_serial = meta.serial;
    options.willTopic = topic(Leaf::Status);
    options.willPayload = kOffline;
}

OutgoingMessage JsonForm::lastWord() const
{
    return {topic(Leaf::Status), kOffline, kEventQos, kRetained};
}

void JsonForm::announce(const SensorMeta& meta, int64_t timeMs)
{
    send({topic(Leaf::Status), kOnline, kEventQos, kRetained});
    send({topic(Leaf::Meta), metaJson(meta, timeMs), kEventQos, kRetained});
}

void JsonForm::sensorIdentified(const SensorMeta& meta, bool)
{
    send({topic(Leaf::Meta), metaJson(meta, nowMs()), kEventQos, kRetained});
}

QByteArray JsonForm::measurement(const QString& serial, std::span<const Sample> batch) const
{
    return measurementJson(serial, batch);
}

QByteArray InfluxForm::measurement(const QString& serial, std::span<const Sample> batch) const
{
    return measurementInflux(serial, batch);
}

bool JsonForm::publishBatch(std::span<const Sample> batch, int* mid)
{
    // The measurement payload is chosen virtually, so InfluxForm changes only the bytes; `mid`
    // goes to the client, which reports the message id there.
    return send({topic(Leaf::Measurement), measurement(m_serial, batch), m_settings.SampleQos, !kRetained}, mid);
}

bool JsonForm::publishEvent(const Event& e)
{
    return send({topic(Leaf::Event), eventJson(e), kEventQos, !kRetained});
}

void JsonForm::sensorLost()
{
    // Handed to the host's event queue rather than sent, so it goes out as the publisher delivers
    // events.
    m_host.queueEvent(Event{QStringLiteral("sensor-connection-lost"), nowMs(), QString(), std::nullopt});
}

void JsonForm::sensorBack()
{
    m_host.queueEvent(Event{QStringLiteral("sensor-connection-regained"), nowMs(), QString(), std::nullopt});
}

} // namespace kvox::mqtt
