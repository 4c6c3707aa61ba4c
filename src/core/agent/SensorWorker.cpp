#include "agent/SensorWorker.h"

#include "agent/QualityWatch.h"
#include "agent/RotatingRecorder.h"
#include "agent/SampleNumbers.h"
#include "agent/SparkplugNode.h"
#include "agent/Spool.h"
#include "app/QuietIdentification.h"
#include "app/Session.h"
#include "export/Csv.h"
#include "mqtt/MqttPublisher.h"
#include "mqtt/SampleBuffer.h"
#include "recorder/LinkSensorSide.h"
#include "recorder/TriggerScanner.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <deque>

namespace kvox::agent {

namespace {

constexpr int kSliceMs = 100;
constexpr double kStatusEverySeconds = 0.5;
/// Samples dropped because the spool could not be written are told in the event log at most
/// this often (the first at once).
constexpr double kDropReportEverySeconds = 10.0;
/// Sample numbers are reserved on the disk for about this long at the configured rate.
constexpr double kNumberBlockSeconds = 10.0;
constexpr int kFinalFlushMs = 1000;
/// A triggered sensor that sent nothing for this long is asked for an echo: one that stalled
/// or whose line was cut at the far end is noticed, not mistaken for a quiet machine.
constexpr double kTriggeredAliveSeconds = 5.0;
/// Samples handed to the publisher at most at once (below its buffer, so it never drops);
/// the rest wait in the spool.
constexpr uint64_t kFeedWindow = 5000;

QString canonical(const QString& path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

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

/// Everything that lives on the worker's thread.
struct SensorWorker::Runner {
    SensorWorker& w;
    const SensorConfig& cfg;
    app::Session session;
    app::QuietIdentification ui;
    std::unique_ptr<mqtt::MqttPublisher> publisher;
    std::unique_ptr<RotatingRecorder> recorder;
    std::unique_ptr<Spool> spool;
    std::optional<QualityWatch> quality; ///< with `limits`
    std::unique_ptr<SampleNumbers> numbers;
    QString spoolFailure;          ///< why the spool cannot be written; empty while it can
    uint64_t unspooledDropped = 0; ///< samples dropped for it, not yet told in the event log
    double nextDropReport = 0.0;
    std::deque<uint64_t> fed;   ///< sequence numbers handed to the publisher, not yet delivered
    uint64_t deliveredSeen = 0; ///< the publisher's delivered count already taken into account
    std::unique_ptr<recorder::LinkSensorSide> side;
    recorder::TriggerScanner scanner;
    mqtt::Backoff backoff;
    QElapsedTimer mono;
    QString claimed; ///< canonical serial device held
    QString knownSerial;
    uint64_t seq = 0;
    int64_t lastSampleMs = 0;
    QString pendingGap; ///< reason of the gap the next sample closes
    int64_t gapFromMs = 0;
    double lastAlive = 0.0; ///< triggered: the last frame or answered echo
    double nextStatus = 0.0;
    uint64_t samplesAtMark = 0;
    double markTime = 0.0;
    SensorStatus local;
    uint64_t droppedHere = 0; ///< samples dropped by the spool (full, or not writable)

    Runner(SensorWorker& worker)
        : w(worker)
        , cfg(worker.m_sensor)
        , ui(session, [this](const QString& line) { local.lastError = line; })
    {
        mono.start();
        local.name = cfg.name;
        if (cfg.limits)
            quality.emplace(*cfg.limits);
    }

    double now() const { return static_cast<double>(mono.nsecsElapsed()) * 1e-9; }
    bool stopping() const { return w.m_stop.load(); }
    SparkplugNode* node() const { return w.m_agent.mqttEnabled ? w.m_node : nullptr; }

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
        if (recorder) {
            local.file = recorder->currentPath();
            local.rowsWritten = recorder->rowsWritten();
            local.rowsLost = recorder->rowsLost();
        }
        if (publisher) {
            local.published = publisher->samplesDelivered();
            local.publishWaiting = publisher->samplesWaiting();
        }
        local.publishDropped = droppedHere + (publisher ? publisher->samplesDropped() : 0);
        if (node()) {
            const SparkplugNode::Progress p = node()->progress(cfg.name);
            local.published = p.delivered;
            local.publishWaiting = p.waiting;
        }
        if (spool)
            local.publishWaiting = spool->pending();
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
        if (publisher && publish)
            publisher->publishEvent(name, detail);
    }

    /// Processes events for up to `ms`, in slices, ending early on a stop.
    void pause(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!stopping() && !deadline.hasExpired()) {
            session.link.delayWithEvents(static_cast<int>(std::min<qint64>(kSliceMs, deadline.remainingTime())));
            if (recorder)
                recorder->syncIfDue(now());
            feed();
            publishStatus();
        }
    }

