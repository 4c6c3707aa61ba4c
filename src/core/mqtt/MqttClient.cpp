#include "mqtt/MqttClient.h"

#include "mqtt/MqttClientTls.h"
#include "util/Sockets.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace kvox::mqtt {

namespace {

constexpr int kHousekeepingMs = 1000;
constexpr int kConnectTimeoutMs = 10000;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QByteArray utf8OrNull(const QString& s, bool& isNull)
{
    isNull = s.isEmpty();
    return s.toUtf8();
}

} // namespace

MqttClient::MqttClient(QObject* parent)
    : QObject(parent)
{
    initLibrary();
    m_housekeeping.setInterval(kHousekeepingMs);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttClient::onHousekeeping);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &MqttClient::attempt);
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer); // given up after 10 s, never before
    m_connectTimer.setInterval(kConnectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &MqttClient::connectTimedOut);
}

MqttClient::~MqttClient()
{
    destroyHandle();
}

void MqttClient::destroyHandle()
{
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_housekeeping.stop();
    m_retryTimer.stop();
    m_connectTimer.stop();
    dropNotifiers();
    freeLibraryHandle();
    m_acked.clear();
    m_received.clear();
}

void MqttClient::freeLibraryHandle()
{
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    SSL_CTX_free(m_sslCtx); // the library holds its own reference while it lives
    m_sslCtx = nullptr;
}

bool MqttClient::start(const Options& options, QString& error)
{
    destroyHandle();
    m_options = options;
    m_stopping = false;
    m_connections = 0;
    m_backoff.reset();
    m_lastAnswer.clear();
    if (!createHandle(error))
        return false;
    attempt();
    return true;
}

