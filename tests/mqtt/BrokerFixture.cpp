/*
 * Gives the MQTT tests a real broker, either a mosquitto process started here or the one named by
 * KVOX_TEST_BROKER. The started broker gets a configuration file written into its own temporary
 * folder, and `start` polls every listener until it accepts. The adopted broker has its retained
 * messages cleared instead. Alongside it are a TCP proxy that meters bytes on a 50 ms timer of the
 * test thread's event loop, a libmosquitto subscriber, and a QoS 1 commander built on the
 * product's own client. The subscriber's callbacks run on libmosquitto's network thread and touch
 * shared state only under `m_mutex`. Its waiting helpers spin the test thread's event loop through
 * `QTest::qWaitFor`, each check reading a fresh copy of the messages.
 */
#include "BrokerFixture.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "ProcessControl.h"

#include <mosquitto.h>

#include <algorithm>
#include <utility>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace kvox::test {

// Binding port 0 lets the system pick a free port. The server closes on return, so another process
// can take the port before the caller binds it. Returns 0 when nothing could be bound.
quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

namespace {

// Searches PATH first and then /usr/sbin, for systems where the broker lies outside the user's
// PATH. Returns an empty string when neither has it.
QString mosquittoPath()
{
    QString p = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (p.isEmpty())
        p = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
    return p;
}

// One connection attempt, limited to 200 ms. `abort` drops it at once without a graceful close.
// Used both to wait for a listener and to check that the external broker answers.
bool accepts(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = s.waitForConnected(200);
    s.abort();
    return ok;
}

/// The test run's broker as KVOX_TEST_BROKER gives it ("127.0.0.1:PORT"); 0 when there is
/// none or the text is not that.
quint16 externalPort()
{
    const QString address = qEnvironmentVariable("KVOX_TEST_BROKER");
    if (!address.startsWith(QStringLiteral("127.0.0.1:")))
        return 0;
    bool ok = false;
    const uint port = address.mid(10).toUInt(&ok);
    return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
}

/// Clears what earlier cases left retained on the broker at `port`: every retained message
/// comes to a subscriber of "#" on subscribing; a marker published afterwards arrives
/// behind them, and each of them is then replaced by an empty retained message.
bool clearRetained(quint16 port)
{
    Subscriber all;
    Commander clearer;
    // Returns false if either client fails to connect or subscribe, so `start` reports the broker
    // as not answering.
    if (!all.start(port, QStringLiteral("#")) || !clearer.start(port, QStringLiteral("kvox-test-retained-clearer")))
        return false;
    const QString marker = QStringLiteral("kvox-test/retained-cleared");
    // The marker is sent without the retained flag, so it is not itself left behind on the broker.
    if (!clearer.send(marker, "marker"))
        return false;
    // True once the marker has arrived. The broker sends the retained messages when the "#"
    // subscription is made, which is before the marker, so by then they are all in `all`.
    const auto markerIn = [&](const std::vector<Message>& m) {
        return std::any_of(m.begin(), m.end(), [&](const Message& x) { return x.topic == marker; });
    };
    if (!all.waitFor(markerIn, 10000))
        return false;
    // Only retained messages with a payload are cleared; an empty retained payload already means
    // nothing is stored. Any failed send stops the clearing and fails `start`.
    for (const Message& m : all.messages())
        if (m.retained && !m.payload.isEmpty() && !clearer.send(m.topic, QByteArray(), true))
            return false;
    return true;
}

} // namespace

Broker::Broker() = default;

Broker::~Broker()
{
    // Stops the broker process, so no started broker outlives the test that made it.
    stop();
}

bool Broker::isExternal()
{
    return externalPort() != 0;
}