    /// Takes the broker's acknowledgements into the spool and hands the publisher the next
    /// spooled samples, oldest first, as far as the window allows.
    void feed()
    {
        if (!spool)
            return;
        if (publisher || node()) {
            const uint64_t delivered = node() ? node()->progress(cfg.name).delivered : publisher->samplesDelivered();
            uint64_t last = 0;
            for (; deliveredSeen < delivered && !fed.empty(); ++deliveredSeen) {
                last = fed.front();
                fed.pop_front();
            }
            if (last > 0)
                spool->acknowledge(last);
        }
        if (publisher) {
            // Only while the broker is there: meanwhile the samples wait on disk, not in memory.
            while (publisher->client().isConnected() && publisher->samplesWaiting() < kFeedWindow) {
                const auto r = spool->next();
                if (!r)
                    break;
                publisher->takeNumberedSample(r->values, r->valueUm, r->timeMs, r->seq);
                fed.push_back(r->seq);
            }
        } else if (node() && node()->accepting(cfg.name)) {
            std::vector<mqtt::Sample> batch;
            for (uint64_t room = kFeedWindow - std::min(kFeedWindow, node()->progress(cfg.name).waiting); room > 0;
                 --room) {
                const auto r = spool->next();
                if (!r)
                    break;
                batch.push_back({r->seq, r->timeMs, r->values, r->valueUm});
                fed.push_back(r->seq);
            }
            node()->offer(cfg.name, std::move(batch));
        }
        if (const uint64_t dropped = spool->takeDropped(); dropped > 0) {
            droppedHere += dropped;
            logEvent(QStringLiteral("spool-dropped"),
                     QStringLiteral("%1 samples dropped, the spool is full (spool-max)").arg(dropped));
        }
        spool->sync(now());
    }

    // --- connecting -------------------------------------------------------------------

    void closeLine()
    {
        side.reset();
        scanner.clear();
        auto& st = session.link.state();
        if (st.ComPortOpen > 0)
            session.link.CloseCom();
        if (st.TcpConnected > 0)
            session.link.DisconnectFromTcpServer();
        st.ComPortOpen = 0;
        if (!claimed.isEmpty()) {
            w.m_claims.release(claimed, cfg.name);
            claimed.clear();
        }
    }

    QString statusText() { return session.link.state().StatusText.text().trimmed(); }

    bool identify(const QString& wantSerial)
    {
        if (app::IdentifySensor(session, ui) != 1) {
            local.lastError = QStringLiteral("identification failed: %1").arg(statusText());
            return false;
        }
        const QString serial = QString::number(static_cast<uint16_t>(session.data.SerialNumber));
        if (!wantSerial.isEmpty() && serial != wantSerial) {
            local.lastError = QStringLiteral("%1 has serial number %2, not %3").arg(local.endpoint, serial, wantSerial);
            return false;
        }
        return true;
    }

    bool trySerial(const QString& device, const QString& wantSerial)
    {
        const QString c = canonical(device);
        if (!w.m_claims.claim(c, cfg.name))
            return false;
        claimed = c;
        auto& st = session.link.state();
        st.CommType = link::kCommRs232;
        st.ComDevice = device;
        st.BaudRate = cfg.baudIndex;
        st.StopRequest = 0;
        local.endpoint = device;
        st.ComPortOpen = session.link.OpenComPort(st.ComPort, st.BaudRate);
        if (st.ComPortOpen == 1 && identify(wantSerial))
            return true;
        if (st.ComPortOpen != 1)
            local.lastError = QStringLiteral("%1: %2").arg(device, statusText());
        closeLine();
        return false;
    }

    /// The devices to scan for a serial number: the stable names in the serial folder.
    QStringList scanCandidates(const QString& skip) const
    {
        QStringList out;
        const QDir dir(w.m_agent.serialDir);
        for (const QFileInfo& f : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString path = f.absoluteFilePath();
            if (canonical(path) != canonical(skip) && !w.m_claims.claimedByOther(canonical(path), cfg.name))
                out << path;
        }
        return out;
    }

