#pragma once
// One Sparkplug B edge node session (payloads and topics: SparkplugPayload.h), as the
// program's publisher (MqttPublisher.h) and the agent's edge node (agent/SparkplugNode.h)
// both run it over an MqttClient they own. The owner decides what to send and when; this
// type keeps what Sparkplug B asks of every edge node:
//
// - bdSeq: every connection attempt is a session with a bdSeq of its own (0..255, one more
//   for every attempt). `prepareWill` makes the attempt's last will NDEATH with it (QoS 1,
//   not retained); NBIRTH repeats it, and `lastWord` is the NDEATH of a clean end. With a
//   bdSeq file (`configure`) the next value is written there before every attempt, so that
//   it goes on across runs of the program and restarts of the agent.
// - seq: NBIRTH has 0; every DBIRTH, DDATA and DDEATH sent here counts on (0..255, wrapping),
//   over all devices of the node.
// - Subscriptions: `begin` (on the client's `connected`) subscribes to the node's NCMD, its
//   DCMD of every device and, with a primary host, the host's STATE.
// - The primary host's STATE (`handleMessage`): followed by its time stamp; an older one
//   than the one held is ignored. A STATE stamped more than `sparkplug::kStateFutureToleranceMs` ahead
//   of this machine's clock is disregarded and reported (`problem`), and a held time stamp
//   never counts later than this machine's clock at its receipt, so that one message with a
//   false time stamp cannot hold the host's later ones back.
// - Aliases: every device of the node has a slot (`setDevices`, in the configuration's
//   order; devices not listed get the next free one and keep it); its metrics have the
//   aliases of `deviceMetrics()` plus `kAliasStride` times the slot, so that no two metrics
//   of the node share one (the node's own: alias 1).
// - Commands: "Node Control/Rebirth" = true on NCMD is reported as `Incoming::Rebirth`;
//   every other write is refused and reported (`problem`).
//
// Threading: the owner's thread, not thread-safe (the agent's node calls it under its lock).

#include "mqtt/MqttClient.h"
#include "mqtt/MqttPayload.h"
#include "mqtt/SparkplugPayload.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace kvox::mqtt {

/// The file that keeps a node's next bdSeq, in the settings folder (program, CLI) or the
/// state folder (agent).
inline constexpr const char* kBdSeqFileName = "sparkplug-bdseq";

class SparkplugSession : public QObject {
    Q_OBJECT
public:
    explicit SparkplugSession(QObject* parent = nullptr);

    /// Group, node and primary host from `settings`. `bdSeqFile`: where the next bdSeq is
    /// kept (read now; empty: in memory only, from 0).
    void configure(const MqttSettings& settings, const QString& bdSeqFile = {});
    /// The client the messages go through (owned by the caller; null: none).
    void setClient(MqttClient* client) { m_client = client; }
    /// Sets the last will of `options`: NDEATH on the node's topic, not retained, with the
    /// bdSeq of each attempt (which becomes `bdSeq()`).
    void prepareWill(MqttClient::Options& options);

    /// spBv1.0/GROUP/TYPE/NODE[/DEVICE].
    QString topic(sparkplug::MessageType type, const QString& device = {}) const;
    /// The bdSeq of the running (or last) session.
    uint64_t bdSeq() const { return m_sessionBdSeq; }
    bool hasPrimaryHost() const { return !m_primaryHost.isEmpty(); }
    /// Whether data may flow: true without a primary host, else its last STATE.
    bool hostOnline() const { return m_primaryHost.isEmpty() || m_host.online; }

    /// Device slots in this order, from 0 (a restart with the same list gives the same
    /// aliases); a device not listed gets the next free slot on its first use and keeps it.
    void setDevices(const QStringList& devices);
    /// The alias of the device's first metric slot: `kAliasStride` times its slot.
    uint64_t aliasBase(const QString& device);

    /// On the client's `connected`: the subscriptions; the host's state is unknown (offline)
    /// until its retained STATE arrives.
    void begin();
    /// NBIRTH with seq 0 and the session's bdSeq; false when it could not be sent.
    bool publishNodeBirth();
    bool publishDeviceBirth(const QString& device, const SensorMeta& meta, const Sample* current);
    bool publishDeviceDeath(const QString& device);
    /// DDATA of `samples`, those below `historicalBelowSeq` flagged historical; `mid` as
    /// MqttClient::publish.
    bool publishData(const QString& device, std::span<const Sample> samples, uint64_t historicalBelowSeq,
                     int* mid = nullptr);
    /// The topic and payload of a clean end (NDEATH with the session's bdSeq).
    QString deathTopic() const { return topic(sparkplug::MessageType::NDEATH); }
    QByteArray deathPayload() const;

    enum class Incoming { Nothing, Rebirth, HostOnline, HostOffline };
    /// A message on a subscribed topic: the host's STATE or a command.
    Incoming handleMessage(const QString& topic, const QByteArray& payload);

signals:
    /// For the log: refused commands, the primary host's state, disregarded STATE messages.
    void problem(const QString& text);

private:
    /// Publishes with the next seq (QoS 0, not retained); false when it could not.
    bool publishSequenced(const QString& topic, const std::function<QByteArray(uint8_t)>& build, int* mid = nullptr);
    void saveBdSeq() const;

    MqttClient* m_client = nullptr;
    QString m_group;
    QString m_node;
    QString m_primaryHost;
    QString m_bdSeqFile;
    uint64_t m_nextBdSeq = 0;
    uint64_t m_sessionBdSeq = 0;
    uint8_t m_seq = 0;
    sparkplug::HostTracker m_host;
    QHash<QString, uint64_t> m_slots;
};

/// Batches handed to the client and not yet delivered, per device, in the order handed out:
/// what the connection lost goes back to the front of its queue (`takeAll`).
class InflightBatches {
public:
    struct Batch {
        int mid = 0;
        QString device;
        std::vector<Sample> samples;
    };
    void add(int mid, const QString& device, std::vector<Sample> samples);
    /// The batch `mid`, removed; an empty batch when none has that id.
    Batch takeDelivered(int mid);
    /// Every batch, oldest first, removed.
    std::vector<Batch> takeAll();
    bool empty() const { return m_batches.empty(); }
    std::size_t batches(const QString& device = {}) const;
    std::size_t samples(const QString& device = {}) const;

private:
    std::deque<Batch> m_batches;
};

} // namespace kvox::mqtt
