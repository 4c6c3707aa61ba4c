#pragma once
// An MQTT client (libmosquitto) driven by Qt's event loop on the thread that owns it:
// a socket notifier reads, a second one writes while the library has something to send,
// and a one-second timer runs the library's housekeeping (keep-alive, retries of QoS 1
// and 2 messages). No thread of its own; no call here ever blocks on the network except
// `stop`, which gives the last messages up to `flushMs` to leave.
//
// Connecting: a plain connection looks the host up asynchronously (QHostInfo) and hands
// libmosquitto the address; with TLS the host name itself is handed over, so that the
// server certificate is checked against it. A connection that has no answer after 10 s is
// given up. With `retry`, every failed or lost connection is tried again after 1 s, 2 s,
// 4 s ... up to 60 s (reset after a good connection); without it (the dialog's test) the
// client stays idle after the first outcome. Every attempt after a used one starts with a
// fresh libmosquitto handle: messages the library still held for a lost connection are
// gone, so that the caller alone decides what is sent again, and in which order.
//
// Delivery: `publish` gives the message id; `delivered(mid)` follows when the broker
// acknowledged a QoS 1 or 2 message (PUBACK, PUBCOMP) or when a QoS 0 message was written
// to the socket. At most `kMaxInflight` QoS 1/2 messages are in flight in the library at
// once (its send maximum); the caller bounds how much it hands over beyond that.
//
// TLS: a failed handshake carries OpenSSL's reason, taken from the library's log
// ("certificate verify failed", "wrong version number", ...).
//
// Subscriptions: `subscribe` asks the broker for a filter on the running connection (a new
// connection starts without any: the caller subscribes again on `connected`); every message
// that arrives is handed over by `messageReceived`.
//
// Signals are delivered through the event loop (or by `drain`), never from inside a
// libmosquitto call, so their receivers may publish or stop the client.

#include "mqtt/MqttSettings.h"
#include "mqtt/SampleBuffer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct ssl_st;
struct ssl_ctx_st;
class QSocketNotifier;
class QHostInfo;
class QDeadlineTimer;

namespace kvox::mqtt {

inline constexpr int kMaxInflight = 20;

class MqttClient : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Connected, Waiting };

    struct Options {
        MqttSettings settings;
        QString clientId;
        QString password; ///< kept only inside libmosquitto's connection data
        QString willTopic;
        QByteArray willPayload; ///< sent with QoS 1 by the broker when the link dies
        bool willRetained = true;
        /// When set, gives the last will's payload anew for every attempt (in place of
        /// `willPayload`), so that each connection can carry its own.
        std::function<QByteArray()> willForAttempt;
        bool retry = true;
    };

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;

    /// Sets the client up and starts connecting. False with `error` when the options are
    /// unusable (TLS files missing, client id refused, ...); the client then stays idle.
    bool start(const Options& options, QString& error);
    /// Ends the connection. When connected, `lastPayload` is first published with QoS 1 to
    /// `lastTopic` (if given; retained unless `lastRetained` is false), then DISCONNECT is
    /// sent (no last will); both are given up to `flushMs` to be written. Then idle.
    void stop(const QString& lastTopic = {}, const QByteArray& lastPayload = {}, int flushMs = 1000,
              bool lastRetained = true);

    /// Queues a message. False when not connected or the library refused it; else `mid`
    /// (when given) holds its message id for `delivered`.
    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain, int* mid = nullptr);
    /// Subscribes the running connection to `filter`. False when not connected or refused.
    bool subscribe(const QString& filter, int qos);
    /// While waiting for the next attempt: makes it now.
    void reconnectNow();
    /// Reads and writes the socket outside the event loop until `done` holds, the
    /// connection ends or `deadline` passes (`delivered` is emitted meanwhile). True when
    /// `done` held.
    bool drain(const QDeadlineTimer& deadline, const std::function<bool()>& done);

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    /// Delay before the next attempt, while waiting (ms).
    int retryDelayMs() const { return m_retryDelayMs; }
    /// The broker's answer or the failure of the last attempt (for the user).
    QString lastAnswer() const { return m_lastAnswer; }
    /// Connections made since `start` (the first one counts).
    int connectionCount() const { return m_connections; }

signals:
    /// The broker accepted the connection; `answer` is its CONNACK text.
    void connected(const QString& answer);
    /// An attempt failed: refused by the broker (its answer) or no connection at all.
    void connectionFailed(const QString& reason);
    /// An accepted connection was lost.
    void connectionLost(const QString& reason);
    void stateChanged(State state);
    /// The message `mid` of the running connection is delivered (see above).
    void delivered(int mid);
    /// A message arrived on a subscribed topic.
    void messageReceived(const QString& topic, const QByteArray& payload, bool retained);

private:
    static void onConnectCallback(mosquitto* m, void* self, int rc);
    static void onDisconnectCallback(mosquitto* m, void* self, int rc);
    static void onPublishCallback(mosquitto* m, void* self, int mid);
    static void onLogCallback(mosquitto* m, void* self, int level, const char* text);
    static void onMessageCallback(mosquitto* m, void* self, const mosquitto_message* message);
    /// A new libmosquitto handle set up from `m_options`. False with `error` when refused.
    bool createHandle(QString& error);
    /// Emits `delivered` for the acknowledgements and `messageReceived` for the messages
    /// collected during the last library call.
    void emitDelivered();
    /// `reason`, followed by the TLS check that failed when the library logged one.
    QString withTlsReason(const QString& reason) const;
    /// Called by OpenSSL during the handshake: an alert we send after the server's
    /// certificate failed its check records which check failed.
    static void onTlsInfo(const ssl_st* ssl, int where, int ret);
    /// Destroys the libmosquitto handle and our TLS context.
    void freeLibraryHandle();
    /// One bounded pass of reading and writing outside the event loop (used by `stop`).
    /// False when the socket is gone, failed or the deadline has passed.
    bool pump(const QDeadlineTimer& deadline);

    void attempt();
    void connectTo(const QString& host);
    void lookedUp(const QHostInfo& info);
    void attemptFailed(const QString& reason);
    void scheduleRetry();
    void setState(State s);
    void onReadable();
    void onWritable();
    void onHousekeeping();
    /// After a read or write pass of the library: ends a failed attempt, else follows the socket.
    void loopResult(int rc, int savedErrno);
    void connectTimedOut();
    /// Follows the library's socket: notifiers for a new one, the write notifier on while
    /// the library wants to write.
    void syncNotifiers();
    void dropNotifiers();
    void destroyHandle();
    QString reasonText(int rc, int savedErrno) const;

    mosquitto* m_mosq = nullptr;
    Options m_options;
    State m_state = State::Idle;
    int m_socket = -1;
    QPointer<QSocketNotifier> m_read;
    QPointer<QSocketNotifier> m_write;
    QTimer m_housekeeping;
    QTimer m_retryTimer;
    QTimer m_connectTimer;
    Backoff m_backoff;
    int m_retryDelayMs = 0;
    int m_lookupId = -1;
    int m_awaitedMid = -1; ///< message id whose acknowledgement `stop` waits for
    int m_connections = 0;
    bool m_stopping = false;
    bool m_failureReported = false;
    bool m_handleUsed = false;
    QString m_lastAnswer;
    QString m_tlsError;             ///< the library's last TLS error of the running attempt
    QString m_tlsCheck;             ///< the certificate check that failed in the running attempt
    ssl_ctx_st* m_sslCtx = nullptr; ///< our TLS context, handed to libmosquitto
    std::vector<int> m_acked;
    struct Received {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };
    std::vector<Received> m_received;
};

} // namespace kvox::mqtt
