#include "agent/SparkplugNode.h"

#include "mqtt/MqttClient.h"
#include "mqtt/MqttPublisher.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace kvox::agent {

namespace sp = mqtt::sparkplug;

namespace {

constexpr int kQos = 0; // births, data and deaths: QoS 0, never retained
constexpr bool kNotRetained = false;
/// DDATA messages handed to the socket and not yet written, at most (per device).
constexpr std::size_t kMaxInflight = 8;

int64_t nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString bdSeqPath(const QString& stateDir)
{
    return QDir(stateDir).filePath(QStringLiteral("sparkplug-bdseq"));
}

} // namespace

SparkplugNode::SparkplugNode(QObject* parent)
    : QObject(parent)
{
}

SparkplugNode::~SparkplugNode()
{
    stop(0);
}

bool SparkplugNode::start(const AgentConfig& config, QStringList& messages)
{
    m_settings = config.mqtt;
    m_node = mqtt::sparkplugNodeId(m_settings);
    m_stateDir = config.stateDir;
    {
        QFile f(bdSeqPath(m_stateDir));
        if (f.open(QIODevice::ReadOnly))
            m_nextBdSeq = f.readAll().trimmed().toULongLong() % 256;
    }
    mqtt::MqttClient::Options o;
    o.settings = m_settings;
    o.clientId = m_settings.ClientId.isEmpty() ? QStringLiteral("kvoxdx-agent-%1-sparkplug").arg(config.name)
                                               : m_settings.ClientId + QStringLiteral("-sparkplug");
    QString error;
    if (!mqtt::resolvePassword(m_settings, o.password, error)) {
        messages << QStringLiteral("mqtt: %1").arg(error);
        return false;
    }
    o.willTopic = topic(sp::MessageType::NDEATH);
    o.willRetained = false;
    // Every attempt is a new session with a bdSeq of its own, which NBIRTH repeats.
    o.willForAttempt = [this] {
        m_sessionBdSeq = m_nextBdSeq;
        m_nextBdSeq = (m_nextBdSeq + 1) % 256;
        saveBdSeq();
        return sp::ndeath(m_sessionBdSeq, nowMs());
    };
    o.retry = true;
    m_client = std::make_unique<mqtt::MqttClient>();
    connect(m_client.get(), &mqtt::MqttClient::connected, this, &SparkplugNode::onConnected);
    connect(m_client.get(), &mqtt::MqttClient::delivered, this, &SparkplugNode::onDelivered);
    connect(m_client.get(), &mqtt::MqttClient::messageReceived, this,
            [this](const QString& t, const QByteArray& payload, bool) { onMessage(t, payload); });
    connect(m_client.get(), &mqtt::MqttClient::connectionLost, this, [this](const QString& reason) {
        requeueInflight();
        emit problem(QStringLiteral("Sparkplug: connection to the broker lost: %1").arg(reason));
    });
    connect(m_client.get(), &mqtt::MqttClient::connectionFailed, this,
            [this](const QString& reason) { emit problem(QStringLiteral("Sparkplug: %1").arg(reason)); });
    if (!m_client->start(o, error)) {
        messages << QStringLiteral("mqtt: %1").arg(error);
        m_client.reset();
        return false;
    }
    return true;
}

void SparkplugNode::saveBdSeq() const
{
    QSaveFile f(bdSeqPath(m_stateDir));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray::number(static_cast<qulonglong>(m_nextBdSeq)) + '\n');
        f.commit();
    }
}

void SparkplugNode::stop(int flushMs)
{
    if (!m_client)
        return;
    if (m_client->isConnected()) {
        pump();
        m_client->drain(QDeadlineTimer(flushMs), [this] {
            pump();
            QMutexLocker lock(&m_mutex);
            return std::all_of(m_devices.cbegin(), m_devices.cend(),
                               [](const Device& d) { return d.inflight.empty() && (d.waiting.empty() || !d.alive); });
        });
        requeueInflight();
    }
    m_client->stop(topic(sp::MessageType::NDEATH), sp::ndeath(m_sessionBdSeq, nowMs()), 500, kNotRetained);
    m_client.reset();
    QMutexLocker lock(&m_mutex);
    m_connected = false;
}

QString SparkplugNode::topic(sp::MessageType type, const QString& device) const
{
    return sp::topic(m_settings.SparkplugGroup, type, m_node, device);
}

void SparkplugNode::schedulePump()
{
    // Under m_mutex: one queued pump serves every change made until it runs.
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(this, &SparkplugNode::pump, Qt::QueuedConnection);
}

void SparkplugNode::deviceUp(const QString& device, const mqtt::SensorMeta& meta)
{
    QMutexLocker lock(&m_mutex);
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
    d.deathDue = d.alive;
    schedulePump();
}

void SparkplugNode::noteSample(const QString& device, const mqtt::Sample& sample)
{
    QMutexLocker lock(&m_mutex);
    m_devices[device].last = sample;
}

bool SparkplugNode::accepting(const QString& device) const
{
    QMutexLocker lock(&m_mutex);
    return m_connected && m_devices.contains(device);
}

void SparkplugNode::offer(const QString& device, std::vector<mqtt::Sample> samples)
{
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
    std::size_t inflight = 0;
    for (const auto& f : it->inflight)
        inflight += f.samples.size();
    return {it->delivered, it->waiting.size() + inflight};
}

bool SparkplugNode::publishSequenced(const QString& t, const std::function<QByteArray(uint8_t)>& build, int* mid)
{
    if (!m_client || !m_client->publish(t, build(m_seq), kQos, kNotRetained, mid))
        return false;
    ++m_seq; // wraps after 255
    return true;
}

