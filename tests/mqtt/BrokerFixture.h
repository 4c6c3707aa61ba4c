#pragma once
// A real Mosquitto broker for the publishing tests, started on free loopback ports with a
// configuration file of its own in a temporary folder, and a subscriber (libmosquitto with
// its own network thread) that records every message it receives.
//
// Where the test run provides a broker (KVOX_TEST_BROKER=127.0.0.1:PORT, as the Windows run
// under Wine does, which cannot start Linux's mosquitto itself), every `Broker` is that one:
// its retained messages are cleared at each `start`, as a fresh broker would have none. A
// case that stops, freezes, kills, restarts or configures its broker, or reads its log,
// skips against it (`isExternal`, `kExternalBrokerSkip`).

#include "mqtt/MqttClient.h"
#include "mqtt/MqttPayload.h"

#include "ProcessControl.h" // residentKb

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSignalSpy;
class QTcpServer;
class QTimer;

struct mosquitto;
struct mosquitto_message;

namespace kvox::test {

/// A loopback TCP port that was free a moment ago.
quint16 freePort();

/// The publishing tests' sensor: the simulator's model and serial number 4711, with the
/// calibration offset each test expects in its payloads.
inline mqtt::SensorMeta simulatedSensorMeta(int offsetUm)
{
    mqtt::SensorMeta m;
    m.serial = QStringLiteral("4711");
    m.modelCode = 800845;
    m.modelName = QStringLiteral("K-VOX-DX-50");
    m.firmwareText = QStringLiteral("K-VOX-DX.V412   SIMULATOR");
    m.firmwareVersion = 412;
    m.pixelCount = 6144;
    m.slopeX16384 = 130056;
    m.offsetUm = offsetUm;
    return m;
}

class Broker {
public:
    Broker();
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    /// Extra configuration lines for the plain listener (before any `listener` of `tlsConfig`).
    QString extraConfig;
    /// Appended at the end: further listeners.
    QString tailConfig;
    bool persistence = false;

    /// The test run's broker (KVOX_TEST_BROKER) is used instead of one started here.
    static bool isExternal();
    /// Why a case that needs a broker of its own skips against the test run's.
    static constexpr const char* kExternalBrokerSkip =
        "the broker is the test run's own (KVOX_TEST_BROKER): the case cannot stop, freeze, restart, configure or "
        "read the log of it";

    /// Starts on `port` (0: a free one) and waits until the listeners accept connections.
    /// Against the test run's broker: checks that it accepts connections (on its own port)
    /// and clears its retained messages; false when the case asks for more (a port,
    /// persistence, a configuration of its own).
    bool start(quint16 port = 0);
    /// SIGTERM and wait for the end.
    void stop();
    /// Freezes the broker (SIGSTOP).
    void pause();
    /// Kills the broker (SIGKILL) and waits for the end.
    void kill();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    quint16 port() const { return m_port; }
    /// Ports that `start` waits for besides `port()` (TLS listener, for instance).
    QList<quint16> extraPorts;
    QString dir() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    QString output();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_output;
};

/// A loopback TCP proxy to 127.0.0.1:`target` that lets at most `bytesPerSecond` through
/// in each direction (in slices of 50 ms), driven by the test thread's event loop. Below
/// 80 kB/s its buffers are small, so that a sender feels the throttle at once.
class ThrottledProxy : public QObject {
public:
    ThrottledProxy(quint16 target, int bytesPerSecond);
    ~ThrottledProxy() override;
    /// On `port` (0: a free one).
    bool listen(quint16 port = 0);
    quint16 port() const;

private:
    struct Pair;
    void accept();
    void pass();
    QTcpServer* m_server;
    QTimer* m_timer;
    quint16 m_target;
    int m_bytesPerSlice;
    std::vector<std::unique_ptr<Pair>> m_pairs;
};

/// Runs a program to its end (at most 30 s); true when it exited with status 0.
bool runTool(const QString& program, const QStringList& args, QString* output = nullptr);

struct Message {
    QString topic;
    QByteArray payload;
    bool retained = false;
    int mid = 0; ///< the broker's message id (QoS 1, 2): the same on a redelivery by the broker
};

class Subscriber {
public:
    Subscriber();
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    /// Connects to 127.0.0.1:`port` and subscribes to `filter` with QoS 1. A persistent
    /// session (`cleanSession` false) keeps QoS 1 messages for it across a broker restart.
    bool start(quint16 port, const QString& filter, const QString& clientId = {}, bool cleanSession = true);
    std::vector<Message> messages();
    /// The messages so far, handed over and forgotten here (a long benchmark run tallies
    /// them as they come instead of holding every payload).
    std::vector<Message> takeMessages();
    std::vector<Message> messagesOn(const QString& topic);
    /// Processes the test thread's events until `done` holds for the messages so far.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs = 15000);
    bool waitForCount(const QString& topic, std::size_t n, int timeoutMs = 15000);
    /// Connections accepted by the broker so far (a reconnect after a broker restart counts).
    int connections();

private:
    static void onConnect(mosquitto* m, void* self, int rc);
    static void onSubscribe(mosquitto* m, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto* m, void* self, const mosquitto_message* msg);

    mosquitto* m_mosq = nullptr;
    QByteArray m_filter;
    std::mutex m_mutex;
    std::vector<Message> m_messages;
    bool m_subscribed = false;
    int m_connections = 0;
};

/// A broker and a subscriber of it, as the Sparkplug B tests begin.
struct WatchedBroker {
    Broker broker;
    Subscriber sub;
    /// Starts the broker and subscribes to `filter`.
    bool start(const QString& filter = QStringLiteral("spBv1.0/#"));
};

/// Processes events until one of the signals caught by `spy` (a text as first argument)
/// contains `part`; false after `timeoutMs`.
bool waitForText(const QSignalSpy& spy, const QString& part, int timeoutMs = 15000);

/// A second client of the broker that sends commands and host states (QoS 1).
struct Commander {
    mqtt::MqttClient client;
    /// Connects to 127.0.0.1:`port` as `clientId` and waits for the connection.
    bool start(quint16 port, const QString& clientId = QStringLiteral("sparkplug-test-host"));
    /// Publishes and waits until the broker acknowledged it.
    bool send(const QString& topic, const QByteArray& payload, bool retained = false);
};

} // namespace kvox::test
