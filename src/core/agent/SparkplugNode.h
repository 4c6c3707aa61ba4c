#pragma once
// The agent as one Sparkplug B edge node (payloads and topics: mqtt/SparkplugPayload.h):
// GROUP/NODE from [mqtt] (the node id defaults to the agent's name), every [sensor NAME]
// that publishes is the device NAME of it.
//
// Session (mqtt/SparkplugSession.h): one MQTT connection of its own for the whole node.
// Every attempt is a session with a bdSeq of its own (0..255, one more for every attempt,
// kept in STATE/sparkplug-bdseq so that it goes on across restarts of the agent); its last
// will is NDEATH with that bdSeq. On connection the node subscribes to its NCMD and DCMD
// topics (and to the primary host's STATE when one is set), sends NBIRTH (seq 0), then a
// DBIRTH for every sensor that is connected; with a primary host, only once its STATE says
// online (until then the samples wait in the spools). seq counts on over NBIRTH, DBIRTH, DDATA and DDEATH of all devices (0..255,
// wrapping). A sensor that is lost gets DDEATH (after the DDATA of what it measured before),
// and DBIRTH again when it is back. NCMD "Node Control/Rebirth" = true sends NBIRTH and every
// DBIRTH again; other writes are refused and logged. A clean stop sends NDEATH before
// DISCONNECT. Births, data and deaths go with QoS 0 and are never retained. Every device has
// aliases of its own, by the order of the [sensor] sections (SparkplugSession.h).
//
// Samples: the workers hand over what their spools give (`offer`, oldest first); the node
// sends them as DDATA (at most 500 samples each, the sample's own time stamp) while the
// device is born and, with a primary host, while its STATE says online. A sample counts as
// delivered when it was written to the socket (QoS 0); the worker then strikes it off its
// spool. What was handed out when the connection was lost goes back to the front and is sent
// again after the next births. Samples taken before the device's last DBIRTH (or before the
// primary host came online again) were not sent live: they carry the historical flag; so does
// everything a device born before its first sample of this run is offered until that sample
// (what the spool kept across a restart of the agent).
//
// Threading: lives on the owner's (main) thread, driven by its event loop. The device calls
// (`deviceUp`, `deviceDown`, `noteSample`, `offer`, `progress`) are safe from any thread:
// they change the device's state under a mutex and let the node's thread do the sending.

#include "agent/AgentConfig.h"
#include "mqtt/MqttPayload.h"
#include "mqtt/SparkplugSession.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kvox::mqtt {
class MqttClient;
}

namespace kvox::agent {

class SparkplugNode : public QObject {
    Q_OBJECT
public:
    explicit SparkplugNode(QObject* parent = nullptr);
    ~SparkplugNode() override;

    /// Starts connecting with the settings of `config` (format sparkplug). False with
    /// `messages` when the password cannot be had or the client not set up.
    bool start(const AgentConfig& config, QStringList& messages);
    /// Sends what waits for up to `flushMs` (as far as connected), then NDEATH and ends.
    void stop(int flushMs = 500);

    /// The sensor `device` is connected (identified as `meta`): DBIRTH.
    void deviceUp(const QString& device, const mqtt::SensorMeta& meta);
    enum class Release : bool { No, Yes };
    /// The sensor is lost: DDEATH after what it measured before. With `Release::Yes` (its
    /// worker ends) the samples not yet handed to the client are dropped here: they wait in
    /// the spool, and the next worker of the sensor offers them again.
    void deviceDown(const QString& device, Release release = Release::No);
    /// The sensor took `sample` (its current value for DBIRTH; the live samples begin after it).
    void noteSample(const QString& device, const mqtt::Sample& sample);
    /// Whether the node takes samples of `device` now (connected; the rest waits in the spool).
    bool accepting(const QString& device) const;
    /// Spooled samples to send, oldest first.
    void offer(const QString& device, std::vector<mqtt::Sample> samples);
    struct Progress {
        uint64_t delivered = 0; ///< samples of the device written to the broker, in all
        uint64_t waiting = 0;   ///< offered and not yet delivered
    };
    Progress progress(const QString& device) const;

    uint64_t bdSeq() const { return m_session.bdSeq(); }

signals:
    /// For the log: refused commands, the primary host's state, connection troubles.
    void problem(const QString& text);

private:
    struct Device {
        mqtt::SensorMeta meta;
        bool up = false;       ///< the sensor is connected
        bool deathDue = false; ///< lost since its DBIRTH: DDEATH before anything else
        bool alive = false;    ///< DBIRTH sent in this session, no DDEATH since
        bool reborn = false;   ///< its next DBIRTH answers a rebirth command
        std::optional<mqtt::Sample> last;
        uint64_t liveFrom = 0; ///< samples below this seq go as history
        std::deque<mqtt::Sample> waiting;
        uint64_t delivered = 0;
    };
    /// Sends what is due: DDATA, DDEATH, DBIRTH (node thread).
    void pump();
    void schedulePump();
    void onConnected();
    void onDelivered(int mid);
    void onMessage(const QString& topic, const QByteArray& payload);
    void requeueInflight();
    /// NBIRTH, then (by `pump`) every DBIRTH; `rebirth`: on command, in a running session.
    void publishBirths(bool rebirth);
    /// NBIRTH sent on the running connection.
    bool born() const;

    mqtt::MqttSettings m_settings;
    std::unique_ptr<mqtt::MqttClient> m_client;
    mqtt::SparkplugSession m_session; ///< node thread only
    mutable QMutex m_mutex;           ///< guards m_devices, m_inflight and m_pumpQueued
    QHash<QString, Device> m_devices;
    mqtt::InflightBatches m_inflight; ///< DDATA handed to the client, not yet written
    bool m_pumpQueued = false;
    bool m_connected = false; ///< births sent on the running connection (read under the mutex)
};

} // namespace kvox::agent
