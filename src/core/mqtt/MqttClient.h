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
// client stays idle after the first outcome.
//
// Signals are delivered through the event loop, never from inside a libmosquitto call, so
// their receivers may publish or stop the client.

#include "mqtt/MqttSettings.h"
#include "mqtt/SampleBuffer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

struct mosquitto;
class QSocketNotifier;
class QHostInfo;
class QDeadlineTimer;

namespace kvox::mqtt {

class MqttClient : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Connected, Waiting };

    struct Options {
        MqttSettings settings;
        QString clientId;
        QString password; ///< kept only inside libmosquitto's connection data
        QString willTopic;
        QByteArray willPayload; ///< sent retained with QoS 1 by the broker when the link dies
        bool retry = true;
    };

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;

    /// Sets the client up and starts connecting. False with `error` when the options are
    /// unusable (TLS files missing, client id refused, ...); the client then stays idle.
    bool start(const Options& options, QString& error);
    /// Ends the connection. When connected, `lastPayload` is first published retained with
    /// QoS 1 to `lastTopic` (if given), then DISCONNECT is sent (no last will); both are
    /// given up to `flushMs` to be written. Then idle.
    void stop(const QString& lastTopic = {}, const QByteArray& lastPayload = {}, int flushMs = 1000);

    /// Queues a message. False when not connected or the library refused it.
    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain);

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

private:
    static void onConnectCallback(mosquitto* m, void* self, int rc);
    static void onDisconnectCallback(mosquitto* m, void* self, int rc);
    static void onPublishCallback(mosquitto* m, void* self, int mid);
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
    QString m_lastAnswer;
};

} // namespace kvox::mqtt
