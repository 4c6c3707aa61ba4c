#include "agent/SensorWorker.h"

#include "agent/QualityWatch.h"
#include "agent/SampleHandOver.h"
#include "agent/SampleNumbers.h"
#include "agent/SampleSchedule.h"
#include "agent/SensorLink.h"
#include "agent/SensorRecording.h"
#include "export/Csv.h"
#include "mqtt/MqttPublisher.h"
#include "recorder/RecorderFormat.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace kvox::agent {

namespace {

constexpr int kSliceMs = 100;
constexpr double kStatusEverySeconds = 0.5;
/// Sample numbers are reserved on the disk for about this long at the configured rate.
constexpr double kNumberBlockSeconds = 10.0;
/// Samples taken are written (spool, recording, the last sample kept) at least this often:
/// one write for many samples.
constexpr double kWriteEverySeconds = 0.25;

QString isoMs(int64_t ms)
{
    return QString::fromStdString(mqtt::isoTimeUtc(ms));
}

QString lastSamplePath(const QString& stateDir, const QString& name)
{
    return QDir(stateDir).filePath(QStringLiteral("sensor-%1.last").arg(name));
}

} // namespace

QString eventLogPath(const QString& stateDir, const QString& name)
{
    return QDir(stateDir).filePath(QStringLiteral("events-%1.log").arg(name));
}

bool DeviceClaims::claim(const QString& device, const QString& owner)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_owner.constFind(device);
    if (it != m_owner.cend() && *it != owner)
        return false;
    m_owner.insert(device, owner);
    return true;
}

void DeviceClaims::release(const QString& device, const QString& owner)
{
    QMutexLocker lock(&m_mutex);
    if (m_owner.value(device) == owner)
        m_owner.remove(device);
}

bool DeviceClaims::claimedByOther(const QString& device, const QString& owner) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_owner.constFind(device);
    return it != m_owner.cend() && *it != owner;
}

/// The worker's thread: the sensor's link, schedule, recording and hand-over in their order,
/// the numbering, the gaps, the quality watch, the event log and the status.
struct SensorWorker::Runner {
    SensorWorker& w;
    const SensorConfig& cfg;
    QElapsedTimer mono;
    SensorStatus local;
    SensorLink link;
    SampleSchedule schedule;
    SensorRecording recording;
    SampleHandOver handOver;
    std::optional<QualityWatch> quality; ///< with `limits`
    std::unique_ptr<SampleNumbers> numbers;
    uint64_t seq = 0;
    int64_t lastSampleMs = 0;
    QString pendingGap; ///< reason of the gap the next sample closes
    int64_t gapFromMs = 0;
    double nextStatus = 0.0;
    uint64_t samplesAtMark = 0;
    double markTime = 0.0;
    uint64_t unwritten = 0;      ///< samples taken since the last `writeTaken`
    double firstUnwritten = 0.0; ///< when the first of them was taken
    int64_t lastTakenMs = 0;
    Runner(SensorWorker& worker)
        : w(worker)
        , cfg(worker.m_sensor)
        , link(cfg, worker.m_agent, worker.m_claims, worker.m_stop, local)
        , schedule(cfg)
        , recording(cfg)
        , handOver(cfg, worker.m_agent, worker.m_node, worker.m_spoolShare, mono, local,
                   [this](const QString& name, const QString& detail) { logEvent(name, detail); })
    {
        mono.start();
        local.name = cfg.name;
        if (cfg.limits)
            quality.emplace(*cfg.limits);
    }

    double now() const { return static_cast<double>(mono.nsecsElapsed()) * 1e-9; }
    bool stopping() const { return w.m_stop.load(); }
    app::Session& session() { return link.session(); }

