/*
 * Carries out the Sparkplug B edge node session declared beside it, plus a store of batches
 * awaiting delivery. configure reads the persisted bdSeq, and prepareWill hands out a fresh bdSeq
 * per connection attempt and saves its successor. begin subscribes after each connect. Every
 * publish call goes through publishSequenced, which keeps one seq counter across NBIRTH and all
 * device messages. handleMessage routes the primary host's STATE to the HostTracker and anything
 * else to command decoding. InflightBatches is a separate ordered store keyed by message id and
 * does not touch the session.
 */
#include "mqtt/SparkplugSession.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace kvox::mqtt {

namespace sp = sparkplug;

namespace {

// Only publishSequenced uses these two; the subscriptions in begin ask for QoS 1, and prepareWill
// sets the will's topic and retain flag but not its QoS.
constexpr int kQos = 0; // births, data and device deaths: QoS 0, never retained
constexpr bool kNotRetained = false;

int64_t nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

SparkplugSession::SparkplugSession(QObject* parent)
    : QObject(parent)
{
}

void SparkplugSession::configure(const MqttSettings& settings, const QString& bdSeqFile)
{
    m_group = settings.SparkplugGroup;
    m_node = sparkplugNodeId(settings);
    m_primaryHost = settings.PrimaryHost;
    m_bdSeqFile = bdSeqFile;
    if (m_bdSeqFile.isEmpty())
        return;
    QFile f(m_bdSeqFile);
    // A missing file leaves m_nextBdSeq as it was. Unparsable text gives toULongLong's 0, and the
    // modulo folds a stored 300 into 44.
    if (f.open(QIODevice::ReadOnly))
        m_nextBdSeq = f.readAll().trimmed().toULongLong() % 256;
}

void SparkplugSession::saveBdSeq() const
{
    if (m_bdSeqFile.isEmpty())
        return;
    // The folder is created first so that the first save on a fresh machine can succeed. QSaveFile
    // replaces the old file only on commit, so an interrupted write keeps the previous value; a
    // failed open is skipped without notice.
    QDir().mkpath(QFileInfo(m_bdSeqFile).absolutePath());
    QSaveFile f(m_bdSeqFile);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray::number(static_cast<qulonglong>(m_nextBdSeq)) + '\n');
        f.commit();
    }
}

void SparkplugSession::prepareWill(MqttClient::Options& o)
{
    o.willTopic = topic(sp::MessageType::NDEATH);
    o.willRetained = false;
    // Every attempt is a new session with a bdSeq of its own, which NBIRTH repeats.
    o.willForAttempt = [this] {
        m_sessionBdSeq = m_nextBdSeq;
        m_nextBdSeq = (m_nextBdSeq + 1) % 256;
        saveBdSeq();
        return sp::ndeath(m_sessionBdSeq, nowMs());
    };
}

QString SparkplugSession::topic(sp::MessageType type, const QString& device) const
{
    return sp::topic(m_group, type, m_node, device);
}

void SparkplugSession::setDevices(const QStringList& devices)
{
    // Slots are rebuilt from scratch in list order; a name listed twice keeps the slot of its
    // first occurrence.
    m_slots.clear();
    for (const QString& d : devices)
        aliasBase(d);
}

uint64_t SparkplugSession::aliasBase(const QString& device)
{
    auto it = m_slots.constFind(device);
    // A new device takes one above the highest slot in use. For example, with A at 0 and B at 1, C
    // gets slot 2 and alias base 200.
    if (it == m_slots.cend()) {
        uint64_t slot = 0;
        for (const uint64_t s : std::as_const(m_slots))
            slot = std::max(slot, s + 1);
        it = m_slots.insert(device, slot);
    }
    return *it * sp::kAliasStride;
}

void SparkplugSession::begin()
{
    // Subscriptions first, so that no command or host state sent after NBIRTH is missed.
    m_client->subscribe(topic(sp::MessageType::NCMD), 1);
    // The device part "#" turns this into a wildcard over every device's DCMD topic.
    m_client->subscribe(topic(sp::MessageType::DCMD, QStringLiteral("#")), 1);
    // Only online is cleared and the held time stamp stays, so a retained STATE older than one
    // already seen is still ignored after a reconnect.
    m_host.reset();
    if (!m_primaryHost.isEmpty())
        m_client->subscribe(sp::stateTopic(m_primaryHost), 1);
}

bool SparkplugSession::publishSequenced(const QString& t, const std::function<QByteArray(uint8_t)>& build, int* mid)
{
    // build receives the seq the message will carry. The counter advances only after a successful
    // publish, so a failed send leaves no gap. m_seq is uint8_t, so 255 plus one becomes 0.
    if (!m_client || !m_client->publish(t, build(m_seq), kQos, kNotRetained, mid))
        return false;
    ++m_seq; // wraps after 255
    return true;
}

