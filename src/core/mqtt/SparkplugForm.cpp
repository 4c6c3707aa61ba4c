/*
 * Drives a SparkplugSession for the publisher: settings and the device id go to the session, and
 * the form tracks whether NBIRTH and DBIRTH have been sent in the running session. Births wait
 * while the session reports the host offline. Announce, a returned sensor (when births can go) and
 * a host coming online each move the live boundary, so samples taken before it go as historical
 * DDATA. Batches may only go while the device is born and the host online, and sensorLost flushes
 * before DDEATH so earlier readings precede it.
 */
#include "mqtt/SparkplugForm.h"

namespace kvox::mqtt {

SparkplugForm::SparkplugForm(Host& host, MqttClient& client)
    : PayloadForm(host, client)
{
    m_session.setClient(&client);
    // The session is the connection's context, so the forwarding ends with it.
    QObject::connect(&m_session, &SparkplugSession::problem, &m_session,
                     [this](const QString& text) { m_host.problem(text); });
}

void SparkplugForm::configure(const MqttSettings& settings, const QString& stateFile)
{
    m_session.configure(settings, stateFile);
    m_primaryHost = settings.PrimaryHost;
}

QString SparkplugForm::refusal(const MqttSettings& settings) const
{
    if (const QString why = checkSparkplugIds(settings); !why.isEmpty())
        return QStringLiteral("Sparkplug B refused: %1").arg(why);
    return {};
}

void SparkplugForm::prepareConnection(MqttClient::Options& options, const SensorMeta& meta)
{
    m_meta = meta;
    m_device = sparkplug::deviceId(meta);
    m_session.setDevices({m_device});
    m_session.prepareWill(options);
}

OutgoingMessage SparkplugForm::lastWord() const
{
    return {m_session.deathTopic(), m_session.deathPayload(), 1, false};
}

void SparkplugForm::publishDeviceBirth()
{
    const Sample* current = m_lastSample ? &*m_lastSample : nullptr;
    // Without a sample yet, DBIRTH sends the per-sample metrics as null; this dereferences m_meta,
    // which prepareConnection, announce and sensorIdentified set.
    m_deviceAlive = m_session.publishDeviceBirth(m_device, *m_meta, current);
}

void SparkplugForm::publishBirths()
{
    // Cleared first so that a failed NBIRTH leaves the device unborn too.
    m_deviceAlive = false;
    m_nodeAlive = m_session.publishNodeBirth();
    if (m_nodeAlive && !m_sensorLost)
        publishDeviceBirth();
}

void SparkplugForm::announce(const SensorMeta& meta, int64_t)
{
    m_meta = meta;
    m_nodeAlive = false;
    m_deviceAlive = false;
    m_session.begin();
    // With a primary host the births wait for its STATE "online" (handleMessage).
    if (m_session.hostOnline())
        publishBirths();
    historyUpToNow(); // what waited for the broker goes as history
}

void SparkplugForm::sensorIdentified(const SensorMeta& meta, bool changed)
{
    m_meta = meta;
    // An unchanged identification, or one while the device is unborn, sends nothing.
    if (changed && m_deviceAlive)
        publishDeviceBirth();
}

void SparkplugForm::noteSample(const Sample& s)
{
    m_lastSample = s; // the current value of the next DBIRTH
}

bool SparkplugForm::publishBatch(std::span<const Sample> batch, int* mid)
{
    // Samples with a seq below m_liveFromSeq get the historical flag.
    return m_session.publishData(m_device, batch, m_liveFromSeq, mid);
}

void SparkplugForm::sensorLost()
{
    m_sensorLost = true;
    m_host.flushSamples(); // what was measured before goes ahead of DDEATH; the rest waits for DBIRTH
    if (m_deviceAlive && m_host.online())
        m_session.publishDeviceDeath(m_device);
    m_deviceAlive = false;
}

void SparkplugForm::sensorBack()
{
    m_sensorLost = false;
    // Offline or without NBIRTH, DBIRTH instead comes from publishBirths on the next announce or
    // host STATE online.
    if (m_host.online() && m_nodeAlive) {
        publishDeviceBirth();
        historyUpToNow(); // what waited for the sensor's return goes as history
        m_host.flushSamples();
    }
}

void SparkplugForm::handleMessage(const QString& topic, const QByteArray& payload)
{
    switch (m_session.handleMessage(topic, payload)) {
    case SparkplugSession::Incoming::Nothing:
        return;
    case SparkplugSession::Incoming::Rebirth:
        if (m_host.online() && m_nodeAlive) { // else the births are still to come
            publishBirths();
            m_host.flushSamples();
        }
        return;
    case SparkplugSession::Incoming::HostOnline:
        m_host.problem(QStringLiteral("Sparkplug: primary host %1 online, %2 samples follow as history")
                           .arg(m_primaryHost)
                           .arg(m_host.samplesBuffered()));
        if (m_host.online() && !m_nodeAlive)
            publishBirths(); // they waited for the host
        historyUpToNow();
        m_host.flushSamples();
        m_host.statusChanged();
        return;
    case SparkplugSession::Incoming::HostOffline:
        // Only reported here: samplesMayGo turns false through hostOnline, so batches wait.
        m_host.problem(QStringLiteral("Sparkplug: primary host %1 offline, samples wait").arg(m_primaryHost));
        m_host.statusChanged();
        return;
    }
}

} // namespace kvox::mqtt