    bool connectSensor()
    {
        auto& st = session.link.state();
        st.StopRequest = 0;
        if (!cfg.tcpHost.isEmpty()) {
            st.CommType = link::kCommTcp;
            st.IpAddress = cfg.tcpHost;
            st.TcpPort = cfg.tcpPort;
            st.TcpPortText = QString::number(cfg.tcpPort);
            local.endpoint = QStringLiteral("%1:%2").arg(cfg.tcpHost).arg(cfg.tcpPort);
            if (session.link.ConnectTcp() != 1) {
                local.lastError = QStringLiteral("%1: %2").arg(local.endpoint, statusText());
                return false;
            }
            if (identify(knownSerial))
                return true;
            closeLine();
            return false;
        }
        const QString wanted = cfg.serialNumber ? QString::number(*cfg.serialNumber) : knownSerial;
        if (!cfg.device.isEmpty() && QFileInfo::exists(cfg.device) && trySerial(cfg.device, {}))
            return true;
        if (wanted.isEmpty() || stopping())
            return false;
        // The sensor may have come back under another name: look for its serial number.
        for (const QString& device : scanCandidates(cfg.device)) {
            if (stopping())
                return false;
            if (trySerial(device, wanted))
                return true;
        }
        if (cfg.device.isEmpty())
            local.lastError = QStringLiteral("no sensor with serial number %1 in %2").arg(wanted, w.m_agent.serialDir);
        return false;
    }

    /// Sets up what depends on the identified sensor: triggered mode, recorder, publisher.
    bool prepare()
    {
        const QString serial = QString::number(static_cast<uint16_t>(session.data.SerialNumber));
        local.serial = serial;
        const mqtt::SensorMeta identity = mqtt::sensorMeta(session.data);
        local.model = identity.modelName;
        local.firmware = identity.firmwareText;
        if (cfg.mode == SensorMode::Triggered) {
            auto& record = session.data.ParameterRecord;
            if (record[measure::kRs232Mode] != recorder::kModeTriggered) {
                record[measure::kRs232Mode] = recorder::kModeTriggered;
                bool ok = false;
                for (int attempt = 0; attempt < 3 && !ok && !stopping(); ++attempt)
                    ok = session.commands.writeParameterFrame(false) == 1;
                if (!ok) {
                    local.lastError = QStringLiteral("RS-232-Mode 1 not set: %1").arg(statusText());
                    return false;
                }
            }
            side = std::make_unique<recorder::LinkSensorSide>(session.link, session.data);
            side->discardWaiting();
        }
        if (!cfg.record.isEmpty() && (!recorder || serial != knownSerial)) {
            RotatingRecorder::Settings s;
            s.pattern = cfg.record;
            s.name = cfg.name;
            s.serial = serial;
            s.rotate = cfg.rotate;
            s.format = cfg.format;
            s.calibration = session.data.CalibrationRecord;
            s.interval = cfg.mode == SensorMode::Poll ? 1.0 / cfg.rateHz : 0.0;
            recorder = std::make_unique<RotatingRecorder>(s);
        }
        if (cfg.publish && node()) {
            mqtt::SensorMeta meta = mqtt::sensorMeta(session.data);
            meta.name = cfg.name;
            if (cfg.limits) {
                meta.lowerSpecUm = static_cast<int32_t>(std::lround(cfg.limits->first));
                meta.upperSpecUm = static_cast<int32_t>(std::lround(cfg.limits->second));
            }
            node()->deviceUp(cfg.name, meta);
            feed();
        } else if (cfg.publish && w.m_agent.mqttEnabled) {
            if (!publisher) {
                publisher = std::make_unique<mqtt::MqttPublisher>();
                QString error;
                if (!publisher->configure(w.m_agent.mqtt, error))
                    local.lastError = QStringLiteral("publishing: %1").arg(error);
            }
            publisher->setSensor(mqtt::sensorMeta(session.data));
            feed();
        }
        knownSerial = serial;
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
        if (recorder) {
            if (!recorder->write(s, QDateTime::currentDateTime(), now()))
                local.lastError = QStringLiteral("row not written: %1").arg(recorder->lastError());
            if (const QString notice = recorder->takeNotice(); !notice.isEmpty())
                logEvent(QStringLiteral("recording-recreated"), notice);
        }
        const int32_t um = mqtt::shownMicrometres(values, session.data.ParameterRecord);
        if (quality)
            if (const auto alarm = quality->take(um, s.timeMs, s.seq))
                qualityAlarm(*alarm);
        if (node())
            node()->noteSample(cfg.name, {s.seq, s.timeMs, values, um});
        if (spool) {
            if (spool->append({s.seq, s.timeMs, values, um}))
                spoolWritable();
            else
                notSpooled({s.seq, s.timeMs, values, um});
            feed();
        } else if (publisher) {
            publisher->takeNumberedSample(values, um, s.timeMs, s.seq);
        } else if (node()) {
            node()->offer(cfg.name, {{s.seq, s.timeMs, values, um}});
        }
        if (numbers)
            numbers->kept(s.timeMs);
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
        if (publisher)
            publisher->publishEvent(std::move(event));
        qWarning("sensor %s: Quality alarm: %s, value %s, sample %llu", qUtf8Printable(cfg.name),
                 qUtf8Printable(quality::alarmReason(e.rule)), qUtf8Printable(QString::number(e.value, 'g', 10)),
                 static_cast<unsigned long long>(e.index + 1));
    }

