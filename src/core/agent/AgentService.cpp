/*
 * Runs the agent's parts from one configuration. `start` makes the state folder, then the status
 * MQTT client and, for Sparkplug B, the edge node, and only then one SensorWorker per sensor,
 * because each worker is handed the node pointer and the shared device claims. `apply` compares a
 * new configuration with the running one and stops, restarts or starts workers by sensor name. Two
 * timers drive reporting: one makes `reportStatus` write and publish the status, the other only
 * rewrites the file. `stop` ends the workers first and the node and client last, so the workers'
 * final samples still have a way out.
 */
#include "agent/AgentService.h"

#include "agent/ProcessMetrics.h"
#include "agent/SparkplugNode.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttPayload.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <optional>

namespace kvox::agent {

namespace {

// Payload of the status client's last will, {"agent":NAME,"state":"offline"} in compact JSON,
// which the broker sends on the status topic when the agent's connection ends without a clean
// stop.
QByteArray offlinePayload(const QString& name)
{
    QJsonObject o;
    o.insert(QStringLiteral("agent"), name);
    o.insert(QStringLiteral("state"), QStringLiteral("offline"));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Decides whether a reload must restart every sensor. It compares the name, the state and serial
// folders, the MQTT switch and settings, and the spool size. The HTTP host and port are not
// compared, so changing only them restarts no sensor.
bool sameAgentSettings(const AgentConfig& a, const AgentConfig& b)
{
    return a.name == b.name && a.stateDir == b.stateDir && a.serialDir == b.serialDir &&
           a.mqttEnabled == b.mqttEnabled && a.mqtt == b.mqtt && a.spoolMax == b.spoolMax;
}

} // namespace

// The timers are set up here but started only by `start`, after the workers exist. The file timer
// writes the status with its default state "running".
AgentService::AgentService(QObject* parent)
    : QObject(parent)
{
    m_statusTimer.setInterval(kStatusPeriodMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &AgentService::reportStatus);
    m_fileTimer.setInterval(kStatusFilePeriodMs);
    connect(&m_fileTimer, &QTimer::timeout, this, [this] { writeStatusFile(statusJson()); });
}

void AgentService::writeStatusFile(const QByteArray& json) const
{
    // QSaveFile writes to a temporary file and puts it in place of status.json on commit, so a
    // reader such as `--status` sees either the old file or the new one whole. If the file cannot
    // be opened, this round is skipped silently.
    QSaveFile f(QDir(m_config.stateDir).filePath(QStringLiteral("status.json")));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(json);
        f.commit();
    }
}

AgentService::~AgentService()
{
    // `stop` returns at once when nothing runs, so destroying a service that was never started, or
    // was already stopped, does nothing more.
    stop();
}

QString AgentService::statusTopic() const
{
    // With TopicPrefix "plant" and name "line1" this is "plant/agent/line1/status". The same topic
    // carries the last will, the periodic status and the final offline status.
    return QStringLiteral("%1/agent/%2/status").arg(m_config.mqtt.TopicPrefix, m_config.name);
}

bool AgentService::start(const AgentConfig& config, QStringList& messages)
{
    // The configuration is taken before any check, so statusTopic and writeStatusFile use the new
    // names even when the start fails.
    m_config = config;
    if (!QDir().mkpath(config.stateDir)) {
        messages << QStringLiteral("cannot create the state folder %1").arg(config.stateDir);
        return false;
    }
    if (config.mqttEnabled) {
        m_client = std::make_unique<mqtt::MqttClient>();
        mqtt::MqttClient::Options o;
        o.settings = config.mqtt;
        // The client id is built from the agent name, for example "kvoxdx-agent-line1".
        o.clientId = QStringLiteral("kvoxdx-agent-%1").arg(config.name);
        QString error;
        // If the password cannot be resolved, the start ends before the client is started.
        if (!mqtt::resolvePassword(config.mqtt, o.password, error)) {
            messages << QStringLiteral("mqtt: %1").arg(error);
            return false;
        }
        // The will is given in the options before start, so it applies from the first connection.
        o.willTopic = statusTopic();
        o.willPayload = offlinePayload(config.name);
        if (!m_client->start(o, error)) {
            messages << QStringLiteral("mqtt: %1").arg(error);
            return false;
        }
        // Each connection publishes a fresh retained status at once rather than waiting for the
        // next timer tick.
        connect(m_client.get(), &mqtt::MqttClient::connected, this, &AgentService::reportStatus);
        // The node must exist before any worker, because startWorker hands each worker
        // m_node.get().
        if (!startNode(messages))
            return false;
    }
    // Workers start only after the client and node succeeded. An earlier failure returns false
    // with no worker running.
    for (const SensorConfig& s : config.sensors)
        startWorker(s);
    m_statusTimer.start();
    m_fileTimer.start();
    return true;
}

bool AgentService::startNode(QStringList& messages)
{
    // Only Sparkplug B uses the edge node. For JSON, or without [mqtt], this succeeds with m_node
    // null, and workers then get a null node.
    if (!m_config.mqttEnabled || m_config.mqtt.Format != mqtt::PayloadFormat::SparkplugB)
        return true;
    m_node = std::make_unique<SparkplugNode>();
    connect(m_node.get(), &SparkplugNode::problem, this,
            [](const QString& text) { qWarning("%s", qUtf8Printable(text)); });
    if (!m_node->start(m_config, messages)) {
        // On failure the node is reset, so no half-started node is handed to workers.
        m_node.reset();
        return false;
    }
    return true;
}

void AgentService::awaitWorker(SensorWorker& worker, int ms)
{
    // Without the edge node, a blocking wait is enough.
    if (!m_node) {
        worker.wait(ms);
        return;
    }
    // Waits in 20 ms slices and runs pending events between them, until the worker ends or the
    // deadline passes. With ms = 5000 that is at most about 250 slices.
    QDeadlineTimer deadline(ms);
    while (!worker.wait(20) && !deadline.hasExpired())
        QCoreApplication::processEvents();
}

void AgentService::startWorker(const SensorConfig& sensor)
{
    // Every worker gets the same m_claims object and the current agent configuration. The worker
    // is stored only after its start.
    auto w = std::make_unique<SensorWorker>(sensor, m_config, m_claims, m_node.get());
    w->start();
    m_workers.push_back(std::move(w));
}

QStringList AgentService::apply(const AgentConfig& config)
{
    QStringList changes;
    // True when any agent-wide setting differs. Every running worker then counts as changed.
    const bool all = !sameAgentSettings(config, m_config);
    std::vector<std::unique_ptr<SensorWorker>> keep;
    std::vector<std::unique_ptr<SensorWorker>> ending;
    // Each running worker is matched by name against the new sensors. If the sensor is gone, the
    // change is "-". If it changed, or `all` is set, the change is "~". Both cases move the worker
    // to `ending`. Otherwise the worker is kept.
    for (auto& w : m_workers) {
        const auto it = std::find_if(config.sensors.begin(), config.sensors.end(),
                                     [&](const SensorConfig& s) { return s.name == w->config().name; });
        if (it == config.sensors.end()) {
            changes << QStringLiteral("-") + w->config().name;
            ending.push_back(std::move(w));
        } else if (all || !it->sameSettings(w->config())) {
            changes << QStringLiteral("~") + w->config().name;
            ending.push_back(std::move(w));
        } else {
            keep.push_back(std::move(w));
        }
    }
    // Stop requests go to every ending worker first, so they wind down in parallel. Each is then
    // awaited for up to 5 s.
    for (auto& w : ending)
        w->requestStop();
    for (auto& w : ending)
        awaitWorker(*w, 5000);
    // Destroys the stopped workers before any replacement with the same name is started.
    ending.clear();
    m_workers = std::move(keep);
    // The old configuration is kept so a new sensor ("+") can be told from a restarted one, which
    // was already reported with "~".
    const AgentConfig old = m_config;
    m_config = config;
    // On an agent-wide change, the edge node is rebuilt from the new settings before any worker
    // starts, so the workers get the new node. If it cannot start, the messages are only logged,
    // and the workers start with no node.
    if (all) {
        // Every sensor restarts; so does the edge node, with the new settings.
        if (m_node)
            m_node->stop();
        m_node.reset();
        QStringList messages;
        if (!startNode(messages))
            qWarning("%s", qUtf8Printable(messages.join(QLatin1Char('\n'))));
    }
    // Starts every sensor that has no running worker: new sensors, and those stopped above as
    // changed. Only names absent from the old configuration are reported with "+".
    for (const SensorConfig& s : config.sensors) {
        const bool running =
            std::any_of(m_workers.begin(), m_workers.end(), [&](const auto& w) { return w->config().name == s.name; });
        if (running)
            continue;
        const bool existed = std::any_of(old.sensors.begin(), old.sensors.end(),
                                         [&](const SensorConfig& o) { return o.name == s.name; });
        if (!existed)
            changes << QStringLiteral("+") + s.name;
        startWorker(s);
    }
    // The status is reported at once, so the file and the topic show the new set of sensors.
    reportStatus();
    return changes;
}

void AgentService::stop(int budgetMs)
{
    // Nothing to stop: a repeated call, or a service that was never started, returns here.
    if (m_workers.empty() && !m_client && !m_node)
        return;
    // The timers stop first, so no "running" status is written while the workers shut down.
    m_statusTimer.stop();
    m_fileTimer.stop();
    QElapsedTimer clock;
    clock.start();
    for (auto& w : m_workers)
        w->requestStop();
    for (auto& w : m_workers)
        awaitWorker(*w, static_cast<int>(std::max<qint64>(100, budgetMs - (m_node ? 1000 : 500) - clock.elapsed())));
    // The offline status is built before the workers are destroyed, so it still carries their
    // counts.
    const QByteArray last = statusJson(QStringLiteral("offline"));
    writeStatusFile(last);
    m_workers.clear();
    // The node is stopped only after the workers are gone, since they published through it.
    if (m_node) {
        m_node->stop();
        m_node.reset();
    }
    if (m_client) {
        // The client's stop gets the status topic, the offline status and 500 ms, the part of the
        // budget kept back above.
        m_client->stop(statusTopic(), last, 500);
        m_client.reset();
    }
}

std::vector<SensorStatus> AgentService::sensorStatus() const
{
    // One entry per running worker, in m_workers order. After a reload the kept workers come
    // first, then the ones started again.
    std::vector<SensorStatus> out;
    for (const auto& w : m_workers)
        out.push_back(w->status());
    return out;
}

QByteArray AgentService::statusJson(const QString& state) const
{
    QJsonArray sensors;
    for (const SensorStatus& s : sensorStatus()) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), s.name);
        o.insert(QStringLiteral("state"), s.state);
        o.insert(QStringLiteral("endpoint"), s.endpoint);
        o.insert(QStringLiteral("serial"), s.serial);
        o.insert(QStringLiteral("samples"), static_cast<qint64>(s.samples));
        // Rounded to one decimal: 12.345 becomes 123.45 ×, rounded to 123, then 12.3.
        o.insert(QStringLiteral("samples_per_second"), std::round(s.samplesPerSecond * 10.0) / 10.0);
        o.insert(QStringLiteral("errors"), static_cast<qint64>(s.errors));
        o.insert(QStringLiteral("reconnects"), static_cast<qint64>(s.reconnects));
        o.insert(QStringLiteral("gaps"), static_cast<qint64>(s.gaps));
        // null before the first sample, when lastSampleMs is 0 or less.
        o.insert(QStringLiteral("last_sample"),
                 s.lastSampleMs > 0 ? QJsonValue(QString::fromStdString(mqtt::isoTimeUtc(s.lastSampleMs)))
                                    : QJsonValue());
        o.insert(QStringLiteral("file"), s.file);
        o.insert(QStringLiteral("rows_written"), static_cast<qint64>(s.rowsWritten));
        o.insert(QStringLiteral("rows_lost"), static_cast<qint64>(s.rowsLost));
        o.insert(QStringLiteral("published"), static_cast<qint64>(s.published));
        // The JSON key is spool_depth, though the value is publishWaiting. statusForPerson prints
        // it as "waiting".
        o.insert(QStringLiteral("spool_depth"), static_cast<qint64>(s.publishWaiting));
        o.insert(QStringLiteral("publish_dropped"), static_cast<qint64>(s.publishDropped));
        o.insert(QStringLiteral("spool_write_errors"), static_cast<qint64>(s.spoolWriteErrors));
        o.insert(QStringLiteral("quality_alarms"), static_cast<qint64>(s.qualityAlarms));
        o.insert(QStringLiteral("last_error"), s.lastError);
        sensors.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("agent"), m_config.name);
    root.insert(QStringLiteral("state"), state);
    // The time is taken when the JSON is built, in UTC.
    root.insert(QStringLiteral("time"), QString::fromStdString(mqtt::isoTimeUtc(QDateTime::currentMSecsSinceEpoch())));
    root.insert(QStringLiteral("sensors"), sensors);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

