#include "agent/SampleHandOver.h"

#include "agent/SampleNumbers.h"
#include "agent/SensorWorker.h"
#include "agent/SparkplugNode.h"
#include "agent/Spool.h"
#include "app/Session.h"
#include "mqtt/MqttPublisher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <span>

namespace kvox::agent {

namespace {

/// Samples dropped because the spool could not be written are told in the event log at most
/// this often (the first at once).
constexpr double kDropReportEverySeconds = 10.0;
constexpr int kFinalFlushMs = 1000;
/// Samples handed to the publisher at most at once (below its buffer, so it never drops);
/// the rest wait in the spool.
constexpr uint64_t kFeedWindow = 5000;

Spool::Record spoolRecord(const mqtt::Sample& s)
{
    return {s.seq, s.timeMs, s.values, s.valueUm};
}

} // namespace

SampleHandOver::SampleHandOver(const SensorConfig& sensor, const AgentConfig& agent, SparkplugNode* node,
                               int64_t spoolShare, const QElapsedTimer& clock, SensorStatus& status, EventLog log)
    : m_cfg(sensor)
    , m_agent(agent)
    , m_node(agent.mqttEnabled ? node : nullptr)
    , m_spoolShare(spoolShare)
    , m_clock(clock)
    , m_status(status)
    , m_log(std::move(log))
{
}

SampleHandOver::~SampleHandOver() = default;

void SampleHandOver::open(SampleNumbers& numbers, int64_t& lastKeptMs)
{
    if (m_cfg.publish && m_agent.mqttEnabled) {
        // Eight segments or more to the share, so that a full spool drops an eighth at a time.
        const int64_t segment =
            std::clamp<int64_t>(m_spoolShare / 8, 100 * Spool::kRecordSize, Spool::kDefaultSegmentBytes);
        m_spool = std::make_unique<Spool>(QDir(m_agent.stateDir).filePath(QStringLiteral("spool/") + m_cfg.name),
                                          m_spoolShare, segment);
        QString error;
        if (m_spool->open(error)) {
            // Numbering goes on after the last sample spooled, also one of an older run.
            numbers.noteUsed(m_spool->lastSeq());
            lastKeptMs = std::max(lastKeptMs, m_spool->lastTimeMs());
        } else {
            m_status.lastError = QStringLiteral("spool: %1").arg(error);
            m_spool.reset();
        }
    }
    if (node()) // a restarted worker of the sensor counts on from what the node delivered before
        m_deliveredSeen = node()->progress(m_cfg.name).delivered;
}

void SampleHandOver::sensorUp(const app::Session& session)
{
    if (m_cfg.publish && node()) {
        mqtt::SensorMeta meta = mqtt::sensorMeta(session.data);
        meta.name = m_cfg.name;
        if (m_cfg.limits) {
            meta.lowerSpecUm = static_cast<int32_t>(std::lround(m_cfg.limits->first));
            meta.upperSpecUm = static_cast<int32_t>(std::lround(m_cfg.limits->second));
        }
        node()->deviceUp(m_cfg.name, meta);
        feed();
    } else if (m_cfg.publish && m_agent.mqttEnabled) {
        if (!m_publisher) {
            m_publisher = std::make_unique<mqtt::MqttPublisher>();
            QString error;
            if (!m_publisher->configure(m_agent.mqtt, error))
                m_status.lastError = QStringLiteral("publishing: %1").arg(error);
        }
        m_publisher->setSensor(mqtt::sensorMeta(session.data));
        feed();
    }
}

void SampleHandOver::sensorLost()
{
    if (node())
        node()->deviceDown(m_cfg.name);
}

void SampleHandOver::take(const mqtt::Sample& s)
{
    if (node())
        node()->noteSample(m_cfg.name, s);
    if (m_spool) {
        m_gathered.push_back(spoolRecord(s));
    } else if (m_publisher) {
        m_publisher->takeNumberedSample(s.values, s.valueUm, s.timeMs, s.seq);
    } else if (node()) {
        node()->offer(m_cfg.name, {s});
    }
}

void SampleHandOver::writeSpool()
{
    std::span<const Spool::Record> rest(m_gathered);
    while (!rest.empty()) {
        const std::size_t written = m_spool->write(rest);
        if (written > 0) {
            spoolWritable();
            feed(); // so that a sample the spool refuses may go on at once when nothing older waits
        }
        if (written == rest.size())
            break;
        const Spool::Record& r = rest[written];
        notSpooled({r.seq, r.timeMs, r.values, r.valueUm});
        rest = rest.subspan(written + 1); // the next ones are tried: the disk may have room again
    }
    m_gathered.clear();
    feed();
}

void SampleHandOver::feed()
{
    if (!m_spool)
        return;
    if (m_publisher || node()) {
        const uint64_t delivered = node() ? node()->progress(m_cfg.name).delivered : m_publisher->samplesDelivered();
        uint64_t last = 0;
        for (; m_deliveredSeen < delivered && !m_fed.empty(); ++m_deliveredSeen) {
            last = m_fed.front();
            m_fed.pop_front();
        }
        if (last > 0)
            m_spool->acknowledge(last);
    }
    if (m_publisher) {
        // Only while the broker is there: meanwhile the samples wait on disk, not in memory.
        while (m_publisher->client().isConnected() && m_publisher->samplesWaiting() < kFeedWindow) {
            const auto r = m_spool->next();
            if (!r)
                break;
            m_publisher->takeNumberedSample(r->values, r->valueUm, r->timeMs, r->seq);
            m_fed.push_back(r->seq);
        }
    } else if (node() && node()->accepting(m_cfg.name)) {
        std::vector<mqtt::Sample> batch;
        for (uint64_t room = kFeedWindow - std::min(kFeedWindow, node()->progress(m_cfg.name).waiting); room > 0;
             --room) {
            const auto r = m_spool->next();
            if (!r)
                break;
            batch.push_back({r->seq, r->timeMs, r->values, r->valueUm});
            m_fed.push_back(r->seq);
        }
        node()->offer(m_cfg.name, std::move(batch));
    }
    if (const uint64_t dropped = m_spool->takeDropped(); dropped > 0) {
        m_droppedHere += dropped;
        m_log(QStringLiteral("spool-dropped"),
              QStringLiteral("%1 samples dropped, the spool is full (spool-max)").arg(dropped));
    }
    m_spool->sync(now());
}

void SampleHandOver::notSpooled(const mqtt::Sample& s)
{
    const QString why = m_spool->lastError();
    ++m_status.spoolWriteErrors;
    m_status.lastError = QStringLiteral("not spooled: %1").arg(why);
    if (m_spoolFailure.isEmpty())
        m_log(QStringLiteral("spool-error"), QStringLiteral("the spool cannot be written: %1").arg(why));
    m_spoolFailure = why;
    if (handOver(s))
        return;
    ++m_droppedHere;
    ++m_unspooledDropped;
    reportUnspooled(false);
}

bool SampleHandOver::handOver(const mqtt::Sample& s)
{
    if (m_spool->unsent() > 0) // the older samples go first
        return false;
    if (m_publisher) {
        if (!m_publisher->client().isConnected() || m_publisher->samplesWaiting() >= kFeedWindow)
            return false;
        m_publisher->takeNumberedSample(s.values, s.valueUm, s.timeMs, s.seq);
    } else if (node()) {
        if (!node()->accepting(m_cfg.name) || node()->progress(m_cfg.name).waiting >= kFeedWindow)
            return false;
        node()->offer(m_cfg.name, {s});
    } else {
        return false;
    }
    m_fed.push_back(s.seq);
    return true;
}

void SampleHandOver::reportUnspooled(bool atOnce)
{
    if (m_unspooledDropped == 0 || (!atOnce && now() < m_nextDropReport))
        return;
    m_log(QStringLiteral("spool-dropped"), QStringLiteral("%1 samples dropped, the spool could not be written: %2")
                                               .arg(m_unspooledDropped)
                                               .arg(m_spoolFailure));
    m_unspooledDropped = 0;
    m_nextDropReport = now() + kDropReportEverySeconds;
}

void SampleHandOver::spoolWritable()
{
    if (m_spoolFailure.isEmpty())
        return;
    reportUnspooled(true);
    m_log(QStringLiteral("spool-error"), QStringLiteral("the spool is written again"));
    m_spoolFailure.clear();
}

void SampleHandOver::publishEvent(const QString& name, const QString& detail)
{
    if (m_publisher)
        m_publisher->publishEvent(name, detail);
}

void SampleHandOver::publishEvent(mqtt::Event event)
{
    if (m_publisher)
        m_publisher->publishEvent(std::move(event));
}

void SampleHandOver::finish()
{
    if (m_spool)
        writeSpool();
    if (m_publisher)
        m_publisher->shutdown(kFinalFlushMs);
    if (node() && m_cfg.publish) {
        // The node (on the owner's thread, which keeps its events going meanwhile) writes
        // what it holds; what it wrote is struck off the spool, the rest waits there.
        QDeadlineTimer flush(kFinalFlushMs);
        while (m_spool && !flush.hasExpired() && node()->accepting(m_cfg.name) &&
               node()->progress(m_cfg.name).waiting > 0) {
            QThread::msleep(20);
            feed();
        }
        node()->deviceDown(m_cfg.name, SparkplugNode::Release::Yes);
    }
    if (m_spool) {
        feed(); // the acknowledgements of the last flush
        reportUnspooled(true);
        m_spool->close();
    }
}

void SampleHandOver::fillStatus(SensorStatus& status) const
{
    if (m_publisher) {
        status.published = m_publisher->samplesDelivered();
        status.publishWaiting = m_publisher->samplesWaiting();
    }
    status.publishDropped = m_droppedHere + (m_publisher ? m_publisher->samplesDropped() : 0);
    if (node()) {
        const SparkplugNode::Progress p = node()->progress(m_cfg.name);
        status.published = p.delivered;
        status.publishWaiting = p.waiting;
    }
    if (m_spool)
        status.publishWaiting = m_spool->pending() + m_gathered.size();
}

} // namespace kvox::agent
