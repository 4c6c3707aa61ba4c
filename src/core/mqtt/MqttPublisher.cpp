/*
 * Carries measurements and events from the sensor link to the MQTT client in the payload form the
 * settings choose (JSON, Influx or Sparkplug B). Samples pass the pacer into a bounded buffer,
 * leave in batches when the batch timer fires or a batch is full, and wait in the in-flight table
 * under their message id until the broker acknowledges them; a lost, restarted or reconfigured
 * connection puts them back into the buffer. Events wait in their own bounded queue and go out
 * only while online. configure picks the form and settings, setSensor supplies the metadata that
 * starts the client, and shutdown gives waiting data a deadline before counting the rest as
 * abandoned.
 */
#include "mqtt/MqttPublisher.h"

#include "hardware/ModelCatalogue.h"
#include "link/Link.h"
#include "link/Orders.h"
#include "link/SensorData.h"
#include "measure/ParameterRecord.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QRandomGenerator>

#include <cmath>

namespace kvox::mqtt {

namespace {

// How long a restart lets waiting data reach the broker before the old connection is stopped, and
// the stop timeout when a form ends its connection at once.
constexpr int kRestartFlushMs = 1000;

/// The model's name from line 0 of its text, without the frame of dashes around it.
QString modelName(std::string_view line)
{
    // Only the ends are stripped: "--- K-VOX-DX-50 ---" gives "K-VOX-DX-50", and the dashes inside
    // the name stay.
    QString name = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).trimmed();
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    return name.trimmed();
}

int64_t nowMs()
{
    // Wall-clock time, used for the times in payloads; the pacer uses the monotonic m_clock
    // instead.
    return QDateTime::currentMSecsSinceEpoch();
}

/// "-HOST-RANDOM": the machine's host name and 32 random bits in hex.
QString clientIdSuffix()
{
    // Width 8, base 16, padded with '0': a random value 0xab becomes "000000ab".
    return QStringLiteral("-%1-%2")
        .arg(machineName())
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

} // namespace

int32_t shownMicrometres(const measure::MeasurementValues& values, const measure::ParameterRecord& record)
{
    // Only Measure-Mode 1 picks MValUm; every other mode value shows SecondUm.
    return record[measure::kMeasureMode] == 1 ? values.MValUm : values.SecondUm;
}

SensorMeta sensorMeta(const link::SensorData& data)
{
    SensorMeta m;
    // The serial in decimal; it also appears in the topics and in the default client id.
    m.serial = QString::number(data.SerialNumber);
    m.modelCode = data.HardwareInfo.ModelCode;
    // A model code missing from the catalogue leaves modelName empty.
    if (const auto* model = hardware::findModelByCode(m.modelCode))
        m.modelName = modelName(model->lines[0]);
    m.firmwareText = data.FirmwareIdText.trimmed();
    m.firmwareVersion = data.HardwareInfo.FirmwareVersion;
    m.pixelCount = data.HardwareInfo.PixelCount;
    m.slopeX16384 = data.CalibrationRecord.UmSlopeX16384;
    m.offsetUm = data.CalibrationRecord.UmOffset;
    return m;
}

QString recordingStartedDetail(const QString& path, int mode)
{
    // One pass: a '%' in the path or the text is not taken for a place holder.
    return QStringLiteral("mode %1, file %2").arg(QString::number(mode), path);
}

QString recordingEndedDetail(int endState, const QString& endText, uint64_t rowsWritten, uint64_t rowsLost)
{
    return QStringLiteral("end %1 (%2), %3 rows written, %4 rows lost")
        .arg(QString::number(endState), endText, QString::number(rowsWritten), QString::number(rowsLost));
}

double RateMeter::update(uint64_t count, int64_t ms)
{
    // A count or time lower than the stored one means the source restarted; the baseline is reset
    // and the rate is 0 until the next reading.
    if (!m_started || count < m_count || ms < m_ms) {
        // First reading, or the count or the clock began anew.
        m_started = true;
        m_count = count;
        m_ms = ms;
        m_rate = 0.0;
        return m_rate;
    }
    // Readings less than 100 ms after the baseline keep the previous rate and leave the baseline
    // where it is, so the next interval is measured from the older reading.
    if (ms - m_ms < 100)
        return m_rate;
    // Example: baseline 1000 samples at 0 ms, reading 1050 at 500 ms, giving 50 * 1000 / 500 = 100
    // per second.
    m_rate = static_cast<double>(count - m_count) * 1000.0 / static_cast<double>(ms - m_ms);
    m_count = count;
    m_ms = ms;
    return m_rate;
}

QString publishingFiguresText(uint64_t delivered, uint64_t dropped, uint64_t waiting, double deliveredPerSecond)
{
    // NaN, infinite, zero and negative rates all show as 0; below 10/s with one decimal (3.14
    // gives "3.1"), from 10/s on as a whole number.
    const double rate = std::isfinite(deliveredPerSecond) && deliveredPerSecond > 0.0 ? deliveredPerSecond : 0.0;
    return QStringLiteral("Samples delivered %1, dropped %2, waiting %3; %4 samples/s delivered")
        .arg(QString::number(delivered), QString::number(dropped), QString::number(waiting),
             QString::number(rate, 'f', rate < 10.0 ? 1 : 0));
}

std::optional<Event> eventForTransaction(uint8_t order, uint16_t param, int result, int64_t timeMs)
{
    // Only result 1 yields an event; failed transactions are handled by follow() as a lost sensor.
    if (result != 1)
        return std::nullopt;
    switch (order) {
    case link::kOrderWriteParamsRam:
        return Event{QStringLiteral("parameters-sent"), timeMs, QStringLiteral("RAM"), std::nullopt};
    case link::kOrderWriteParamsEeprom:
        return Event{QStringLiteral("parameters-sent"), timeMs, QStringLiteral("EEPROM"), std::nullopt};
    case link::kOrderCalibration:
        // The calibration order publishes only with param 2; other params give no event.
        if (param == 2)
            return Event{QStringLiteral("calibration-written"), timeMs, QStringLiteral("slope and offset"),
                         std::nullopt};
        return std::nullopt;
    case link::kOrderWriteCalibrationPage:
        return Event{QStringLiteral("calibration-written"), timeMs, QStringLiteral("calibration page"), std::nullopt};
    default:
        return std::nullopt;
    }
}

MqttPublisher::MqttPublisher(QObject* parent)
    : QObject(parent)
{
    // Made once per publisher, so a connection restart keeps the same default client id.
    m_idSuffix = clientIdSuffix();
    m_clock.start();
    // Single-shot: takeSampleAt starts it only when it is not running, so a partial batch waits at
    // most kBatchIntervalMs after the sample that started it.
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(kBatchIntervalMs);
    connect(&m_batchTimer, &QTimer::timeout, this, &MqttPublisher::flushSamples);
    connect(&m_client, &MqttClient::connected, this, &MqttPublisher::onConnected);
    connect(&m_client, &MqttClient::delivered, this, &MqttPublisher::onDelivered);
    connect(&m_client, &MqttClient::messageReceived, this,
            [this](const QString& topic, const QByteArray& payload, bool) { m_form->handleMessage(topic, payload); });
    connect(&m_client, &MqttClient::stateChanged, this, &MqttPublisher::statusChanged);
    connect(&m_client, &MqttClient::connectionFailed, this, [this](const QString& reason) {
        emit problem(reason);
        emit statusChanged();
    });
    // Any state other than Connected clears the ready flag; only onConnected sets it again, after
    // the announcement.
    connect(&m_client, &MqttClient::stateChanged, this, [this](MqttClient::State state) {
        if (state != MqttClient::State::Connected)
            m_sessionReady = false;
    });
    connect(&m_client, &MqttClient::connectionLost, this, [this](const QString& reason) {
        // Unacknowledged batches go back into the buffer so the next connection sends them again.
        requeueInflight();
        emit problem(QStringLiteral("connection to the broker lost: %1").arg(reason));
        emit statusChanged();
    });
}

MqttPublisher::~MqttPublisher() = default;

bool MqttPublisher::configure(const MqttSettings& settings, QString& error)
{
    // A leftover configuration error counts as a change, so re-applying the same settings tries
    // again.
    const bool changed = !(settings == m_settings) || !m_configError.isEmpty();
    // "offline" (or NDEATH) of a running connection goes to the topic it announced itself on.
    const OutgoingMessage last = lastWord();
    const bool wasEndingAtOnce = m_form->endsAtOnceOnChange();
    m_settings = settings;
    m_form = formFor(settings.Format);
    // The bdSeq file path is given only when a directory was set; otherwise the form gets an empty
    // path.
    m_form->configure(settings, m_bdSeqDir.isEmpty() ? QString() : m_bdSeqDir + QLatin1Char('/') +
                                                                       QLatin1String(kBdSeqFileName));
    m_buffer.setCapacity(static_cast<std::size_t>(settings.BufferSize));
    m_pacer.setRate(settings.RateLimit);
    m_configError.clear();
    m_password.clear();
    if (settings.Enabled)
        m_configError = m_form->refusal(settings);
    // Short-circuit: resolvePassword runs only when the form accepted the settings, and fills
    // m_configError when it fails.
    if (settings.Enabled && (!m_configError.isEmpty() || !resolvePassword(settings, m_password, m_configError))) {
        error = m_configError;
        requeueInflight();
        m_client.stop(last.topic, last.payload, 1000, last.retained);
        m_clientSerial.clear();
        emit statusChanged();
        return false;
    }
    if (const QString warning = plainPasswordWarning(settings, !m_password.isEmpty());
        settings.Enabled && !warning.isEmpty())
        emit problem(warning);
    // Either the old or the new form may need the running connection ended at once; otherwise
    // restartClient below ends it after flushing.
    if ((changed || !settings.Enabled) && (wasEndingAtOnce || m_form->endsAtOnceOnChange()) &&
        m_client.state() != MqttClient::State::Idle) {
        // A Sparkplug B connection, or one that becomes Sparkplug B, ends in its own form
        // (NDEATH to its own topic, or "offline"); what waits goes on the next one.
        requeueInflight();
        m_client.stop(last.topic, last.payload, kRestartFlushMs, last.retained);
    }
    // Disabling also goes through restartClient, which stops a running client and then returns
    // without starting one.
    if (changed || !settings.Enabled)
        restartClient();
    emit statusChanged();
    return true;
}

void MqttPublisher::follow(link::Link& link)
{
    // The first failed transaction marks the sensor lost and the first success afterwards marks it
    // back, so the form hears each change only once.
    connect(&link, &link::Link::transactionDone, this, [this](uint8_t order, uint16_t param, int result) {
        if (!m_settings.Enabled)
            return;
        const int64_t t = nowMs();
        if (result != 1) {
            if (!m_sensorLinkLost)
                sensorLost();
            return;
        }
        if (m_sensorLinkLost)
            sensorBack();
        if (auto e = eventForTransaction(order, param, result, t))
            queueEvent(std::move(*e));
    });
}

void MqttPublisher::sensorLost()
{
    m_sensorLinkLost = true;
    m_form->sensorLost();
}

void MqttPublisher::sensorBack()
{
    m_sensorLinkLost = false;
    m_form->sensorBack();
}

void MqttPublisher::setSensor(const SensorMeta& meta)
{
    // The first metadata counts as both a serial change and a meta change.
    const bool serialChanged = !m_meta || m_meta->serial != meta.serial;
    const bool metaChanged = !m_meta || !(*m_meta == meta);
    m_meta = meta;
    // The metadata is kept even when publishing is off or refused, so a later configure can start
    // the client with it.
    if (!m_settings.Enabled || !m_configError.isEmpty())
        return;
    // The serial is part of the topics and the client id, so a new serial needs a new connection;
    // an idle client is simply started.
    if (serialChanged || m_client.state() == MqttClient::State::Idle) {
        restartClient();
        return;
    }
    if (!online())
        return;
    m_form->sensorIdentified(meta, metaChanged);
}

void MqttPublisher::restartClient()
{
    // A running connection first gets up to kRestartFlushMs to deliver, then what is still
    // unacknowledged goes back into the buffer for the next connection.
    if (m_client.state() != MqttClient::State::Idle) {
        deliverWaiting(QDeadlineTimer(kRestartFlushMs));
        requeueInflight();
        const OutgoingMessage last = lastWord();
        m_client.stop(last.topic, last.payload, 1000, last.retained);
    }
    // An empty m_clientSerial means no connection of ours runs, and lastWord then has nothing to
    // send.
    m_clientSerial.clear();
    if (!m_settings.Enabled || !m_meta || !m_configError.isEmpty()) {
        emit statusChanged();
        return;
    }
    m_clientSerial = m_meta->serial;
    MqttClient::Options o;
    o.settings = m_settings;
    o.clientId = clientId();
    o.password = m_password;
    m_form->prepareConnection(o, *m_meta);
    o.retry = true;
    QString error;
    // A failed start is kept as a configuration error, which keeps takeSampleAt from buffering and
    // shows the lamp as offline until configure runs again.
    if (!m_client.start(o, error)) {
        m_configError = error;
        m_clientSerial.clear();
        emit problem(error);
    }
    emit statusChanged();
}

QString MqttPublisher::clientId() const
{
    if (!m_settings.ClientId.isEmpty())
        return m_settings.ClientId;
    // With no client id set: "kvoxdx-", the serial, then the suffix, e.g.
    // "kvoxdx-1234-HOST-0000abcd".
    return QStringLiteral("kvoxdx-") + (m_meta ? m_meta->serial : QString()) + m_idSuffix;
}

PayloadForm* MqttPublisher::formFor(PayloadFormat format)
{
    switch (format) {
    case PayloadFormat::Json:
        return &m_json;
    case PayloadFormat::Influx:
        return &m_influx;
    case PayloadFormat::SparkplugB:
        return &m_sparkplug;
    }
    // Reached only for a value outside the enum's three cases, which falls back to JSON.
    return &m_json;
}

OutgoingMessage MqttPublisher::lastWord() const
{
    if (m_clientSerial.isEmpty())
        return {};
    return m_form->lastWord();
}

void MqttPublisher::onConnected()
{
    // OutgoingMessage ids of an earlier connection mean nothing now. Nothing of this connection is in
    // flight yet: samples, events and data go out only once it is announced (below).
    requeueInflight();
    // Samples and events keep waiting until a connection is up and the sensor is known.
    if (!m_client.isConnected() || !m_meta)
        return;
    m_sessionReady = true;
    const int64_t t = nowMs();
    m_form->announce(*m_meta, t);
    // takeDropped and the reset below hand both drop counts to this event, so each drop is
    // reported on one connection only.
    if (m_form->carriesEvents()) {
        // Every connection opens with what was dropped while the broker was away.
        m_form->publishEvent(
            Event{QStringLiteral("publisher-connected"), t, QString(), m_buffer.takeDropped(), m_droppedEvents});
        m_droppedEvents = 0;
        // Waiting events go out right after the connection event, before any samples.
        flushEvents();
    }
    flushSamples();
    emit statusChanged();
}

void MqttPublisher::takeSample(const measure::MeasurementValues& values, int32_t valueUm)
{
    // The pacer runs on the monotonic clock; a sample it refuses is neither numbered nor counted.
    if (m_pacer.limited() && !m_pacer.take(m_clock.nsecsElapsed()))
        return;
    takeSampleAt(values, valueUm, nowMs());
}

void MqttPublisher::takeSampleAt(const measure::MeasurementValues& values, int32_t valueUm, int64_t timeMs)
{
    if (!m_settings.Enabled || !m_configError.isEmpty())
        return;
    // Each accepted sample takes the next number, even if the buffer later drops it.
    const Sample sample{m_seq++, timeMs, values, valueUm};
    m_form->noteSample(sample);
    m_buffer.push(sample);
    ++m_taken;
    // While offline samples only gather in the buffer; onConnected sends them.
    if (!online())
        return;
    // A full batch goes at once unless kMaxInflightBatches are already in flight; onDelivered
    // sends it when room frees up.
    if (m_buffer.size() >= kBatchMaxSamples) {
        if (m_inflight.batches() < kMaxInflightBatches)
            flushSamples();
    } else if (!m_batchTimer.isActive())
        m_batchTimer.start();
}

void MqttPublisher::takeNumberedSample(const measure::MeasurementValues& values, int32_t valueUm, int64_t timeMs,
                                       uint64_t seq)
{
    // The caller's number is used for this sample; the next sample continues from seq + 1.
    m_seq = seq;
    takeSampleAt(values, valueUm, timeMs);
}

void MqttPublisher::flushSamples()
{
    // Stopped first, so a flush started some other way also cancels the pending timed one.
    m_batchTimer.stop();
    if (!m_meta)
        return;
    if (!m_form->samplesMayGo())
        return;
    while (!m_buffer.empty() && online() && m_inflight.batches() < kMaxInflightBatches) {
        std::vector<Sample> batch = m_buffer.take(kBatchMaxSamples);
        int mid = 0;
        // A refused publish puts the batch back and stops the loop, so no later batch overtakes
        // it.
        if (!m_form->publishBatch(batch, &mid)) {
            m_buffer.putBack(std::move(batch));
            break;
        }
        m_inflight.add(mid, QString(), std::move(batch));
    }
}

void MqttPublisher::onDelivered(int mid)
{
    // Counts the samples of the batch this message id belonged to as delivered.
    m_delivered += m_inflight.takeDelivered(mid).samples.size();
    // Batches that waited for room in flight go now; a partial one keeps its 200 ms.
    if (m_buffer.size() >= kBatchMaxSamples || (!m_buffer.empty() && !m_batchTimer.isActive()))
        flushSamples();
}

void MqttPublisher::requeueInflight()
{
    if (m_inflight.empty())
        return;
    std::vector<Sample> all;
    all.reserve(m_inflight.samples());
    // All in-flight batches are merged into one list in the order takeAll returns them.
    for (InflightBatches::Batch& b : m_inflight.takeAll())
        all.insert(all.end(), std::make_move_iterator(b.samples.begin()), std::make_move_iterator(b.samples.end()));
    m_buffer.putBack(std::move(all));
}

void MqttPublisher::publishEvent(const QString& name, const QString& detail)
{
    if (!m_settings.Enabled || !m_form->carriesEvents())
        return;
    queueEvent(Event{name, nowMs(), detail, std::nullopt});
}

void MqttPublisher::publishEvent(Event e)
{
    if (!m_settings.Enabled || !m_form->carriesEvents())
        return;
    // A time of 0 means now.
    if (e.timeMs == 0)
        e.timeMs = nowMs();
    queueEvent(std::move(e));
}

void MqttPublisher::queueEvent(Event e)
{
    if (!m_form->carriesEvents())
        return;
    // When full, the oldest event is dropped and counted; the count goes out with the next
    // publisher-connected event.
    if (m_events.size() >= kMaxWaitingEvents) {
        m_events.pop_front();
        ++m_droppedEvents;
    }
    m_events.push_back(std::move(e));
    flushEvents();
}

void MqttPublisher::flushEvents()
{
    if (!m_meta)
        return;
    while (!m_events.empty() && online()) {
        // Stops at the first publish that fails; that event and the ones after it wait for the
        // next flush.
        if (!m_form->publishEvent(m_events.front()))
            break;
        m_events.pop_front();
    }
}

void MqttPublisher::deliverWaiting(const QDeadlineTimer& deadline)
{
    if (!online())
        return;
    flushEvents();
    // The drain calls this each round: it sends further batches and reports done once nothing is
    // buffered or in flight, or the deadline ends it.
    m_client.drain(deadline, [this] {
        flushSamples();
        return m_buffer.empty() && m_inflight.empty();
    });
}

void MqttPublisher::shutdown(int flushMs)
{
    const QDeadlineTimer deadline(flushMs);
    deliverWaiting(deadline);
    constexpr qint64 kOfflineMs = 500;
    if (m_client.state() != MqttClient::State::Idle) {
        const OutgoingMessage last = lastWord();
        // The farewell gets at least 500 ms even when flushing used up the deadline.
        m_client.stop(last.topic, last.payload, static_cast<int>(std::max(deadline.remainingTime(), kOfflineMs)),
                      last.retained);
    }
    m_clientSerial.clear();
    // Nothing is sent after this: what did not reach the broker is lost, and counted.
    m_abandoned += m_buffer.size() + m_inflight.samples();
    m_buffer.take(m_buffer.size());
    m_inflight.takeAll();
    emit statusChanged();
}

MqttPublisher::Lamp MqttPublisher::lamp() const
{
    if (!m_settings.Enabled)
        return Lamp::Off;
    if (!m_configError.isEmpty())
        return Lamp::Offline;
    switch (m_client.state()) {
    case MqttClient::State::Connected:
        return Lamp::Online;
    case MqttClient::State::Idle:
    case MqttClient::State::Connecting:
        // Waiting only before the first connection and before any answer from the broker; after
        // that, idle or connecting shows offline.
        return m_client.connectionCount() == 0 && m_client.lastAnswer().isEmpty() ? Lamp::Waiting : Lamp::Offline;
    case MqttClient::State::Waiting:
        return Lamp::Offline;
    }
    return Lamp::Offline;
}

QString MqttPublisher::statusText() const
{
    if (!m_settings.Enabled)
        return QStringLiteral("MQTT publishing off");
    const QString url = brokerUrl(m_settings);
    if (!m_configError.isEmpty())
        return QStringLiteral("MQTT %1: %2").arg(url, m_configError);
    if (!m_meta)
        return QStringLiteral("MQTT %1: waits for an identified sensor").arg(url);
    switch (m_client.state()) {
    case MqttClient::State::Connected:
        if (!primaryHostOnline())
            return QStringLiteral("MQTT %1: online, primary host %2 not online - %3 samples waiting")
                .arg(url, m_settings.PrimaryHost)
                .arg(samplesWaiting());
        return QStringLiteral("MQTT %1: online").arg(url);
    case MqttClient::State::Connecting:
        return QStringLiteral("MQTT %1: connecting ...").arg(url);
    case MqttClient::State::Waiting:
        // Whole seconds: a retry delay of 2500 ms shows as 2 s.
        return QStringLiteral("MQTT %1: %2 - next attempt in %3 s, %4 samples waiting")
            .arg(url, m_client.lastAnswer())
            .arg(m_client.retryDelayMs() / 1000)
            .arg(samplesWaiting());
    case MqttClient::State::Idle:
        break;
    }
    return QStringLiteral("MQTT %1: idle").arg(url);
}

} // namespace kvox::mqtt
