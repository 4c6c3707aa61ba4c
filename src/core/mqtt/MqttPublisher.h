#pragma once
// The publisher: measurements, sensor meta data, events and the publisher's status go to
// an MQTT broker under PREFIX/SERIAL/... (payloads in MqttPayload.h). Used by the program
// (while RUN or the recorder takes samples) and by `kvoxdx-cli stream`.
//
// Life: `configure` takes the settings and resolves the password; nothing connects until a
// sensor is known (`setSensor`), since the serial number is part of every topic and of the
// last will ("offline" on PREFIX/SERIAL/status, retained). On every connection the
// publisher sends "online" (retained), the meta data (retained), the event
// "publisher-connected" with the numbers of samples and of events dropped since the
// previous one, the events that waited, then the waiting samples in order. A new serial
// number ends the connection with "offline" on the old topic and connects again with the
// new one. The default client id is "kvoxdx-SERIAL-HOST-RANDOM", so that two publishers
// of one sensor never take each other's connection over.
//
// Samples: `takeSample` only stamps the time and queues (no network I/O, no waiting); with
// a rate limit (`RateLimit`) it skips samples that come sooner than the rate allows. A
// batch leaves at most 200 ms after its first sample or when it has 500 samples. A batch
// counts as delivered only when the broker acknowledged it (QoS 1 and 2; with QoS 0 when
// it was written to the socket, which may lose samples unnoticed). At most
// `kMaxInflightBatches` batches are handed to the library at once; the rest wait in a
// bounded buffer (`BufferSize`, oldest dropped and counted). Batches that were handed out
// but not acknowledged when the connection was lost go back to the front of that buffer
// and are sent again, in order, after the reconnect (a subscriber may see such a batch
// twice). Events wait likewise (at most 1000, oldest dropped and counted). Reconnection:
// MqttClient.
//
// Counts: taken = delivered + dropped + waiting (buffer and in flight); after `shutdown`
// nothing waits: what was not delivered by then counts as dropped.
//
// The payloads: one PayloadForm (PayloadForm.h) of the settings' format, JSON, InfluxDB line
// protocol or Sparkplug B; the delivery above never asks which. The words above on "online",
// meta data and events are the JSON forms'. Sparkplug B (SparkplugForm.h, the session in
// SparkplugSession.h): the publisher is the edge node GROUP/NODE and the sensor its device.
// Each connection is a session with a bdSeq of its own (0..255, one more for every attempt,
// kept in the settings folder by `keepBdSeqIn`): the last will is NDEATH with that bdSeq
// (QoS 1, not retained); on connection the node subscribes to its NCMD and DCMD topics (and
// to the primary host's STATE when one is set), then sends NBIRTH (seq 0) and the sensor's
// DBIRTH, with a primary host only once its STATE says online. Samples go as DDATA batches
// with aliases and their own time stamps; seq counts on over NBIRTH, DBIRTH, DDATA and DDEATH
// (0..255, wrapping). NBIRTH, DBIRTH, DDATA and DDEATH go with QoS 0 and are never retained,
// as Sparkplug B asks. A failed exchange with the sensor sends DDEATH and holds the samples;
// the next good one sends DBIRTH again. NCMD "Node Control/Rebirth" = true sends NBIRTH and
// DBIRTH again; every other write (NCMD, DCMD) is refused and reported (`problem`). With a
// primary host, DDATA wait in the buffer while its STATE is not online (or unknown); when it
// is online again they go in order. Samples that could not go out live (host offline, broker
// away, sensor lost) carry the historical flag. A clean end sends NDEATH before DISCONNECT.
// The JSON events and the status and meta topics belong to the JSON forms only.
//
// GUI thread (the thread that owns it) only; it never starts an exchange with the sensor.

#include "mqtt/MqttClient.h"
#include "mqtt/MqttPayload.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/PayloadForm.h"
#include "mqtt/SampleBuffer.h"
#include "mqtt/SparkplugForm.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <optional>

class QDeadlineTimer;

namespace kvox::link {
class Link;
struct SensorData;
}
namespace kvox::measure {
struct ParameterRecord;
}