bool SparkplugSession::publishNodeBirth()
{
    // NBIRTH ignores its seq argument. Once it is sent, m_seq is 1, so the next DBIRTH carries 1;
    // if it fails, m_seq stays 0.
    m_seq = 0;
    return publishSequenced(topic(sp::MessageType::NBIRTH),
                            [this](uint8_t) { return sp::nbirth(m_sessionBdSeq, nowMs()); });
}

bool SparkplugSession::publishDeviceBirth(const QString& device, const SensorMeta& meta, const Sample* current)
{
    // Looked up before publishing, so a device seen for the first time gets its slot even when the
    // send fails.
    const uint64_t base = aliasBase(device);
    return publishSequenced(topic(sp::MessageType::DBIRTH, device),
                            [&](uint8_t seq) { return sp::dbirth(meta, current, seq, nowMs(), base); });
}

bool SparkplugSession::publishDeviceDeath(const QString& device)
{
    return publishSequenced(topic(sp::MessageType::DDEATH, device),
                            [](uint8_t seq) { return sp::ddeath(seq, nowMs()); });
}

bool SparkplugSession::publishData(const QString& device, std::span<const Sample> samples,
                                   uint64_t historicalBelowSeq, int* mid)
{
    const uint64_t base = aliasBase(device);
    return publishSequenced(
        topic(sp::MessageType::DDATA, device),
        [&](uint8_t seq) { return sp::ddata(samples, seq, nowMs(), historicalBelowSeq, base); }, mid);
}

QByteArray SparkplugSession::deathPayload() const
{
    // Consumes no bdSeq: it repeats the running session's value, stamped with the current time.
    return sp::ndeath(m_sessionBdSeq, nowMs());
}

SparkplugSession::Incoming SparkplugSession::handleMessage(const QString& t, const QByteArray& payload)
{
    if (!m_primaryHost.isEmpty() && t == sp::stateTopic(m_primaryHost)) {
        // Both log texts below cut the payload to its first 200 bytes.
        const auto result = m_host.apply(payload, nowMs());
        if (result == sp::HostTracker::Result::NotUnderstood)
            emit problem(QStringLiteral("Sparkplug: STATE of the primary host %1 not understood: %2")
                             .arg(m_primaryHost, QString::fromUtf8(payload.left(200))));
        if (result == sp::HostTracker::Result::FromTheFuture)
            emit problem(QStringLiteral("Sparkplug: STATE of the primary host %1 disregarded: its time stamp lies "
                                        "more than %2 s ahead of this machine's clock: %3")
                             .arg(m_primaryHost)
                             .arg(sp::kStateFutureToleranceMs / 1000)
                             .arg(QString::fromUtf8(payload.left(200))));
        // Unchanged, older and unreadable states all give Nothing, as does one stamped too far
        // ahead.
        if (result != sp::HostTracker::Result::Changed)
            return Incoming::Nothing;
        return m_host.online ? Incoming::HostOnline : Incoming::HostOffline;
    }
    const auto metrics = sp::decodeCommand(payload);
    if (!metrics) {
        emit problem(QStringLiteral("Sparkplug: command on %1 is no Sparkplug B payload, ignored").arg(t));
        return Incoming::Nothing;
    }
    // Only an exact match of the node's own NCMD topic counts as a node command, so a rebirth
    // request on any DCMD topic is refused.
    const bool rebirth = sp::rebirthRequested(*metrics, t == topic(sp::MessageType::NCMD), t,
                                              [this](const QString& text) { emit problem(text); });
    return rebirth ? Incoming::Rebirth : Incoming::Nothing;
}

void InflightBatches::add(int mid, const QString& device, std::vector<Sample> samples)
{
    // Appended at the back, which keeps the deque in hand-out order for takeAll.
    m_batches.push_back(Batch{mid, device, std::move(samples)});
}

InflightBatches::Batch InflightBatches::takeDelivered(int mid)
{
    const auto it = std::find_if(m_batches.begin(), m_batches.end(), [mid](const Batch& b) { return b.mid == mid; });
    // An unknown or already taken mid gives a default Batch: mid 0, no device and no samples.
    if (it == m_batches.end())
        return {};
    Batch b = std::move(*it);
    m_batches.erase(it);
    return b;
}

std::vector<InflightBatches::Batch> InflightBatches::takeAll()
{
    // Moves every batch out, oldest first, and leaves the store empty.
    std::vector<Batch> out(std::make_move_iterator(m_batches.begin()), std::make_move_iterator(m_batches.end()));
    m_batches.clear();
    return out;
}

std::size_t InflightBatches::batches(const QString& device) const
{
    return static_cast<std::size_t>(std::count_if(m_batches.begin(), m_batches.end(), [&](const Batch& b) {
        // An empty device name counts every batch; samples below follows the same rule.
        return device.isEmpty() || b.device == device;
    }));
}

std::size_t InflightBatches::samples(const QString& device) const
{
    std::size_t n = 0;
    for (const Batch& b : m_batches)
        if (device.isEmpty() || b.device == device)
            n += b.samples.size();
    return n;
}

} // namespace kvox::mqtt
