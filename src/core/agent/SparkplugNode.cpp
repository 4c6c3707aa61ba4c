/*
 * Bridges the agent's sensors to one Sparkplug B MQTT session. Worker threads record device state
 * and queue spooled samples in m_devices under m_mutex, and each change queues one pump on the
 * node's thread, which turns that state into DDATA, DDEATH and DBIRTH through m_session. start
 * wires the client's signals, and onConnected or a primary host's STATE online in onMessage leads
 * to publishBirths. Its NBIRTH sets m_connected, and pump sends nothing until then. DDATA batches
 * sit in m_inflight until onDelivered counts them into the device's delivered total, or until
 * requeueInflight puts them back at the front of waiting.
 */
#include "agent/SparkplugNode.h"

#include "mqtt/MqttClient.h"
#include "mqtt/MqttPublisher.h"

#include <QDeadlineTimer>
#include <QDir>

#include <algorithm>

namespace kvox::agent {

namespace {

constexpr bool kNotRetained = false;
/// DDATA messages handed to the socket and not yet written, at most (per device).
constexpr std::size_t kMaxInflight = 8;
/// `Device::liveFrom` of a device born before it took a sample in this run: what the spool
/// offers until then (measured before a restart) is history; the next sample taken is live.
constexpr uint64_t kLiveFromNextSample = UINT64_MAX;

// The first seq that goes out live after a birth is one past the last sample taken: with last seq
// 41, samples up to 41 still waiting go as history. With no sample yet, the sentinel lets
// noteSample set it from the next sample.
uint64_t liveAfter(const std::optional<mqtt::Sample>& last)
{
    return last ? last->seq + 1 : kLiveFromNextSample;
}

QString bdSeqPath(const QString& stateDir)
{
    return QDir(stateDir).filePath(QLatin1String(mqtt::kBdSeqFileName));
}

} // namespace

SparkplugNode::SparkplugNode(QObject* parent)
    : QObject(parent)
{
    // Problems the session reports reach the log through this node's own signal.
    connect(&m_session, &mqtt::SparkplugSession::problem, this, &SparkplugNode::problem);
}

SparkplugNode::~SparkplugNode()
{
    // Stops with a deadline of zero before NDEATH; when start never made a client, stop returns at
    // once.
    stop(0);
}

bool SparkplugNode::start(const AgentConfig& config, QStringList& messages)
{
    m_settings = config.mqtt;
    m_session.configure(m_settings, bdSeqPath(config.stateDir));
    QStringList devices; // aliases by the order of the sections: the same for the same file
    for (const SensorConfig& s : config.sensors)
        devices << s.name;
    m_session.setDevices(devices);
    mqtt::MqttClient::Options o;
    o.settings = m_settings;
    // Either the configured client id with "-sparkplug" appended, or an id made from the agent's
    // name when none is configured; the configured id is never used unchanged.
    o.clientId = m_settings.ClientId.isEmpty() ? QStringLiteral("kvoxdx-agent-%1-sparkplug").arg(config.name)
                                               : m_settings.ClientId + QStringLiteral("-sparkplug");
    QString error;
    // On failure here no client exists yet, so stop and pump find m_client null and do nothing.
    if (!mqtt::resolvePassword(m_settings, o.password, error)) {
        messages << QStringLiteral("mqtt: %1").arg(error);
        return false;
    }
    // The will goes into the options before the client starts with them.
    m_session.prepareWill(o);
    o.retry = true;
    m_client = std::make_unique<mqtt::MqttClient>();
    m_session.setClient(m_client.get());
    connect(m_client.get(), &mqtt::MqttClient::connected, this, &SparkplugNode::onConnected);
    connect(m_client.get(), &mqtt::MqttClient::delivered, this, &SparkplugNode::onDelivered);
    connect(m_client.get(), &mqtt::MqttClient::messageReceived, this,
            [this](const QString& t, const QByteArray& payload, bool) { onMessage(t, payload); });
    // Batches the client had not written go back to waiting, and m_connected turns false, so pump
    // idles until births on the next connection.
    connect(m_client.get(), &mqtt::MqttClient::connectionLost, this, [this](const QString& reason) {
        requeueInflight();
        emit problem(QStringLiteral("Sparkplug: connection to the broker lost: %1").arg(reason));
    });
    connect(m_client.get(), &mqtt::MqttClient::connectionFailed, this,
            [this](const QString& reason) { emit problem(QStringLiteral("Sparkplug: %1").arg(reason)); });
    // A client that failed to start is dropped so that stop and pump see none.
    if (!m_client->start(o, error)) {
        messages << QStringLiteral("mqtt: %1").arg(error);
        m_client.reset();
        return false;
    }
    return true;
}

void SparkplugNode::stop(int flushMs)
{
    if (!m_client)
        return;
    // Only a connected client can flush. The drain predicate pumps again each time and holds until
    // nothing is in flight and every device still born has an empty queue; a device not born
    // cannot send, so its samples do not hold the stop up.
    if (m_client->isConnected()) {
        pump();
        m_client->drain(QDeadlineTimer(flushMs), [this] {
            pump();
            QMutexLocker lock(&m_mutex);
            return m_inflight.empty() && std::all_of(m_devices.cbegin(), m_devices.cend(), [](const Device& d) {
                       return d.waiting.empty() || !d.alive;
                   });
        });
        // What the deadline left unwritten goes back to waiting, so progress shows it as waiting
        // rather than delivered.
        requeueInflight();
    }
    m_client->stop(m_session.deathTopic(), m_session.deathPayload(), 500, kNotRetained);
    // The session is detached before the client it points to is destroyed.
    m_session.setClient(nullptr);
    m_client.reset();
    QMutexLocker lock(&m_mutex);
    m_connected = false;
}

void SparkplugNode::schedulePump()
{
    // Under m_mutex: one queued pump serves every change made until it runs.
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    // Queued, so pump runs on the node's thread even when a worker thread made the change.
    QMetaObject::invokeMethod(this, &SparkplugNode::pump, Qt::QueuedConnection);
}

void SparkplugNode::deviceUp(const QString& device, const mqtt::SensorMeta& meta)
{
    QMutexLocker lock(&m_mutex);
    // operator[] creates the entry on a device's first call.
    Device& d = m_devices[device];
    d.meta = meta;
    d.up = true;
    schedulePump();
}

void SparkplugNode::deviceDown(const QString& device, Release release)
{
    QMutexLocker lock(&m_mutex);
    Device& d = m_devices[device];
    if (release == Release::Yes)
        d.waiting.clear();
    d.up = false;
    // Only a device that has its DBIRTH owes a DDEATH; one lost before it was born gets none. A
    // device lost and back before the pump runs still has deathDue set, so that pump sends DDEATH
    // and then DBIRTH.
    d.deathDue = d.alive;
    schedulePump();
}

void SparkplugNode::noteSample(const QString& device, const mqtt::Sample& sample)
{
    QMutexLocker lock(&m_mutex);
    Device& d = m_devices[device];
    d.last = sample;
    // Example: a device born before sampling has liveFrom at the sentinel; its first sample with
    // seq 500 sets liveFrom to 500, so spooled samples up to 499 go as history.
    if (d.liveFrom == kLiveFromNextSample)
        d.liveFrom = sample.seq;
}

bool SparkplugNode::accepting(const QString& device) const
{
    QMutexLocker lock(&m_mutex);
    // m_connected is true only between an NBIRTH and the loss of its connection.
    return m_connected && m_devices.contains(device);
}

void SparkplugNode::offer(const QString& device, std::vector<mqtt::Sample> samples)
{
    // Returning before the lock means an empty offer creates no device entry and queues no pump.
    if (samples.empty())
        return;
    QMutexLocker lock(&m_mutex);
    Device& d = m_devices[device];
    d.waiting.insert(d.waiting.end(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
    schedulePump();
}

SparkplugNode::Progress SparkplugNode::progress(const QString& device) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_devices.constFind(device);
    if (it == m_devices.cend())
        return {};
    // Waiting counts both the samples queued here and the device's samples handed to the client
    // and not yet written; an unknown device gives zeros.
    return {it->delivered, it->waiting.size() + m_inflight.samples(device)};
}

void SparkplugNode::pump()
{
    QMutexLocker lock(&m_mutex);
    // Cleared first, so any change made while this pump runs queues another one.
    m_pumpQueued = false;
    if (!m_client || !m_client->isConnected() || !m_connected)
        return;
    // For each device the order is data, then DDEATH, then DBIRTH. A failed publish ends the pass,
    // and later devices wait for the next pump.
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        Device& d = *it;
        const QString& name = it.key();
        // What was measured before a loss goes ahead of DDEATH; the rest waits for DBIRTH.
        while (d.alive && m_session.hostOnline() && !d.waiting.empty() && m_inflight.batches(name) < kMaxInflight) {
            const std::size_t n = std::min(d.waiting.size(), mqtt::kBatchMaxSamples);
            // Copied, not moved: the samples leave waiting only after publishData accepts them, so
            // a refused publish leaves them in order.
            std::vector<mqtt::Sample> batch(d.waiting.begin(), d.waiting.begin() + static_cast<std::ptrdiff_t>(n));
            int mid = 0;
            if (!m_session.publishData(name, batch, d.liveFrom, &mid))
                return;
            d.waiting.erase(d.waiting.begin(), d.waiting.begin() + static_cast<std::ptrdiff_t>(n));
            // Kept under the client's message id until onDelivered or requeueInflight takes it.
            m_inflight.add(mid, name, std::move(batch));
        }
        if ((d.deathDue || !d.up) && d.alive) {
            if (!m_session.publishDeviceDeath(name))
                return;
            d.alive = false;
        }
        // Cleared either after the DDEATH went out or because the device was not born and owes
        // none.
        d.deathDue = false;
        if (d.up && !d.alive) {
            // The last sample taken, when there is one, goes in the DBIRTH as the current value.
            if (!m_session.publishDeviceBirth(name, d.meta, d.last ? &*d.last : nullptr))
                return;
            d.alive = true;
            // Everything measured up to now did not go out live (a rebirth changes nothing there).
            if (!d.reborn)
                d.liveFrom = liveAfter(d.last);
            d.reborn = false;
            if (m_session.hostOnline())
                schedulePump(); // the data that waited, after every device's birth
        }
    }
}

// Every device is marked not born under the lock, and m_connected false keeps pump idle while
// NBIRTH goes out without the lock. reborn marks the devices that were born before a rebirth
// command, so their liveFrom stays.
void SparkplugNode::publishBirths(bool rebirth)
{
    {
        QMutexLocker lock(&m_mutex);
        m_connected = false;
        for (Device& d : m_devices) {
            d.reborn = rebirth && d.alive;
            d.alive = false;
            d.deathDue = false;
        }
    }
    // If NBIRTH fails, m_connected stays false and no DBIRTH follows on this connection.
    if (!m_session.publishNodeBirth())
        return;
    QMutexLocker lock(&m_mutex);
    m_connected = true;
    // This pump sends the DBIRTH of every device that is up, since none is alive now.
    schedulePump();
}

bool SparkplugNode::born() const
{
    QMutexLocker lock(&m_mutex);
    return m_connected;
}

void SparkplugNode::onConnected()
{
    requeueInflight(); // message ids of an earlier connection mean nothing now
    if (!m_client || !m_client->isConnected())
        return;
    m_session.begin();
    // With a primary host the births wait for its STATE "online" (onMessage).
    if (m_session.hostOnline())
        publishBirths(false);
}

// An empty batch means no samples went with this id, and it is ignored. Otherwise the device's
// delivered count grows and a pump is queued, since an in-flight slot is free.
void SparkplugNode::onDelivered(int mid)
{
    QMutexLocker lock(&m_mutex);
    const mqtt::InflightBatches::Batch b = m_inflight.takeDelivered(mid);
    if (b.samples.empty())
        return;
    m_devices[b.device].delivered += b.samples.size();
    schedulePump();
}

void SparkplugNode::requeueInflight()
{
    QMutexLocker lock(&m_mutex);
    m_connected = false;
    // Not written to the socket: back to the front, in order, for the next session.
    auto all = m_inflight.takeAll();
    // Reverse order with insertion at the front keeps the order. For one device, batch 4..6 goes
    // in first and then batch 1..3 ahead of it, giving 1..6 followed by what already waited.
    for (auto b = all.rbegin(); b != all.rend(); ++b) {
        auto& waiting = m_devices[b->device].waiting;
        waiting.insert(waiting.begin(), b->samples.begin(), b->samples.end());
    }
}

void SparkplugNode::onMessage(const QString& t, const QByteArray& payload)
{
    switch (m_session.handleMessage(t, payload)) {
    case mqtt::SparkplugSession::Incoming::Nothing:
        return;
    case mqtt::SparkplugSession::Incoming::Rebirth:
        // A rebirth command counts only once NBIRTH went out on this connection.
        if (m_client && m_client->isConnected() && born())
            publishBirths(true);
        return;
    case mqtt::SparkplugSession::Incoming::HostOnline: {
        emit problem(QStringLiteral("Sparkplug: primary host %1 online, what waited follows as history")
                         .arg(m_settings.PrimaryHost));
        // Not born yet: the births waited for the host and are sent now.
        if (!born()) {
            if (m_client && m_client->isConnected())
                publishBirths(false); // they waited for the host; so did the data, which follow as history
            return;
        }
        QMutexLocker lock(&m_mutex);
        for (Device& d : m_devices)
            d.liveFrom = liveAfter(d.last);
        schedulePump();
        return;
    }
    case mqtt::SparkplugSession::Incoming::HostOffline:
        // Only logged; pump sends DDATA only while m_session.hostOnline() is true.
        emit problem(QStringLiteral("Sparkplug: primary host %1 offline, samples wait in the spool")
                         .arg(m_settings.PrimaryHost));
        return;
    }
}

} // namespace kvox::agent