bool Broker::start(quint16 port)
{
    if (qEnvironmentVariableIsSet("KVOX_TEST_BROKER")) {
        m_port = externalPort();
        if (m_port == 0) {
            m_output = QStringLiteral("KVOX_TEST_BROKER is not 127.0.0.1:PORT: ") +
                       qEnvironmentVariable("KVOX_TEST_BROKER");
            return false;
        }
        // The external broker cannot be given another port, persistence or configuration. Any such
        // request fails with the skip text in `m_output`, for the caller's assertion message.
        if (port != 0 || persistence || !extraConfig.isEmpty() || !tailConfig.isEmpty() || !extraPorts.isEmpty()) {
            m_output = QString::fromLatin1(kExternalBrokerSkip);
            return false;
        }
        if (!accepts(m_port) || !clearRetained(m_port)) {
            m_output = QStringLiteral("the test run's broker at 127.0.0.1:%1 does not answer").arg(m_port);
            return false;
        }
        return true;
    }
    const QString exe = mosquittoPath();
    if (exe.isEmpty()) {
        m_output = QStringLiteral("mosquitto is not installed (./kvox installs it)");
        return false;
    }
    // A requested port is kept as given. Otherwise a free one is picked, which leaves a short
    // window in which another process could take it.
    m_port = port ? port : freePort();
    // Log lines go to stderr, which the merged channels below make readable through `output()`.
    // Tests search that text for broker log lines.
    QString conf = QStringLiteral("per_listener_settings false\n"
                                  "log_dest stderr\n"
                                  "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n");
#ifndef _WIN32
    // Started by root, the broker would switch to the user "mosquitto", who cannot read
    // the test's private folder; it stays the user who runs the test.
    if (const passwd* pw = ::getpwuid(::geteuid()))
        conf += QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(pw->pw_name));
#endif
    // The persistence folder is the broker's temporary folder, given with a trailing slash.
    if (persistence)
        conf += QStringLiteral("persistence true\npersistence_location %1/\n").arg(m_dir.path());
    else
        conf += QStringLiteral("persistence false\n");
    // Anonymous clients are allowed unless `extraConfig` mentions the setting itself, as the
    // password test does with "false". This is a plain substring check.
    if (!extraConfig.contains(QStringLiteral("allow_anonymous")))
        conf += QStringLiteral("allow_anonymous true\n");
    conf += extraConfig;
    // The plain listener comes after `extraConfig` and before `tailConfig`, so extra lines act as
    // settings ahead of it and the tail adds further listeners.
    conf += QStringLiteral("\nlistener %1 127.0.0.1\n").arg(m_port);
    conf += tailConfig;
    QFile f(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    // A failed write returns false without any text in `m_output`.
    if (!f.open(QIODevice::WriteOnly) || f.write(conf.toUtf8()) < 0)
        return false;
    f.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(exe, {QStringLiteral("-c"), f.fileName()});
    if (!m_process.waitForStarted(5000))
        return false;
    // The main port is waited for first, then each extra port, all under one 15 s deadline. The
    // wait gives up early if the process has already ended, for example on a configuration it
    // refused.
    QList<quint16> ports = extraPorts;
    ports.prepend(m_port);
    const QDeadlineTimer deadline(15000);
    for (quint16 p : ports)
        while (!accepts(p)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(50);
        }
    return true;
}

void Broker::stop()
{
    // Nothing to do if the process never started or has already ended.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // On Unix `terminate` sends SIGTERM. `kill` follows only if the broker is still running after
    // 10 s.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // `start` never clears `m_output`, so log text from before a restart is kept and later text is
    // appended.
    m_output += QString::fromLocal8Bit(m_process.readAll());
}

void Broker::pause()
{
    // Only a running process is frozen.
    if (m_process.state() != QProcess::NotRunning)
        pauseProcess(m_process);
}

void Broker::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Unlike `stop`, no output is read here; a later `output()` call collects what the process
    // left.
    m_process.kill();
    m_process.waitForFinished(5000);
}

namespace {
// 4096 bytes: both the largest per-slice amount that gets small buffers and the size those buffers
// are set to.
constexpr int kSmallBuffer = 4096;
} // namespace

// One accepted client socket and the socket opened for it to the target. They are owned together
// and live as long as the proxy.
struct ThrottledProxy::Pair {
    std::unique_ptr<QTcpSocket> client;
    std::unique_ptr<QTcpSocket> server;
};

// A throttle applies only after `listen`, which starts the timer. `m_bytesPerSlice` is a twentieth
// of the rate because the timer fires every 50 ms: 20000 bytes/s gives 1000 bytes per slice, and a
// rate below 20 still passes 1 byte.
ThrottledProxy::ThrottledProxy(quint16 target, int bytesPerSecond)
    : m_server(new QTcpServer(this))
    , m_timer(new QTimer(this))
    , m_target(target)
    , m_bytesPerSlice(std::max(1, bytesPerSecond / 20))
{
    connect(m_server, &QTcpServer::newConnection, this, &ThrottledProxy::accept);
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &ThrottledProxy::pass);
}