namespace {

/// A label value in the exposition format: backslash, quote and line feed escaped.
QByteArray labelValue(const QString& v)
{
    // Works on UTF-8 bytes. The value a"b becomes a\"b, a backslash is doubled, and a line feed
    // becomes the two characters \n.
    QByteArray out;
    for (const char c : v.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

QByteArray AgentService::metricsText() const
{
    // `value` returns nullopt to leave out one sensor's series for that metric.
    struct Metric {
        const char* name;
        const char* type;
        const char* help;
        std::optional<double> (*value)(const SensorStatus&);
    };
    // Counters count from the start of the sensor's worker: the agent's start, or the sensor's
    // restart by SIGHUP (Prometheus takes such a reset in its stride).
    static const Metric metrics[] = {
        {"kvoxdx_agent_samples_total", "counter", "Samples taken since the sensor was started (agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.samples); }},
        {"kvoxdx_agent_errors_total", "counter",
         "Failed connects, identifications and exchanges since the sensor was started (agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.errors); }},
        {"kvoxdx_agent_reconnects_total", "counter",
         "Connections made again after a loss since the sensor was started (agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.reconnects); }},
        {"kvoxdx_agent_gaps_total", "counter",
         "Gap events (missed intervals, reconnects, restarts) since the sensor was started (agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.gaps); }},
        {"kvoxdx_agent_rows_written_total", "counter",
         "Rows written to recording files since the sensor was started (agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.rowsWritten); }},
        {"kvoxdx_agent_rows_lost_total", "counter",
         "Rows that could not be written since the sensor was started (agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.rowsLost); }},
        {"kvoxdx_agent_published_total", "counter",
         "Samples delivered since the sensor was started (agent start or SIGHUP): acknowledged by the broker "
         "(JSON, QoS 1 and 2) or written to the broker connection (QoS 0, Sparkplug B).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.published); }},
        {"kvoxdx_agent_publish_dropped_total", "counter",
         "Samples that will never be published since the sensor was started (agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.publishDropped); }},
        {"kvoxdx_agent_quality_alarms_total", "counter",
         "Quality alarms (a sample outside the limits LSL,USL after one inside) since the sensor was started "
         "(agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.qualityAlarms); }},
        {"kvoxdx_agent_spool_write_errors_total", "counter",
         "Samples the spool could not write (a full disk: the reason in the status's last_error) since the "
         "sensor was started (agent start or SIGHUP).",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.spoolWriteErrors); }},
        {"kvoxdx_agent_publish_waiting", "gauge", "Samples waiting for the broker.",
         [](const SensorStatus& s) -> std::optional<double> { return static_cast<double>(s.publishWaiting); }},
        {"kvoxdx_agent_last_sample_timestamp_seconds", "gauge",
         "Host UTC time of the last sample, seconds since 1970 (no series before the first sample).",
         [](const SensorStatus& s) -> std::optional<double> {
             if (s.lastSampleMs <= 0)
                 return std::nullopt;
             // Milliseconds become seconds: 1500 ms gives 1.5.
             return static_cast<double>(s.lastSampleMs) / 1000.0;
         }},
        {"kvoxdx_agent_up", "gauge", "1 while the sensor is measured.",
         [](const SensorStatus& s) -> std::optional<double> {
             // Any state other than exactly "running" gives 0.
             return s.state == QStringLiteral("running") ? 1.0 : 0.0;
         }},
    };
    // The status is taken once, so every metric lists the same sensors with the same values.
    const std::vector<SensorStatus> status = sensorStatus();
    QByteArray out;
    auto head = [&out](const char* name, const char* type, const char* help) {
        out += QByteArray("# HELP ") + name + ' ' + help + '\n';
        out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    };
    // Each metric gets its HELP and TYPE lines once, then one line per sensor, such as
    // kvoxdx_agent_samples_total{sensor="a"} 1234. With 15 significant digits, counts below 10^15
    // print exactly.
    for (const Metric& m : metrics) {
        head(m.name, m.type, m.help);
        for (const SensorStatus& s : status)
            if (const auto v = m.value(s))
                out += QByteArray(m.name) + "{sensor=\"" + labelValue(s.name) + "\"} " +
                       QByteArray::number(*v, 'g', 15) + '\n';
    }
    // What the sensor is goes into one series per sensor, so that a new serial number, model
    // or firmware does not split every other series.
    head("kvoxdx_agent_sensor_info", "gauge",
         "The sensor identified under each name: serial number, model and firmware (empty before the first "
         "identification).");
    // Always value 1. The identity sits in the labels, which are empty before the first
    // identification.
    for (const SensorStatus& s : status)
        out += "kvoxdx_agent_sensor_info{sensor=\"" + labelValue(s.name) + "\",serial=\"" + labelValue(s.serial) +
               "\",model=\"" + labelValue(s.model) + "\",firmware=\"" + labelValue(s.firmware) + "\"} 1\n";
    // Only when the status client exists, that is with an [mqtt] section.
    if (m_client) {
        head("kvoxdx_agent_broker_up", "gauge", "1 while the agent's own connection to the broker (its status topic) is up.");
        out += QByteArray("kvoxdx_agent_broker_up ") + (m_client->isConnected() ? "1" : "0") + '\n';
    }
    head("kvoxdx_agent_build_info", "gauge", "The agent's version.");
    // KVOX_VERSION is joined to the neighbouring literals at compile time, so it must expand to a
    // string literal.
    out += "kvoxdx_agent_build_info{version=\"" KVOX_VERSION "\"} 1\n";
    // The process series come last, after every agent metric.
    out += processMetricsText();
    return out;
}

void AgentService::reportStatus()
{
    // The file is written on every call. The topic is published only while connected, QoS 1 and
    // retained, so a disconnected client skips this round.
    const QByteArray json = statusJson();
    writeStatusFile(json);
    if (m_client && m_client->isConnected())
        m_client->publish(statusTopic(), json, 1, true);
}

QString statusForPerson(const QByteArray& statusJson)
{
    // Missing fields come out empty and missing counts as 0, so a partial or unreadable file still
    // prints a header line.
    const QJsonObject root = QJsonDocument::fromJson(statusJson).object();
    QString out =
        QStringLiteral("agent %1: %2 at %3\n")
            .arg(root.value(QStringLiteral("agent")).toString(), root.value(QStringLiteral("state")).toString(),
                 root.value(QStringLiteral("time")).toString());
    for (const QJsonValue& v : root.value(QStringLiteral("sensors")).toArray()) {
        const QJsonObject s = v.toObject();
        // Reads a count field as an integer string. A missing key gives "0".
        auto n = [&](const char* key) { return QString::number(s.value(QLatin1String(key)).toInteger()); };
        out += QStringLiteral("  %1 (%2, serial %3): %4, %5 samples/s, %6 samples, %7 errors, %8 gaps\n")
                   .arg(s.value(QStringLiteral("name")).toString(), s.value(QStringLiteral("endpoint")).toString(),
                        s.value(QStringLiteral("serial")).toString(), s.value(QStringLiteral("state")).toString(),
                        QString::number(s.value(QStringLiteral("samples_per_second")).toDouble(), 'f', 1), n("samples"),
                        n("errors"), n("gaps"));
        // last_sample is null before the first sample and prints as "none".
        out += QStringLiteral("    last sample %1, file %2, published %3, waiting %4\n")
                   .arg(s.value(QStringLiteral("last_sample")).toString(QStringLiteral("none")),
                        s.value(QStringLiteral("file")).toString(QStringLiteral("none")), n("published"),
                        n("spool_depth"));
        // The error line is printed only when last_error is not empty.
        if (const QString e = s.value(QStringLiteral("last_error")).toString(); !e.isEmpty())
            out += QStringLiteral("    last error: %1\n").arg(e);
    }
    return out;
}

} // namespace kvox::agent
