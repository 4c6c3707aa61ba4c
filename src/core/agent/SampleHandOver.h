#pragma once
// The way of one sensor's samples from the worker to the broker (with `publish` and an
// [mqtt] section): every sample goes first to the sensor's on-disk spool (Spool.h, in
// STATE/spool/NAME, its share of spool-max; the samples the worker took meanwhile with one
// write, `writeSpool`) and from there, oldest first, to the sensor's MQTT publisher (JSON
// or InfluxDB: mqtt/MqttPublisher.h) or to the agent's Sparkplug B edge node
// (SparkplugNode.h), at most 5000 at a time; what the broker acknowledged (the node:
// wrote) is struck off the spool. So samples the broker has not taken wait on disk, also
// across a restart of the agent, and go out in order once the broker and the sensor are back.
//
// Losses are told: a full spool drops its oldest samples ("spool-dropped" with the count). A
// sample the spool cannot write (a full disk) goes on at once when nothing older waits and
// the broker takes it now; else it is dropped: counted (`publishDropped`), the reason in
// `lastError`, the events "spool-error" (when the writing fails and works again) and
// "spool-dropped" (the count and the reason, at most every 10 s). Without a spool (it could
// not be opened) the samples go to the publisher or the node directly.
//
// Threading: the worker's thread only; the node is called through its thread-safe calls.
// `writeSpool` and `feed` block in the spool's file I/O, never on the broker; `take` does no
// I/O with a spool. `finish` waits up to 1 s for the publisher's (or the node's) last
// deliveries. Owns the spool and the publisher; the node is the agent's. Writes
// `lastError`, `spoolWriteErrors` and the publishing figures of the status it is given;
// events go to the `log` it is given (the sensor's event log, which publishes them through
// `publishEvent`).

#include "agent/AgentConfig.h"
#include "agent/Spool.h"
#include "mqtt/MqttPayload.h"

#include <QElapsedTimer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

namespace kvox::app {
class Session;
}
namespace kvox::mqtt {
class MqttPublisher;
}

namespace kvox::agent {

class SampleNumbers;
class SparkplugNode;
struct SensorStatus;

class SampleHandOver {
public:
    using EventLog = std::function<void(const QString& name, const QString& detail)>;

    /// `node`: the Sparkplug B edge node when [mqtt] has format sparkplug. `clock`: the
    /// worker's monotonic clock. `node`, `clock` and `status` must outlive the hand-over.
    SampleHandOver(const SensorConfig& sensor, const AgentConfig& agent, SparkplugNode* node, int64_t spoolShare,
                   const QElapsedTimer& clock, SensorStatus& status, EventLog log);
    ~SampleHandOver();
    SampleHandOver(const SampleHandOver&) = delete;
    SampleHandOver& operator=(const SampleHandOver&) = delete;

    /// Opens the spool (when the sensor publishes): the numbering goes on after the last
    /// sample spooled; `lastKeptMs` becomes the later of it and the spool's last time.
    void open(SampleNumbers& numbers, int64_t& lastKeptMs);
    /// The sensor of `session` is identified: the node's DBIRTH (with the sensor's name and
    /// limits), or the publisher set up (its meta data); then the spool is fed.
    void sensorUp(const app::Session& session);
    /// The sensor is lost: the node's DDEATH.
    void sensorLost();
    /// One sample taken. With a spool it is gathered in memory until `writeSpool`.
    void take(const mqtt::Sample& sample);
    /// Writes the samples gathered to the spool (one write for many) and hands them on; a
    /// sample the spool cannot write is handled as the spool's losses are (above).
    void writeSpool();
    /// Samples gathered and not written to the spool yet.
    std::size_t gathered() const { return m_gathered.size(); }
    /// Takes the acknowledgements into the spool and hands on the next spooled samples, as
    /// far as the window allows; tells what a full spool dropped.
    void feed();
    /// Tells the samples dropped because the spool could not be written: the first at once,
    /// then at most every 10 s, and at once with `now`.
    void reportUnspooled(bool now);
    /// The events of the sensor's event log, on the publisher's event topic (JSON forms).
    void publishEvent(const QString& name, const QString& detail);
    void publishEvent(mqtt::Event event);
    /// At the worker's end: delivers what it can within 1 s ("offline" after it), releases
    /// the node's device, closes the spool.
    void finish();
    void fillStatus(SensorStatus& status) const;

private:
    SparkplugNode* node() const { return m_node; }
    double now() const { return static_cast<double>(m_clock.nsecsElapsed()) * 1e-9; }
    /// A sample the spool could not take: handed on at once when nothing older waits and the
    /// broker (or the node) takes it now; else dropped, counted, and told with the reason.
    void notSpooled(const mqtt::Sample& sample);
    bool handOver(const mqtt::Sample& sample);
    void spoolWritable();

    const SensorConfig& m_cfg;
    const AgentConfig& m_agent;
    SparkplugNode* m_node = nullptr; ///< with [mqtt] only
    int64_t m_spoolShare = 0;
    const QElapsedTimer& m_clock;
    SensorStatus& m_status;
    EventLog m_log;
    std::unique_ptr<mqtt::MqttPublisher> m_publisher;
    std::unique_ptr<Spool> m_spool;
    std::vector<Spool::Record> m_gathered; ///< taken, not yet written to the spool
    QString m_spoolFailure;                ///< why the spool cannot be written; empty while it can
    uint64_t m_unspooledDropped = 0;       ///< samples dropped for it, not yet told in the event log
    double m_nextDropReport = 0.0;
    std::deque<uint64_t> m_fed;   ///< sequence numbers handed on, not yet delivered
    uint64_t m_deliveredSeen = 0; ///< the delivered count already taken into account
    uint64_t m_droppedHere = 0;   ///< samples dropped by the spool (full, or not writable)
};

} // namespace kvox::agent