ThrottledProxy::~ThrottledProxy() = default;

bool ThrottledProxy::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    m_timer->start();
    return true;
}

quint16 ThrottledProxy::port() const
{
    return m_server->serverPort();
}

void ThrottledProxy::accept()
{
    // Takes every pending connection in one call, since several may arrive between events.
    while (QTcpSocket* c = m_server->nextPendingConnection()) {
        auto pair = std::make_unique<Pair>();
        pair->client.reset(c);
        // The server parents the sockets it hands out. Clearing the parent leaves `unique_ptr` as
        // the only owner, so the socket is not deleted twice.
        c->setParent(nullptr);
        pair->server = std::make_unique<QTcpSocket>();
        // The threshold is 4096 bytes per slice, that is 81920 bytes/s.
        if (m_bytesPerSlice <= kSmallBuffer) {
            // Small kernel buffers, so that the throttle is felt by the sender at once.
            c->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSmallBuffer);
            c->setReadBufferSize(kSmallBuffer);
            pair->server->setReadBufferSize(kSmallBuffer);
        }
        // The connection is made asynchronously. Until it is up, `pass` skips the direction toward
        // it, and the client's bytes stay buffered.
        pair->server->connectToHost(QHostAddress::LocalHost, m_target);
        m_pairs.push_back(std::move(pair));
    }
}

// On each tick every pair moves at most `m_bytesPerSlice` bytes in each direction, taken only from
// what Qt has already buffered.
void ThrottledProxy::pass()
{
    for (auto& p : m_pairs) {
        for (auto [from, to] :
             {std::pair{p->client.get(), p->server.get()}, std::pair{p->server.get(), p->client.get()}}) {
            // Writing to a socket that is not yet, or no longer, connected is skipped. The bytes
            // wait in the sender's buffer for a later tick.
            if (to->state() != QAbstractSocket::ConnectedState)
                continue;
            const QByteArray chunk = from->read(m_bytesPerSlice);
            if (!chunk.isEmpty())
                to->write(chunk);
        }
        // One side gone: the other goes too, as through a real link.
        if (p->client->state() == QAbstractSocket::UnconnectedState ||
            p->server->state() == QAbstractSocket::UnconnectedState) {
            p->client->abort();
            p->server->abort();
        }
    }
}

QString Broker::output()
{
    // Drains what the broker has written since the last call and appends it, so repeated calls
    // return the whole log so far.
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}

bool runTool(const QString& program, const QStringList& args, QString* output)
{
    // Merged channels put the tool's error text into `output` as well.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Allows 5 s to start and 30 s to finish. A program that never started gives false, and its
    // empty output is still stored.
    const bool finished = p.waitForStarted(5000) && p.waitForFinished(30000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    // A crash or a non-zero exit code counts as failure even when the run finished in time.
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

Subscriber::Subscriber()
{
    // Library set-up is done before `start` calls `mosquitto_new`.
    mosquitto_lib_init();
}

Subscriber::~Subscriber()
{
    // The network thread is stopped before the handle is destroyed, so no callback can run into a
    // `Subscriber` that is being torn down.
    if (m_mosq) {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, true);
        mosquitto_destroy(m_mosq);
    }
}

bool Subscriber::start(quint16 port, const QString& filter, const QString& clientId, bool cleanSession)
{
    // The filter is stored before connecting because `onConnect` subscribes with it again on every
    // reconnect.
    m_filter = filter.toUtf8();
    const QByteArray id = clientId.toUtf8();
    // An empty client id passes nullptr, letting the library choose one. `this` becomes the user
    // pointer that the static callbacks cast back.
    m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), cleanSession, this);
    if (!m_mosq)
        return false;
    mosquitto_connect_callback_set(m_mosq, &Subscriber::onConnect);
    mosquitto_message_callback_set(m_mosq, &Subscriber::onMessage);
    mosquitto_subscribe_callback_set(m_mosq, &Subscriber::onSubscribe);
    // Reconnects are tried every second, without growing delays, so a restarted broker is rejoined
    // quickly.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    // The network thread started here delivers all callbacks and does the reconnecting.
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
        return false;
    const QDeadlineTimer deadline(10000);
    // Waits up to 10 s for the first subscription acknowledgement. Anything published after
    // `start` returns is therefore covered by the filter.
    while (!deadline.hasExpired()) {
        {
            std::lock_guard lock(m_mutex);
            if (m_subscribed)
                return true;
        }
        QTest::qWait(20);
    }
    return false;
}