bool MqttClient::createHandle(QString& error)
{
    dropNotifiers();
    freeLibraryHandle();
    m_handleUsed = false;
    m_acked.clear();
    m_received.clear();
    const Options& options = m_options;
    const MqttSettings& s = options.settings;

    const QByteArray id = options.clientId.toUtf8();
    m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this);
    if (!m_mosq) {
        error = QStringLiteral("MQTT client could not be created (client id \"%1\")").arg(options.clientId);
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION,
                         s.ProtocolVersion == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_int_option(m_mosq, MOSQ_OPT_SEND_MAXIMUM, kMaxInflight);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnectCallback);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnectCallback);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublishCallback);
    mosquitto_log_callback_set(m_mosq, &MqttClient::onLogCallback);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessageCallback);

    auto refuse = [&](const QString& text) {
        error = text;
        destroyHandle();
        return false;
    };
    if (!s.Username.isEmpty() || !options.password.isEmpty()) {
        const QByteArray user = s.Username.toUtf8();
        const QByteArray pass = options.password.toUtf8();
        const int rc = mosquitto_username_pw_set(m_mosq, user.isEmpty() ? nullptr : user.constData(),
                                                 options.password.isEmpty() ? nullptr : pass.constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(
                QStringLiteral("MQTT user name not accepted: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    if (s.Tls) {
        for (const QString& f : {s.CaFile, s.ClientCert, s.ClientKey})
            if (!f.isEmpty() && !QFileInfo(f).isReadable())
                return refuse(QStringLiteral("TLS file %1 cannot be read").arg(f));
        if (s.CaFile.isEmpty())
            return refuse(QStringLiteral("TLS needs a CA file"));
        if (s.ClientCert.isEmpty() != s.ClientKey.isEmpty())
            return refuse(QStringLiteral("TLS client certificate and key go together"));
        bool noCert = false;
        bool noKey = false;
        const QByteArray ca = s.CaFile.toLocal8Bit();
        const QByteArray cert = utf8OrNull(s.ClientCert, noCert);
        const QByteArray key = utf8OrNull(s.ClientKey, noKey);
        // Our own context, with the library's defaults applied (its certificate and host
        // name checks included), so that the handshake's failed check can be read.
        primeLibraryTls(ca);
        m_sslCtx = SSL_CTX_new(TLS_client_method());
        if (!m_sslCtx)
            return refuse(QStringLiteral("TLS set-up failed: no TLS context"));
        SSL_CTX_set_app_data(m_sslCtx, this);
        SSL_CTX_set_info_callback(m_sslCtx, &MqttClient::onTlsInfo);
        if (mosquitto_void_option(m_mosq, MOSQ_OPT_SSL_CTX, m_sslCtx) != MOSQ_ERR_SUCCESS ||
            mosquitto_int_option(m_mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 1) != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("TLS set-up failed: TLS context not accepted"));
        const int rc = mosquitto_tls_set(m_mosq, ca.constData(), nullptr, noCert ? nullptr : cert.constData(),
                                         noKey ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("TLS set-up failed: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    if (!options.willTopic.isEmpty()) {
        const QByteArray topic = options.willTopic.toUtf8();
        const QByteArray payload = options.willForAttempt ? options.willForAttempt() : options.willPayload;
        const int rc = mosquitto_will_set(m_mosq, topic.constData(), static_cast<int>(payload.size()),
                                          payload.constData(), 1, options.willRetained);
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(
                QStringLiteral("MQTT last will not accepted: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    return true;
}

void MqttClient::attempt()
{
    if (!m_mosq || m_stopping)
        return;
    m_retryTimer.stop();
    if (m_handleUsed) {
        QString error;
        if (!createHandle(error)) {
            m_lastAnswer = error;
            setState(State::Idle);
            QTimer::singleShot(0, this, [this, error] { emit connectionFailed(error); });
            return;
        }
    }
    m_handleUsed = true;
    m_failureReported = false;
    m_tlsError.clear();
    m_tlsCheck.clear();
    setState(State::Connecting);
    const QString host = m_options.settings.Host;
    QHostAddress literal;
    if (m_options.settings.Tls || literal.setAddress(host)) {
        connectTo(host);
        return;
    }
    m_lookupId = QHostInfo::lookupHost(host, this, &MqttClient::lookedUp);
}

void MqttClient::lookedUp(const QHostInfo& info)
{
    m_lookupId = -1;
    if (!m_mosq || m_stopping || m_state != State::Connecting)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        attemptFailed(QStringLiteral("broker host %1 not found: %2").arg(m_options.settings.Host, info.errorString()));
        return;
    }
    // Prefer IPv4 when both are offered, as most brokers listen there first.
    QHostAddress chosen = info.addresses().constFirst();
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            chosen = a;
            break;
        }
    connectTo(chosen.toString());
}

void MqttClient::connectTo(const QString& host)
{
    const QByteArray h = host.toUtf8();
    errno = 0;
    const int rc =
        mosquitto_connect_async(m_mosq, h.constData(), m_options.settings.Port, m_options.settings.KeepAlive);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_PENDING) {
        dropNotifiers();
        attemptFailed(reasonText(rc, savedErrno));
        return;
    }
    m_connectTimer.start();
    syncNotifiers();
}

void MqttClient::attemptFailed(const QString& reason)
{
    m_connectTimer.stop();
    if (!m_failureReported) {
        m_failureReported = true;
        m_lastAnswer = withTlsReason(reason);
        QTimer::singleShot(0, this, [this, text = m_lastAnswer] { emit connectionFailed(text); });
    }
    scheduleRetry();
}

void MqttClient::scheduleRetry()
{
    if (m_stopping)
        return;
    if (!m_options.retry) {
        m_retryDelayMs = 0;
        setState(State::Idle);
        return;
    }
    if (m_retryTimer.isActive())
        return;
    m_retryDelayMs = m_backoff.next();
    setState(State::Waiting);
    m_retryTimer.start(m_retryDelayMs);
}

void MqttClient::connectTimedOut()
{
    if (m_state != State::Connecting)
        return;
    dropNotifiers();
    attemptFailed(QStringLiteral("no answer from the broker within %1 s").arg(kConnectTimeoutMs / 1000));
}

void MqttClient::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

QString MqttClient::reasonText(int rc, int savedErrno) const
{
    if (rc == MOSQ_ERR_ERRNO && savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

void MqttClient::onConnectCallback(mosquitto*, void* self, int rc)
{
    auto* c = static_cast<MqttClient*>(self);
    c->m_connectTimer.stop();
    const bool v5 = c->m_options.settings.ProtocolVersion == 5;
    const QString text = QString::fromUtf8(v5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc));
    if (rc != 0) {
        // The broker closes the connection after a refusal; the disconnect callback that
        // follows finds the failure reported already.
        c->attemptFailed(QStringLiteral("broker refused the connection: %1").arg(text));
        return;
    }
    c->m_lastAnswer = QStringLiteral("broker accepted the connection: %1").arg(text);
    ++c->m_connections;
    c->m_backoff.reset();
    c->setState(State::Connected);
    QTimer::singleShot(0, c, [c, answer = c->m_lastAnswer] {
        if (c->m_state == State::Connected)
            emit c->connected(answer);
    });
}

void MqttClient::onDisconnectCallback(mosquitto*, void* self, int rc)
{
    auto* c = static_cast<MqttClient*>(self);
    const int savedErrno = errno;
    const bool wasConnected = c->m_state == State::Connected;
    if (c->m_stopping) {
        c->setState(State::Idle);
        return;
    }
    c->m_connectTimer.stop();
    QString reason = rc == MOSQ_ERR_SUCCESS ? QStringLiteral("connection closed") : c->reasonText(rc, savedErrno);
    if (rc == MOSQ_ERR_KEEPALIVE)
        reason = QStringLiteral("no answer from the broker within the keep-alive time");
    if (wasConnected) {
        c->m_lastAnswer = QStringLiteral("connection to the broker lost: %1").arg(reason);
        QTimer::singleShot(0, c, [c, reason] { emit c->connectionLost(reason); });
        c->scheduleRetry();
    } else {
        c->attemptFailed(QStringLiteral("no connection to the broker: %1").arg(reason));
    }
}

bool MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain, int* mid)
{
    if (!m_mosq || m_state != State::Connected)
        return false;
    const QByteArray t = topic.toUtf8();
    const int rc = mosquitto_publish(m_mosq, mid, t.constData(), static_cast<int>(payload.size()), payload.constData(),
                                     qos, retain);
    syncNotifiers();
    // The library writes at once when the socket takes it: a QoS 0 message is then
    // delivered already, and says so from the event loop (not from inside this call).
    if (!m_acked.empty())
        QTimer::singleShot(0, this, &MqttClient::emitDelivered);
    return rc == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const QString& filter, int qos)
{
    if (!m_mosq || m_state != State::Connected)
        return false;
    const QByteArray f = filter.toUtf8();
    const int rc = mosquitto_subscribe(m_mosq, nullptr, f.constData(), qos);
    syncNotifiers();
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::onMessageCallback(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* c = static_cast<MqttClient*>(self);
    c->m_received.push_back(Received{QString::fromUtf8(message->topic),
                                     QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                                     message->retain});
}

void MqttClient::reconnectNow()
{
    if (m_state == State::Waiting && !m_stopping)
        attempt();
}

bool MqttClient::drain(const QDeadlineTimer& deadline, const std::function<bool()>& done)
{
    while (!done()) {
        if (!m_mosq || m_state != State::Connected || !pump(deadline))
            return done();
        emitDelivered();
    }
    return true;
}

void MqttClient::emitDelivered()
{
    if (!m_acked.empty()) {
        std::vector<int> mids;
        mids.swap(m_acked);
        for (const int mid : mids)
            emit delivered(mid);
    }
    if (!m_received.empty()) {
        std::vector<Received> messages;
        messages.swap(m_received);
        for (const Received& m : messages)
            emit messageReceived(m.topic, m.payload, m.retained);
    }
}

void MqttClient::onReadable()
{
    if (!m_mosq)
        return;
    errno = 0;
    loopResult(mosquitto_loop_read(m_mosq, 1), errno);
    emitDelivered();
}

void MqttClient::onWritable()
{
    if (!m_mosq)
        return;
    errno = 0;
    loopResult(mosquitto_loop_write(m_mosq, 1), errno);
    emitDelivered();
}

void MqttClient::loopResult(int rc, int savedErrno)
{
    // A failed TLS handshake leaves the socket open without a disconnect callback: the
    // attempt ends here, and the notifiers go so that the dead socket does not keep firing.
    if (rc != MOSQ_ERR_SUCCESS && m_state == State::Connecting) {
        dropNotifiers();
        attemptFailed(QStringLiteral("no connection to the broker: %1").arg(reasonText(rc, savedErrno)));
        return;
    }
    syncNotifiers();
}

void MqttClient::onHousekeeping()
{
    if (!m_mosq)
        return;
    mosquitto_loop_misc(m_mosq);
    syncNotifiers();
    emitDelivered();
}

void MqttClient::syncNotifiers()
{
    const int s = m_mosq ? mosquitto_socket(m_mosq) : -1;
    if (s != m_socket) {
        dropNotifiers();
        m_socket = s;
        if (s >= 0) {
            m_read = new QSocketNotifier(s, QSocketNotifier::Read, this);
            connect(m_read, &QSocketNotifier::activated, this, &MqttClient::onReadable);
            m_write = new QSocketNotifier(s, QSocketNotifier::Write, this);
            connect(m_write, &QSocketNotifier::activated, this, &MqttClient::onWritable);
            m_housekeeping.start();
        }
    }
    if (m_write)
        m_write->setEnabled(m_mosq && mosquitto_want_write(m_mosq));
}

void MqttClient::dropNotifiers()
{
    for (QSocketNotifier* n : {m_read.data(), m_write.data()})
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    m_read = nullptr;
    m_write = nullptr;
    m_socket = -1;
    m_housekeeping.stop();
}

bool MqttClient::pump(const QDeadlineTimer& deadline)
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0 || deadline.hasExpired())
        return false;
    const util::SocketReady ready =
        util::waitSocket(fd, mosquitto_want_write(m_mosq), static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
    if (ready.failed)
        return false;
    if (ready.writable && mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
        return false;
    if (ready.readable && mosquitto_loop_read(m_mosq, 1) != MOSQ_ERR_SUCCESS)
        return false;
    return true;
}

void MqttClient::onPublishCallback(mosquitto*, void* self, int mid)
{
    auto* c = static_cast<MqttClient*>(self);
    if (mid == c->m_awaitedMid)
        c->m_awaitedMid = -1;
    c->m_acked.push_back(mid);
}

void MqttClient::stop(const QString& lastTopic, const QByteArray& lastPayload, int flushMs, bool lastRetained)
{
    m_stopping = true;
    m_retryTimer.stop();
    m_connectTimer.stop();
    if (m_mosq && m_state == State::Connected) {
        const QDeadlineTimer deadline(flushMs);
        // The last message is acknowledged before DISCONNECT goes out: closing a socket
        // with the acknowledgement still unread would reset the connection, and the broker
        // would then treat the end as a failure and send the last will.
        m_awaitedMid = -1;
        if (!lastTopic.isEmpty()) {
            const QByteArray t = lastTopic.toUtf8();
            int mid = 0;
            if (mosquitto_publish(m_mosq, &mid, t.constData(), static_cast<int>(lastPayload.size()),
                                  lastPayload.constData(), 1, lastRetained) == MOSQ_ERR_SUCCESS)
                m_awaitedMid = mid;
        }
        while (m_awaitedMid >= 0 && pump(deadline)) {
        }
        mosquitto_disconnect(m_mosq);
        while (mosquitto_want_write(m_mosq) && pump(deadline)) {
        }
    }
    destroyHandle();
    setState(State::Idle);
}

} // namespace kvox::mqtt