void SparkplugNode::pump()
{
    QMutexLocker lock(&m_mutex);
    m_pumpQueued = false;
    if (!m_client || !m_client->isConnected() || !m_connected)
        return;
    const int64_t t = nowMs();
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        Device& d = *it;
        const QString& name = it.key();
        // What was measured before a loss goes ahead of DDEATH; the rest waits for DBIRTH.
        while (d.alive && hostOnline() && !d.waiting.empty() && d.inflight.size() < kMaxInflight) {
            const std::size_t n = std::min(d.waiting.size(), mqtt::kBatchMaxSamples);
            std::vector<mqtt::Sample> batch(d.waiting.begin(), d.waiting.begin() + static_cast<std::ptrdiff_t>(n));
            int mid = 0;
            if (!publishSequenced(
                    topic(sp::MessageType::DDATA, name),
                    [&](uint8_t seq) { return sp::ddata(batch, seq, t, d.liveFrom); }, &mid))
                return;
            d.waiting.erase(d.waiting.begin(), d.waiting.begin() + static_cast<std::ptrdiff_t>(n));
            d.inflight.push_back({mid, std::move(batch)});
        }
        if ((d.deathDue || !d.up) && d.alive) {
            if (!publishSequenced(topic(sp::MessageType::DDEATH, name),
                                  [&](uint8_t seq) { return sp::ddeath(seq, t); }))
                return;
            d.alive = false;
        }
        d.deathDue = false;
        if (d.up && !d.alive) {
            const mqtt::Sample* current = d.last ? &*d.last : nullptr;
            if (!publishSequenced(topic(sp::MessageType::DBIRTH, name),
                                  [&](uint8_t seq) { return sp::dbirth(d.meta, current, seq, t); }))
                return;
            d.alive = true;
            // Everything measured up to now did not go out live (a rebirth changes nothing there).
            if (!d.reborn)
                d.liveFrom = d.last ? d.last->seq + 1 : 0;
            d.reborn = false;
            if (hostOnline())
                schedulePump(); // the data that waited, after every device's birth
        }
    }
}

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
    m_seq = 0;
    if (!m_client->publish(topic(sp::MessageType::NBIRTH), sp::nbirth(m_sessionBdSeq, nowMs()), kQos, kNotRetained))
        return;
    m_seq = 1;
    QMutexLocker lock(&m_mutex);
    m_connected = true;
    schedulePump();
}

void SparkplugNode::onConnected()
{
    requeueInflight(); // message ids of an earlier connection mean nothing now
    if (!m_client || !m_client->isConnected())
        return;
    // Subscriptions first, so that no command or host state sent after NBIRTH is missed.
    m_client->subscribe(topic(sp::MessageType::NCMD), 1);
    m_client->subscribe(topic(sp::MessageType::DCMD, QStringLiteral("#")), 1);
    m_host.reset();
    if (!m_settings.PrimaryHost.isEmpty())
        m_client->subscribe(sp::stateTopic(m_settings.PrimaryHost), 1);
    publishBirths(false);
}

void SparkplugNode::onDelivered(int mid)
{
    QMutexLocker lock(&m_mutex);
    for (Device& d : m_devices) {
        if (!d.inflight.empty() && d.inflight.front().mid == mid) {
            d.delivered += d.inflight.front().samples.size();
            d.inflight.pop_front();
            schedulePump();
            return;
        }
    }
}

void SparkplugNode::requeueInflight()
{
    QMutexLocker lock(&m_mutex);
    m_connected = false;
    for (Device& d : m_devices) {
        // Not written to the socket: back to the front, in order, for the next session.
        for (auto f = d.inflight.rbegin(); f != d.inflight.rend(); ++f)
            d.waiting.insert(d.waiting.begin(), f->samples.begin(), f->samples.end());
        d.inflight.clear();
    }
}

void SparkplugNode::onMessage(const QString& t, const QByteArray& payload)
{
    if (!m_settings.PrimaryHost.isEmpty() && t == sp::stateTopic(m_settings.PrimaryHost)) {
        const auto result = m_host.apply(payload);
        if (result == sp::HostTracker::Result::NotUnderstood)
            emit problem(QStringLiteral("Sparkplug: STATE of the primary host %1 not understood: %2")
                             .arg(m_settings.PrimaryHost, QString::fromUtf8(payload.left(200))));
        if (result != sp::HostTracker::Result::Changed)
            return;
        emit problem(m_host.online ? QStringLiteral("Sparkplug: primary host %1 online, what waited follows as history")
                                         .arg(m_settings.PrimaryHost)
                                   : QStringLiteral("Sparkplug: primary host %1 offline, samples wait in the spool")
                                         .arg(m_settings.PrimaryHost));
        if (m_host.online) {
            QMutexLocker lock(&m_mutex);
            for (Device& d : m_devices)
                d.liveFrom = d.last ? d.last->seq + 1 : 0;
            schedulePump();
        }
        return;
    }
    const auto metrics = sp::decodeCommand(payload);
    if (!metrics) {
        emit problem(QStringLiteral("Sparkplug: command on %1 is no Sparkplug B payload, ignored").arg(t));
        return;
    }
    const bool rebirth = sp::rebirthRequested(*metrics, t == topic(sp::MessageType::NCMD), t,
                                              [this](const QString& text) { emit problem(text); });
    if (rebirth && m_client && m_client->isConnected())
        publishBirths(true);
}

} // namespace kvox::agent
