#pragma once
// The Sparkplug B form of the publisher (PayloadForm.h): the publisher is the edge node
// GROUP/NODE and its sensor the node's one device, over a SparkplugSession (births, deaths,
// seq, bdSeq, aliases, the primary host's STATE, commands). What it sends when:
//
// - the last will of every connection attempt is NDEATH with the attempt's bdSeq; a clean
//   end sends NDEATH before DISCONNECT;
// - on connection: the subscriptions, then NBIRTH and (unless the sensor is lost) DBIRTH;
//   with a primary host only once its STATE says online;
// - samples go as DDATA only while the device is born and the host online; samples taken
//   before the last DBIRTH (or before the host came online again, or the connection was
//   made) carry the historical flag;
// - a lost sensor: the DDATA of what it measured before, then DDEATH; back: DBIRTH;
// - NCMD "Node Control/Rebirth" = true: NBIRTH and DBIRTH again; other writes are refused
//   and reported;
// - no events, no status or meta topics (those are the JSON forms').
//
// Threading: the publisher's thread.

#include "mqtt/PayloadForm.h"
#include "mqtt/SparkplugSession.h"

#include <optional>

namespace kvox::mqtt {

class SparkplugForm : public PayloadForm {
public:
    SparkplugForm(Host& host, MqttClient& client);

    void configure(const MqttSettings& settings, const QString& stateFile) override;
    QString refusal(const MqttSettings& settings) const override;
    bool endsAtOnceOnChange() const override { return true; }
    void prepareConnection(MqttClient::Options& options, const SensorMeta& meta) override;
    OutgoingMessage lastWord() const override;
    void announce(const SensorMeta& meta, int64_t timeMs) override;
    void sensorIdentified(const SensorMeta& meta, bool changed) override;
    void noteSample(const Sample& s) override;
    bool samplesMayGo() const override { return m_deviceAlive && hostOnline(); }
    bool publishBatch(std::span<const Sample> batch, int* mid) override;
    bool carriesEvents() const override { return false; }
    void sensorLost() override;
    void sensorBack() override;
    void handleMessage(const QString& topic, const QByteArray& payload) override;
    bool hostOnline() const override { return m_session.hostOnline(); }

    /// The bdSeq of the running (or last) session.
    uint64_t bdSeq() const { return m_session.bdSeq(); }

private:
    void publishBirths();
    void publishDeviceBirth();
    /// Samples taken up to now did not go out live.
    void historyUpToNow() { m_liveFromSeq = m_host.nextSeq(); }

    SparkplugSession m_session;
    QString m_primaryHost;
    std::optional<SensorMeta> m_meta;
    QString m_device;           ///< device id of the running session
    bool m_nodeAlive = false;   ///< NBIRTH sent in this session
    bool m_deviceAlive = false; ///< DBIRTH sent in this session and no DDEATH since
    bool m_sensorLost = false;
    uint64_t m_liveFromSeq = 0; ///< samples below this seq could not go out live
    std::optional<Sample> m_lastSample;
};

} // namespace kvox::mqtt