void Subscriber::onConnect(mosquitto* m, void* self, int rc)
{
    auto* s = static_cast<Subscriber*>(self);
    // A refused connection (non-zero rc) neither counts nor subscribes.
    if (rc != 0)
        return;
    {
        std::lock_guard lock(s->m_mutex);
        ++s->m_connections;
    }
    // Subscribes again with QoS 1 after every connection, so the filter also holds after a broker
    // restart with a clean session.
    mosquitto_subscribe(m, nullptr, s->m_filter.constData(), 1);
}

int Subscriber::connections()
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void Subscriber::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->m_mutex);
    // Set by the first acknowledgement and never cleared; `start` only waits for it once.
    s->m_subscribed = true;
}

void Subscriber::onMessage(mosquitto*, void* self, const mosquitto_message* msg)
{
    auto* s = static_cast<Subscriber*>(self);
    // Topic and payload are copied out of `msg` before the callback returns, so nothing keeps
    // pointing into the library's message.
    Message m;
    m.topic = QString::fromUtf8(msg->topic);
    m.payload = QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen);
    m.retained = msg->retain;
    m.mid = msg->mid;
    std::lock_guard lock(s->m_mutex);
    s->m_messages.push_back(std::move(m));
}

std::vector<Message> Subscriber::messages()
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so the caller can read it while the network thread
    // keeps appending.
    return m_messages;
}

std::vector<Message> Subscriber::takeMessages()
{
    std::lock_guard lock(m_mutex);
    // Leaves an empty list behind in the same locked step, so no message is both returned and
    // kept.
    return std::exchange(m_messages, {});
}

std::vector<Message> Subscriber::messagesOn(const QString& topic)
{
    std::vector<Message> out;
    // Filters a fresh copy by exact topic; moving out of that copy leaves the stored messages
    // untouched.
    for (Message& m : messages())
        if (m.topic == topic)
            out.push_back(std::move(m));
    return out;
}

bool Subscriber::waitFor(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs)
{
    // Each check hands `done` a fresh copy of the messages, while the test thread's events are
    // processed between checks.
    return QTest::qWaitFor([&] { return done(messages()); }, timeoutMs);
}

bool Subscriber::waitForCount(const QString& topic, std::size_t n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return messagesOn(topic).size() >= n; }, timeoutMs);
}

bool WatchedBroker::start(const QString& filter)
{
    // The subscriber starts only if the broker did, and it subscribes on the broker's chosen port.
    return broker.start() && sub.start(broker.port(), filter);
}

bool waitForText(const QSignalSpy& spy, const QString& part, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            // Looks only at the first argument of each caught signal, read as text.
            for (const auto& args : spy)
                if (args.value(0).toString().contains(part))
                    return true;
            return false;
        },
        timeoutMs);
}

bool Commander::start(quint16 port, const QString& clientId)
{
    mqtt::MqttClient::Options o;
    o.settings.Host = QStringLiteral("127.0.0.1");
    o.settings.Port = port;
    o.clientId = clientId;
    // With `retry` off a failed connection is not tried again, so `start` fails within the 10 s
    // wait.
    o.retry = false;
    QString error;
    return client.start(o, error) && QTest::qWaitFor([&] { return client.isConnected(); }, 10000);
}

bool Commander::send(const QString& topic, const QByteArray& payload, bool retained)
{
    int mid = -1;
    // Published with QoS 1, so the broker's acknowledgement is what produces the `delivered`
    // signal for `mid`.
    if (!client.publish(topic, payload, 1, retained, &mid))
        return false;
    QSignalSpy delivered(&client, &mqtt::MqttClient::delivered);
    // True once a `delivered` signal carrying this message's id has been caught, within 5 s.
    return QTest::qWaitFor(
        [&] {
            for (const auto& d : delivered)
                if (d.first().toInt() == mid)
                    return true;
            return false;
        },
        5000);
}

} // namespace kvox::test