    void publishStatus(bool force = false)
    {
        const double t = now();
        if (!force && t < nextStatus)
            return;
        nextStatus = t + kStatusEverySeconds;
        // At least two poll periods, so that a slow rate is not shown as 0 and 1 in turn.
        const double window = cfg.mode == SensorMode::Poll ? std::max(1.0, 2.0 / cfg.rateHz) : 1.0;
        if (t - markTime >= window) {
            local.samplesPerSecond = static_cast<double>(local.samples - samplesAtMark) / (t - markTime);
            samplesAtMark = local.samples;
            markTime = t;
        }
        recording.fillStatus(local);
        handOver.fillStatus(local);
        QMutexLocker lock(&w.m_statusMutex);
        w.m_status = local;
    }

    void setState(const QString& state)
    {
        local.state = state;
        publishStatus(true);
    }

    void logEvent(const QString& name, const QString& detail, bool publish = true)
    {
        QFile f(eventLogPath(w.m_agent.stateDir, cfg.name));
        if (f.open(QIODevice::Append)) {
            f.write((isoMs(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('\t') + name + QLatin1Char('\t') +
                     QString(detail).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n'))
                        .toUtf8());
            f.flush();
        }
        if (publish)
            handOver.publishEvent(name, detail);
    }

    /// When the samples taken are to be written; -1 when none waits.
    double writeDue() const { return unwritten > 0 ? firstUnwritten + kWriteEverySeconds : -1.0; }

    /// Writes the samples taken since the last call, when they are due or with `force`: first
    /// to the spool (and on to the broker), then the recording's rows, then the last sample
    /// kept, so that a crash cannot leave a row recorded whose sample never reached the spool,
    /// nor a sample counted kept that is in neither.
    void writeTaken(bool force)
    {
        if (unwritten == 0 || (!force && now() < firstUnwritten + kWriteEverySeconds))
            return;
        unwritten = 0;
        handOver.writeSpool();
        QString error;
        QString notice;
        if (!recording.writePending(error, notice))
            local.lastError = error;
        if (!notice.isEmpty())
            logEvent(QStringLiteral("recording-recreated"), notice);
        if (numbers)
            numbers->kept(lastTakenMs);
    }

    /// The files and the spool: samples written when due (at once when a sync of the
    /// recording is due, so that the sync takes them), the recording synced once a second,
    /// the spool fed and synced.
    void serviceFiles()
    {
        const double t = now();
        const double syncDue = recording.syncDue();
        writeTaken(syncDue >= 0.0 && t >= syncDue);
        recording.syncIfDue(t);
        handOver.feed();
    }

    /// Processes events for up to `ms`, in slices, ending early on a stop.
    void pause(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!stopping() && !deadline.hasExpired()) {
            session().link.delayWithEvents(static_cast<int>(std::min<qint64>(kSliceMs, deadline.remainingTime())));
            serviceFiles();
            publishStatus();
        }
    }

    void closeLine()
    {
        schedule.reset();
        link.close();
    }

    /// Sets up what depends on the identified sensor: its mode, the recording, publishing.
    bool prepare()
    {
        const QString serial = link.serial();
        local.serial = serial;
        const mqtt::SensorMeta identity = mqtt::sensorMeta(session().data);
        local.model = identity.modelName;
        local.firmware = identity.firmwareText;
        if (QString error; !schedule.prepare(session(), w.m_stop, error)) {
            local.lastError = error;
            return false;
        }
        recording.sensorIdentified(serial, session().data.CalibrationRecord);
        handOver.sensorUp(session());
        link.keepSerial(serial);
        return true;
    }

    // --- samples ------------------------------------------------------------------------

    void takeSample(const measure::MeasurementValues& values, std::size_t carried)
    {
        AgentSample s;
        s.seq = seq = numbers ? numbers->next() : seq + 1;
        if (numbers && !numbers->lastError().isEmpty())
            local.lastError = numbers->lastError();
        s.timeMs = QDateTime::currentMSecsSinceEpoch();
        s.values = values;
        s.carried = carried;
        if (!pendingGap.isEmpty()) {
            gap(pendingGap, gapFromMs, s.timeMs);
            pendingGap.clear();
        } else if (cfg.mode == SensorMode::Poll && lastSampleMs > 0) {
            const double limitMs = 2000.0 / cfg.rateHz + 50.0;
            if (static_cast<double>(s.timeMs - lastSampleMs) > limitMs)
                gap(QStringLiteral("missed"), lastSampleMs, s.timeMs);
        }
        QString error;
        QString notice;
        if (!recording.write(s, now(), error, notice))
            local.lastError = error;
        if (!notice.isEmpty())
            logEvent(QStringLiteral("recording-recreated"), notice);
        const int32_t um = mqtt::shownMicrometres(values, session().data.ParameterRecord);
        if (quality)
            if (const auto alarm = quality->take(um, s.timeMs, s.seq))
                qualityAlarm(*alarm);
        handOver.take({s.seq, s.timeMs, values, um});
        if (unwritten++ == 0)
            firstUnwritten = now();
        lastTakenMs = s.timeMs;
        lastSampleMs = s.timeMs;
        local.lastSampleMs = s.timeMs;
        ++local.samples;
        publishStatus();
    }

    /// As the program raises it: an event, a count, a line in the log.
    void qualityAlarm(const quality::AlarmEvent& e)
    {
        ++local.qualityAlarms;
        // The event log gets "rule=0 value=... lsl=..."; the event topic the same figures as
        // fields of their own, as the program sends them.
        mqtt::Event event{QStringLiteral("quality-alarm"), e.timeMs, quality::alarmReason(e.rule)};
        QStringList line;
        for (const auto& [key, value] : quality::alarmFields(e)) {
            event.numbers.emplace_back(key, value);
            if (value)
                line << QStringLiteral("%1=%2").arg(QLatin1String(key), dataexport::csvNumber(*value));
        }
        line << QStringLiteral("sample_time=") + isoMs(e.timeMs);
        logEvent(event.name, line.join(QLatin1Char(' ')), false);
        handOver.publishEvent(std::move(event));
        qWarning("sensor %s: Quality alarm: %s, value %s, sample %llu", qUtf8Printable(cfg.name),
                 qUtf8Printable(quality::alarmReason(e.rule)), qUtf8Printable(QString::number(e.value, 'g', 10)),
                 static_cast<unsigned long long>(e.index + 1));
    }

    void gap(const QString& reason, int64_t fromMs, int64_t toMs)
    {
        ++local.gaps;
        logEvent(QStringLiteral("gap"), QStringLiteral("%1 from %2 to %3 (%4 ms), next seq %5")
                                            .arg(reason, isoMs(fromMs), isoMs(toMs))
                                            .arg(toMs - fromMs)
                                            .arg(seq));
    }

    void lost()
    {
        writeTaken(true); // the samples before the loss go on before it is told
        ++local.errors;
        const QString why = link.failureText();
        local.lastError = why;
        logEvent(QStringLiteral("sensor-lost"), QStringLiteral("%1: %2").arg(local.endpoint, why));
        handOver.sensorLost();
        closeLine();
        if (lastSampleMs > 0 && pendingGap.isEmpty()) {
            pendingGap = QStringLiteral("reconnect");
            gapFromMs = lastSampleMs;
        }
    }

    bool pollOnce()
    {
        if (!schedule.poll(session()))
            return false;
        takeSample(session().data.MeasurementValues, measure::MeasurementValues::kSize);
        const int64_t aheadMs = schedule.bookNextPoll(static_cast<int64_t>(mono.nsecsElapsed()));
        if (aheadMs > kSliceMs)
            pause(static_cast<int>(aheadMs)); // a slow rate: the files and the spool are served meanwhile
        else if (aheadMs > 0)
            session().link.delayWithEvents(static_cast<int>(aheadMs));
        return true;
    }

    bool triggeredOnce()
    {
        if (!schedule.triggeredAlive(session(), now()))
            return false;
        schedule.takeBytes();
        measure::MeasurementValues values;
        while (schedule.nextFrame(now(), values))
            takeSample(values, recorder::kTriggerDataBytes);
        const double syncDue = recording.syncDue();
        const double due = writeDue();
        schedule.waitForBytes(now(), syncDue < 0.0 ? due : due < 0.0 ? syncDue : std::min(syncDue, due));
        return true;
    }

    void run()
    {
        // A block of numbers lasts about 10 s at the configured rate.
        const double blockRate = cfg.mode == SensorMode::Poll ? cfg.rateHz : 100.0;
        numbers = std::make_unique<SampleNumbers>(
            lastSamplePath(w.m_agent.stateDir, cfg.name),
            static_cast<uint64_t>(std::clamp(std::ceil(blockRate * kNumberBlockSeconds), 100.0, 1e6)));
        if (QString error; !numbers->open(error))
            local.lastError = error;
        int64_t lastKeptMs = numbers->lastTimeMs();
        handOver.open(*numbers, lastKeptMs);
        seq = numbers->last();
        if (lastKeptMs > 0) {
            // The gap starts at the last sample kept before the stop (or the crash).
            pendingGap = QStringLiteral("restart");
            gapFromMs = lastKeptMs;
        }
        bool running = false;
        while (!stopping()) {
            if (!running) {
                setState(QStringLiteral("connecting"));
                if (link.connect() && prepare()) {
                    running = true;
                    schedule.begin(now());
                    link.connected();
                    if (local.samples > 0 || local.errors > 0)
                        ++local.reconnects;
                    logEvent(QStringLiteral("sensor-connected"),
                             QStringLiteral("%1, serial %2").arg(local.endpoint, local.serial));
                    setState(QStringLiteral("running"));
                } else {
                    ++local.errors;
                    closeLine();
                    setState(QStringLiteral("waiting"));
                    pause(link.nextRetryMs());
                    continue;
                }
            }
            const bool ok = cfg.mode == SensorMode::Poll ? pollOnce() : triggeredOnce();
            if (!ok && !stopping()) {
                lost();
                running = false;
                setState(QStringLiteral("waiting"));
                pause(link.nextRetryMs());
                continue;
            }
            serviceFiles(); // also between rare trigger frames: the backlog drains and is struck off
            handOver.reportUnspooled(false);
        }
        writeTaken(true);
        recording.close();
        numbers->close();
        handOver.finish();
        closeLine();
        setState(QStringLiteral("stopped"));
    }
};

SensorWorker::SensorWorker(const SensorConfig& sensor, const AgentConfig& agent, DeviceClaims& claims,
                           SparkplugNode* node)
    : m_sensor(sensor)
    , m_agent(agent)
    , m_claims(claims)
    , m_node(node)
{
    // The spool's room is shared evenly by the sensors that publish.
    const auto publishing =
        std::count_if(agent.sensors.begin(), agent.sensors.end(), [](const SensorConfig& s) { return s.publish; });
    m_spoolShare = agent.spoolMax / std::max<int64_t>(1, publishing);
    m_agent.sensors.clear();
    m_status.name = sensor.name;
}

SensorWorker::~SensorWorker()
{
    requestStop();
    wait(10000);
}

void SensorWorker::start()
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start();
}

void SensorWorker::run()
{
    Runner r(*this);
    {
        QMutexLocker lock(&m_statusMutex);
        m_link = &r.session().link;
    }
    r.run();
    QMutexLocker lock(&m_statusMutex);
    m_link = nullptr;
}

void SensorWorker::requestStop()
{
    m_stop = true;
    QMutexLocker lock(&m_statusMutex);
    if (link::Link* l = m_link)
        QMetaObject::invokeMethod(
            l, [l] { l->state().StopRequest = 1; }, Qt::QueuedConnection);
}

bool SensorWorker::wait(int ms)
{
    return !m_thread || m_thread->wait(QDeadlineTimer(ms));
}

SensorStatus SensorWorker::status() const
{
    QMutexLocker lock(&m_statusMutex);
    return m_status;
}

} // namespace kvox::agent