namespace kvox::mqtt {

inline constexpr int kBatchIntervalMs = 200;
inline constexpr std::size_t kBatchMaxSamples = 500;
inline constexpr std::size_t kMaxWaitingEvents = 1000;
inline constexpr std::size_t kMaxInflightBatches = 8;

/// The micrometre value the program shows for a frame: M-VAL[um] with "Measure-Mode" 1,
/// else the second micrometre value.
int32_t shownMicrometres(const measure::MeasurementValues& values, const measure::ParameterRecord& record);
/// The meta data of the identified sensor from what was read from it.
SensorMeta sensorMeta(const link::SensorData& data);
/// The event a finished transaction means, if any: parameters sent (orders 1, 3),
/// calibration written (order 0x0C with param 2, order 0x17). Failures give none here.
std::optional<Event> eventForTransaction(uint8_t order, uint16_t param, int result, int64_t timeMs);

inline const char* const kEventRecordingStarted = "recording-started";
inline const char* const kEventRecordingEnded = "recording-ended";
/// Detail of "recording-started": "mode 0, file /data/RECORD.DAT" (the RS-232 mode ring's
/// value, the recorder file).
QString recordingStartedDetail(const QString& path, int mode);
/// Detail of "recording-ended": "end 2 (Data-Recorder completed successfully!), 5 rows
/// written, 0 rows lost" (the TransferState it ended with and its status text).
QString recordingEndedDetail(int endState, const QString& endText, uint64_t rowsWritten, uint64_t rowsLost);

/// Samples per second between two readings of a count (the samples delivered, say) on a
/// monotonic clock in milliseconds. The first reading gives 0; a reading less than 100 ms
/// after the previous one keeps the rate and waits for a longer stretch.
class RateMeter {
public:
    double update(uint64_t count, int64_t ms);
    double rate() const { return m_rate; }

private:
    bool m_started = false;
    uint64_t m_count = 0;
    int64_t m_ms = 0;
    double m_rate = 0.0;
};

/// The publishing figures for a person, numbers with a decimal point whatever the locale:
/// "Samples delivered 12345, dropped 0, waiting 12; 2700 samples/s delivered" (the rate with
/// one decimal below 10 per second).
QString publishingFiguresText(uint64_t delivered, uint64_t dropped, uint64_t waiting, double deliveredPerSecond);

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    /// What the lamp on the main panel shows.
    enum class Lamp { Off, Waiting, Online, Offline };

    explicit MqttPublisher(QObject* parent = nullptr);
    ~MqttPublisher() override;

    /// Takes new settings (connecting again when they differ and a sensor is known).
    /// False with `error` when publishing is enabled but the password cannot be had; then
    /// nothing is published and `statusText` says why.
    bool configure(const MqttSettings& settings, QString& error);
    const MqttSettings& settings() const { return m_settings; }

    /// Sparkplug B: keep the next bdSeq in the folder `dir` (the settings folder), so that it
    /// goes on across runs; without it every run starts at 0. Takes effect with `configure`.
    void keepBdSeqIn(const QString& dir) { m_bdSeqDir = dir; }

    /// The identified sensor. Publishes the meta data (connecting first if need be).
    void setSensor(const SensorMeta& meta);
    /// Follows a link: events from its exchanges (app::followSession adds the meta on
    /// every identification of a session).
    void follow(link::Link& link);

    /// Queues one measurement, stamped with the current time, unless the rate limit skips it.
    void takeSample(const measure::MeasurementValues& values, int32_t valueUm);
    void takeSampleAt(const measure::MeasurementValues& values, int32_t valueUm, int64_t timeMs);
    /// As takeSampleAt, with the sequence number the caller gave the sample (a service that
    /// numbers every sample of a sensor itself); later samples count on from it.
    void takeNumberedSample(const measure::MeasurementValues& values, int32_t valueUm, int64_t timeMs, uint64_t seq);
    /// Queues an event (QoS 1).
    void publishEvent(const QString& name, const QString& detail = {});
    /// Queues an event as given: its own time (0: now) and fields (QoS 1).
    void publishEvent(Event e);
    /// The exchanges with the sensor failed (`follow` calls these): an event, or DDEATH.
    void sensorLost();
    /// ... and succeed again: an event, or DBIRTH.
    void sensorBack();

    /// Publishes what waits (as far as the broker is connected) and waits for its
    /// acknowledgement, then "offline" and ends the connection; at most `flushMs` (plus a
    /// short time for "offline"). What is not delivered by then counts as dropped.
    void shutdown(int flushMs = 1000);

