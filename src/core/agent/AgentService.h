#pragma once
// The agent as a whole: the sensors' workers built from the configuration, the status of
// the agent, rereading the configuration and the orderly stop.
//
// Status: every 10 s (and at `stop`) the status of the agent and of each sensor is
// published retained on PREFIX/agent/NAME/status (JSON, `statusJson`) through an MQTT
// client of the agent's own (its last will says "offline" when the agent dies); every
// second it is written to STATE/status.json, which `kvoxdx-agent --status` prints for a
// person.
//
// Reload: `reload` reads the file again; a file with faults changes nothing (the faults are
// returned). Otherwise sensors whose section is gone are stopped, new ones started, and
// changed ones restarted; sensors whose section is the same keep running untouched. A change
// of [agent] or [mqtt] restarts every sensor.
//
// Sparkplug B ([mqtt] format = sparkplug): the samples go through the agent's edge node
// (SparkplugNode.h, one connection of its own) with every sensor a device of it; the status
// topic stays JSON on the status client.
//
// Stop: every worker is asked to stop at once, then awaited (each closes and syncs its file,
// hands what waits to the broker for up to 1 s and publishes "offline"); the agent then
// publishes its own "offline" status. Within 5 s in all.
//
// Lives on the main thread, driven by its event loop.

#include "agent/AgentConfig.h"
#include "agent/SensorWorker.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

namespace kvox::mqtt {
class MqttClient;
}

namespace kvox::agent {

class SparkplugNode;

inline constexpr int kStatusPeriodMs = 10000;
inline constexpr int kStatusFilePeriodMs = 1000;

class AgentService : public QObject {
    Q_OBJECT
public:
    explicit AgentService(QObject* parent = nullptr);
    ~AgentService() override;

    /// Takes the configuration and starts every sensor. False with `messages` when the state
    /// folder cannot be made or the status client not set up.
    bool start(const AgentConfig& config, QStringList& messages);
    /// Applies a changed configuration (see above). Returns the names of the sensors
    /// started, stopped and restarted as "+a", "-b", "~c".
    QStringList apply(const AgentConfig& config);
    /// Stops everything (see above); at most about `budgetMs`.
    void stop(int budgetMs = 4500);

    const AgentConfig& config() const { return m_config; }
    std::vector<SensorStatus> sensorStatus() const;
    /// {"agent":"NAME","state":"running","time":"...","sensors":[{...}, ...]}
    QByteArray statusJson(const QString& state = QStringLiteral("running")) const;
    /// The Prometheus text format: per-sensor counters and gauges labelled sensor="NAME"
    /// (counting from the sensor's start: the agent's, or its restart by SIGHUP), one
    /// kvoxdx_agent_sensor_info{sensor,serial,model,firmware} 1 per sensor, the agent's
    /// kvoxdx_agent_broker_up (with [mqtt]) and kvoxdx_agent_build_info{version}, and the
    /// standard process_* series.
    QByteArray metricsText() const;
    /// Publishes and writes the status now.
    void reportStatus();
    /// Writes STATE/status.json.
    void writeStatusFile(const QByteArray& json) const;

private:
    void startWorker(const SensorConfig& sensor);
    /// The Sparkplug B edge node when [mqtt] has format sparkplug; false with `messages`.
    bool startNode(QStringList& messages);
    /// Waits for the worker's end; with the edge node, its events go on meanwhile (the
    /// worker's last samples go out through it).
    void awaitWorker(SensorWorker& worker, int ms);
    QString statusTopic() const;

    AgentConfig m_config;
    DeviceClaims m_claims;
    std::vector<std::unique_ptr<SensorWorker>> m_workers;
    std::unique_ptr<mqtt::MqttClient> m_client;
    std::unique_ptr<SparkplugNode> m_node;
    QTimer m_statusTimer;
    QTimer m_fileTimer;
};

/// The status file's text for a person (the output of --status).
QString statusForPerson(const QByteArray& statusJson);

} // namespace kvox::agent
