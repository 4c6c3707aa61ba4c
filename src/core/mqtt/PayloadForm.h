#pragma once
// The form of the publisher's messages: JSON, InfluxDB line protocol or Sparkplug B. The
// publisher (MqttPublisher.h) keeps the delivery (buffer, batches in flight, requeue, QoS,
// rate limit, reconnection) and never asks which form it has: it tells its form what
// happens (a connection is prepared, is up, a sample is taken, the sensor is lost ...) and
// hands it every batch of samples and every event; the form turns them into messages (topic,
// payload bytes, QoS, retain flag) and sends them through the publisher's client.
//
// - JsonForm: PREFIX/SERIAL/measurement (one JSON message per batch, the QoS of the
//   settings), /meta (retained), /event (QoS 1), /status ("online" and, as last will and last
//   word, "offline", both retained). Payloads: MqttPayload.h.
// - InfluxForm: as JsonForm, the measurement in InfluxDB line protocol.
// - SparkplugForm (SparkplugForm.h): the Sparkplug B edge node over a SparkplugSession; it
//   carries no events.
//
// Threading: the publisher's thread, as the publisher; not thread-safe.

#include "mqtt/MqttClient.h"
#include "mqtt/MqttPayload.h"
#include "mqtt/MqttSettings.h"

#include <QByteArray>
#include <QString>
#include <span>

namespace kvox::mqtt {

/// One message to the broker.
struct OutgoingMessage {
    QString topic; ///< empty: none
    QByteArray payload;
    int qos = 1;
    bool retained = false;
};

class PayloadForm {
public:
    /// What a form may ask of the publisher that owns it.
    class Host {
    public:
        /// Connected and the connection announced: messages may go out.
        virtual bool online() const = 0;
        /// Sends the samples that may go now (batches as the delivery allows).
        virtual void flushSamples() = 0;
        /// Queues an event for the event topic (dropped when the form carries none).
        virtual void queueEvent(Event e) = 0;
        /// Samples waiting in the buffer (not in flight).
        virtual std::size_t samplesBuffered() const = 0;
        /// The seq the next sample taken gets.
        virtual uint64_t nextSeq() const = 0;
        /// For the log: the publisher's `problem`.
        virtual void problem(const QString& text) = 0;
        /// The lamp or the status text may have changed.
        virtual void statusChanged() = 0;

    protected:
        ~Host() = default;
    };

    PayloadForm(Host& host, MqttClient& client)
        : m_host(host)
        , m_client(client)
    {
    }
    virtual ~PayloadForm() = default;
    PayloadForm(const PayloadForm&) = delete;
    PayloadForm& operator=(const PayloadForm&) = delete;

    /// Takes the settings; `stateFile`: where the form keeps what goes on across runs (the
    /// Sparkplug B bdSeq; empty: in memory only).
    virtual void configure(const MqttSettings& settings, const QString& stateFile) = 0;
    /// Empty when the form can publish with `settings`; else the reason, as the status line
    /// says it ("MQTT topic prefix refused: ...").
    virtual QString refusal(const MqttSettings& settings) const = 0;
    /// Whether a running connection of this form ends at once on a change of settings (in
    /// its own form, what waits going on the next connection) rather than after delivering
    /// what waits.
    virtual bool endsAtOnceOnChange() const { return false; }

    /// A connection for the sensor `meta` is set up: the last will in `options`.
    virtual void prepareConnection(MqttClient::Options& options, const SensorMeta& meta) = 0;
    /// What a clean end of the running connection sends last.
    virtual OutgoingMessage lastWord() const = 0;
    /// The connection is up: announces it (JSON: "online" and the meta data stamped `timeMs`;
    /// Sparkplug B: the subscriptions and, as the host allows, the births). The publisher
    /// then sends the events and the samples that waited.
    virtual void announce(const SensorMeta& meta, int64_t timeMs) = 0;
    /// The sensor was identified again while online (same serial number); `changed`: its
    /// meta data differ from before.
    virtual void sensorIdentified(const SensorMeta& meta, bool changed) = 0;

    /// Every sample taken, in order, before it waits for delivery (one call per sample).
    virtual void noteSample(const Sample&) {}
    /// Whether batches of samples may go now (the connection aside).
    virtual bool samplesMayGo() const { return true; }
    /// Sends one batch; its message id in `mid`. False when it could not be handed out.
    virtual bool publishBatch(std::span<const Sample> batch, int* mid) = 0;

    /// Whether the form has an event topic; without one events are not kept.
    virtual bool carriesEvents() const { return true; }
    /// Sends one event; false when it could not be handed out.
    virtual bool publishEvent(const Event&) { return false; }

    /// The exchanges with the sensor failed, and succeed again.
    virtual void sensorLost() = 0;
    virtual void sensorBack() = 0;
    /// A message on a topic the form subscribed to.
    virtual void handleMessage(const QString&, const QByteArray&) {}
    /// Whether the receiving side is there (Sparkplug B: the primary host's STATE); true when
    /// the form knows none.
    virtual bool hostOnline() const { return true; }

protected:
    bool send(const OutgoingMessage& m, int* mid = nullptr)
    {
        return m_client.publish(m.topic, m.payload, m.qos, m.retained, mid);
    }

    Host& m_host;
    MqttClient& m_client;
};

/// The JSON form (and the frame of the InfluxDB one).
class JsonForm : public PayloadForm {
public:
    using PayloadForm::PayloadForm;

    void configure(const MqttSettings& settings, const QString& stateFile) override;
    QString refusal(const MqttSettings& settings) const override;
    void prepareConnection(MqttClient::Options& options, const SensorMeta& meta) override;
    OutgoingMessage lastWord() const override;
    void announce(const SensorMeta& meta, int64_t timeMs) override;
    void sensorIdentified(const SensorMeta& meta, bool changed) override;
    bool publishBatch(std::span<const Sample> batch, int* mid) override;
    bool publishEvent(const Event& e) override;
    void sensorLost() override;
    void sensorBack() override;

protected:
    /// The payload of one batch on the measurement topic.
    virtual QByteArray measurement(const QString& serial, std::span<const Sample> batch) const;
    QString topic(Leaf leaf) const;

    MqttSettings m_settings;
    QString m_serial; ///< the sensor of the running connection
};

class InfluxForm : public JsonForm {
public:
    using JsonForm::JsonForm;

protected:
    QByteArray measurement(const QString& serial, std::span<const Sample> batch) const override;
};

} // namespace kvox::mqtt