    /// A sample the spool could not take: handed on at once when nothing older waits and the
    /// broker (or the node) takes it now; else dropped, counted, and told with the reason.
    void notSpooled(const Spool::Record& r)
    {
        const QString why = spool->lastError();
        ++local.spoolWriteErrors;
        local.lastError = QStringLiteral("not spooled: %1").arg(why);
        if (spoolFailure.isEmpty())
            logEvent(QStringLiteral("spool-error"), QStringLiteral("the spool cannot be written: %1").arg(why));
        spoolFailure = why;
        if (handOver(r))
            return;
        ++droppedHere;
        ++unspooledDropped;
        reportUnspooled(false);
    }

    bool handOver(const Spool::Record& r)
    {
        if (spool->unsent() > 0) // the older samples go first
            return false;
        if (publisher) {
            if (!publisher->client().isConnected() || publisher->samplesWaiting() >= kFeedWindow)
                return false;
            publisher->takeNumberedSample(r.values, r.valueUm, r.timeMs, r.seq);
        } else if (node()) {
            if (!node()->accepting(cfg.name) || node()->progress(cfg.name).waiting >= kFeedWindow)
                return false;
            node()->offer(cfg.name, {{r.seq, r.timeMs, r.values, r.valueUm}});
        } else {
            return false;
        }
        fed.push_back(r.seq);
        return true;
    }

    /// Tells the samples dropped because the spool could not be written: the first at once,
    /// then at most every 10 s, and when it can be written again (`now`).
    void reportUnspooled(bool now)
    {
        if (unspooledDropped == 0 || (!now && this->now() < nextDropReport))
            return;
        logEvent(QStringLiteral("spool-dropped"), QStringLiteral("%1 samples dropped, the spool could not be written: %2")
                                                      .arg(unspooledDropped)
                                                      .arg(spoolFailure));
        unspooledDropped = 0;
        nextDropReport = this->now() + kDropReportEverySeconds;
    }

    void spoolWritable()
    {
        if (spoolFailure.isEmpty())
            return;
        reportUnspooled(true);
        logEvent(QStringLiteral("spool-error"), QStringLiteral("the spool is written again"));
        spoolFailure.clear();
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
        ++local.errors;
        const QString why = session.link.failureReason().isEmpty() ? statusText() : session.link.failureReason();
        local.lastError = why;
        logEvent(QStringLiteral("sensor-lost"), QStringLiteral("%1: %2").arg(local.endpoint, why));
        if (node())
            node()->deviceDown(cfg.name);
        closeLine();
        if (lastSampleMs > 0 && pendingGap.isEmpty()) {
            pendingGap = QStringLiteral("reconnect");
            gapFromMs = lastSampleMs;
        }
    }

    bool pollOnce(mqtt::RatePacer& pacer)
    {
        if (session.commands.ReadMeasurement() != 1)
            return false;
        takeSample(session.data.MeasurementValues, measure::MeasurementValues::kSize);
        const auto nowNs = static_cast<int64_t>(mono.nsecsElapsed());
        const int64_t aheadMs = (pacer.book(nowNs) - nowNs) / 1000000;
        if (aheadMs > kSliceMs)
            pause(static_cast<int>(aheadMs)); // a slow rate: the files and the spool are served meanwhile
        else if (aheadMs > 0)
            session.link.delayWithEvents(static_cast<int>(aheadMs));
        return true;
    }