    Lamp lamp() const;
    /// One line for the user: broker, state, answer or reason.
    QString statusText() const;
    bool enabled() const { return m_settings.Enabled; }

    uint64_t samplesTaken() const { return m_taken; }
    /// Samples the broker acknowledged (QoS 0: written to the socket).
    uint64_t samplesDelivered() const { return m_delivered; }
    /// Samples dropped from the full buffer, and after `shutdown` those never delivered.
    uint64_t samplesDropped() const { return m_buffer.droppedTotal() + m_abandoned; }
    /// Samples waiting in the buffer or handed to the library and not yet acknowledged.
    uint64_t samplesWaiting() const { return m_buffer.size() + m_inflight.samples(); }
    /// Sparkplug B: the bdSeq of the running (or last) session.
    uint64_t sparkplugBdSeq() const { return m_sparkplug.bdSeq(); }
    /// Sparkplug B: whether the primary host is known to be online (true without one, and
    /// in the other forms).
    bool primaryHostOnline() const { return m_form->hostOnline(); }
    /// Events dropped from the full event queue since the last connection's report.
    uint64_t eventsDropped() const { return m_droppedEvents; }
    const SampleBuffer& buffer() const { return m_buffer; }
    MqttClient& client() { return m_client; }

signals:
    /// The lamp or the status text changed.
    void statusChanged();
    /// The broker refused the connection or could not be reached (for logs).
    void problem(const QString& text);

private:
    void restartClient();
    void onConnected();
    void flushSamples();
    void flushEvents();
    void onDelivered(int mid);
    /// While connected: hands out what waits and reads acknowledgements until all is
    /// delivered or `deadline` passes (blocks, no event loop).
    void deliverWaiting(const QDeadlineTimer& deadline);
    /// Batches handed out but not acknowledged go back to the front of the buffer.
    void requeueInflight();
    void queueEvent(Event e);
    QString clientId() const;
    PayloadForm* formFor(PayloadFormat format);
    /// Connected, and the connection announced ("online" and meta data, or NBIRTH): from
    /// then on samples and events go out. The client reports the connection (its state)
    /// before its `connected` signal arrives; samples sent in between would precede the
    /// announcement and be sent again by it.
    bool online() const { return m_sessionReady && m_client.isConnected(); }
    /// What a clean end of the running connection sends last (the form's; none without one).
    OutgoingMessage lastWord() const;

    /// What the forms may ask of the publisher.
    struct FormHost : PayloadForm::Host {
        explicit FormHost(MqttPublisher& p)
            : publisher(p)
        {
        }
        bool online() const override { return publisher.online(); }
        void flushSamples() override { publisher.flushSamples(); }
        void queueEvent(Event e) override { publisher.queueEvent(std::move(e)); }
        std::size_t samplesBuffered() const override { return publisher.m_buffer.size(); }
        uint64_t nextSeq() const override { return publisher.m_seq; }
        void problem(const QString& text) override { emit publisher.problem(text); }
        void statusChanged() override { emit publisher.statusChanged(); }
        MqttPublisher& publisher;
    };

    MqttSettings m_settings;
    QString m_password;
    QString m_bdSeqDir;
    QString m_configError;
    std::optional<SensorMeta> m_meta;
    QString m_clientSerial; ///< serial of the running connection's topics
    MqttClient m_client;
    SampleBuffer m_buffer;
    InflightBatches m_inflight;
    std::deque<Event> m_events;
    QTimer m_batchTimer;
    RatePacer m_pacer;
    QElapsedTimer m_clock;
    QString m_idSuffix; ///< "-HOST-RANDOM" of the default client id
    uint64_t m_seq = 0;
    uint64_t m_taken = 0;
    uint64_t m_delivered = 0;
    uint64_t m_abandoned = 0;
    uint64_t m_droppedEvents = 0;
    bool m_sensorLinkLost = false;
    bool m_sessionReady = false; ///< `onConnected` ran for the running connection
    FormHost m_formHost{*this};
    // One of each form, so that a form keeps what it holds (the bdSeq) across settings.
    JsonForm m_json{m_formHost, m_client};
    InfluxForm m_influx{m_formHost, m_client};
    SparkplugForm m_sparkplug{m_formHost, m_client};
    PayloadForm* m_form = &m_json; ///< the settings' format
};

} // namespace kvox::mqtt