    bool triggeredOnce()
    {
        if (!session.link.lineOpen() || session.link.serialLost())
            return false;
        if (now() - lastAlive > kTriggeredAliveSeconds) {
            // Trigger frames that cross the echo are set aside by the link and taken below.
            if (session.commands.EchoCheck() != 1)
                return false;
            lastAlive = now();
        }
        side->takeBytes(scanner);
        while (scanner.next(now()) == recorder::TriggerScanner::Result::Frame) {
            lastAlive = now();
            std::array<uint8_t, measure::MeasurementValues::kSize> bytes{};
            const std::size_t n = std::min(scanner.dataLength(), recorder::kTriggerDataBytes);
            std::copy_n(scanner.data(), n, bytes.begin());
            takeSample(measure::MeasurementValues::unpack(bytes.data()), recorder::kTriggerDataBytes);
        }
        double until = now() + 0.25;
        if (recorder && recorder->syncDue() >= 0)
            until = std::min(until, recorder->syncDue());
        if (scanner.waitDeadline() >= 0)
            until = std::min(until, scanner.waitDeadline());
        side->wait(until);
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
        if (cfg.publish && w.m_agent.mqttEnabled) {
            // Eight segments or more to the share, so that a full spool drops an eighth at a time.
            const int64_t segment =
                std::clamp<int64_t>(w.m_spoolShare / 8, 100 * Spool::kRecordSize, Spool::kDefaultSegmentBytes);
            spool = std::make_unique<Spool>(QDir(w.m_agent.stateDir).filePath(QStringLiteral("spool/") + cfg.name),
                                            w.m_spoolShare, segment);
            QString error;
            if (spool->open(error)) {
                // Numbering goes on after the last sample spooled, also one of an older run.
                numbers->noteUsed(spool->lastSeq());
                lastKeptMs = std::max(lastKeptMs, spool->lastTimeMs());
            } else {
                local.lastError = QStringLiteral("spool: %1").arg(error);
                spool.reset();
            }
        }
        seq = numbers->last();
        if (lastKeptMs > 0) {
            // The gap starts at the last sample kept before the stop (or the crash).
            pendingGap = QStringLiteral("restart");
            gapFromMs = lastKeptMs;
        }
        if (node()) // a restarted worker of the sensor counts on from what the node delivered before
            deliveredSeen = node()->progress(cfg.name).delivered;
        mqtt::RatePacer pacer(cfg.mode == SensorMode::Poll ? cfg.rateHz : 0.0);
        bool running = false;
        while (!stopping()) {
            if (!running) {
                setState(QStringLiteral("connecting"));
                if (connectSensor() && prepare()) {
                    running = true;
                    lastAlive = now();
                    backoff.reset();
                    pacer.setRate(cfg.mode == SensorMode::Poll ? cfg.rateHz : 0.0);
                    if (local.samples > 0 || local.errors > 0)
                        ++local.reconnects;
                    logEvent(QStringLiteral("sensor-connected"),
                             QStringLiteral("%1, serial %2").arg(local.endpoint, local.serial));
                    setState(QStringLiteral("running"));
                } else {
                    ++local.errors;
                    closeLine();
                    setState(QStringLiteral("waiting"));
                    pause(backoff.next());
                    continue;
                }
            }
            const bool ok = cfg.mode == SensorMode::Poll ? pollOnce(pacer) : triggeredOnce();
            if (!ok && !stopping()) {
                lost();
                running = false;
                setState(QStringLiteral("waiting"));
                pause(backoff.next());
                continue;
            }
            if (recorder)
                recorder->syncIfDue(now());
            feed(); // also between rare trigger frames: the backlog drains and is struck off
            reportUnspooled(false);
        }
        if (recorder)
            recorder->close();
        numbers->close();
        if (publisher)
            publisher->shutdown(kFinalFlushMs);
        if (node() && cfg.publish) {
            // The node (on the owner's thread, which keeps its events going meanwhile) writes
            // what it holds; what it wrote is struck off the spool, the rest waits there.
            QDeadlineTimer flush(kFinalFlushMs);
            while (spool && !flush.hasExpired() && node()->accepting(cfg.name) &&
                   node()->progress(cfg.name).waiting > 0) {
                QThread::msleep(20);
                feed();
            }
            node()->deviceDown(cfg.name, SparkplugNode::Release::Yes);
        }
        if (spool) {
            feed(); // the acknowledgements of the last flush
            reportUnspooled(true);
            spool->close();
        }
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
        m_link = &r.session.link;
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
