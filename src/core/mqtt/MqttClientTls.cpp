// The client's TLS diagnosis: what the library needs before a context of ours works, and
// the reason of a failed handshake as the user can act on it (the library's log line and
// the certificate check that failed). The set-up itself is in MqttClient.cpp.

#include "mqtt/MqttClientTls.h"
#include "mqtt/MqttClient.h"

#include "util/Sockets.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>

namespace kvox::mqtt {

void primeLibraryTls(const QByteArray& caFile)
{
    static std::once_flag once;
    std::call_once(once, [&] {
        uint16_t port = 0;
        const qintptr listener = util::listenOnLoopback(port);
        mosquitto* probe = mosquitto_new(nullptr, true, nullptr);
        if (listener >= 0 && probe &&
            mosquitto_tls_set(probe, caFile.constData(), nullptr, nullptr, nullptr, nullptr) == MOSQ_ERR_SUCCESS)
            mosquitto_connect_async(probe, "127.0.0.1", port, 60);
        mosquitto_destroy(probe);
        if (listener >= 0)
            util::closeSocket(listener);
    });
}

void MqttClient::onLogCallback(mosquitto*, void* self, int level, const char* text)
{
    auto* c = static_cast<MqttClient*>(self);
    if (level != MOSQ_LOG_ERR || !text || !c->m_options.settings.Tls || c->m_state != State::Connecting)
        return;
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed": the
    // reason is the text after the last colon; the first error is the one that counts.
    // The library's own host name check logs "host name verification failed.".
    if (c->m_tlsError.isEmpty()) {
        c->m_tlsError = QString::fromUtf8(text).section(QLatin1Char(':'), -1).trimmed();
        if (c->m_tlsError.endsWith(QLatin1Char('.')))
            c->m_tlsError.chop(1);
    }
}

void MqttClient::onTlsInfo(const SSL* ssl, int where, int)
{
    // The library logs only OpenSSL's generic "certificate verify failed"; the handshake's
    // own result names the check: unknown issuer, expiry and the like. It is read when we
    // send the alert that ends the handshake, before the library frees the connection.
    if ((where & SSL_CB_WRITE_ALERT) != SSL_CB_WRITE_ALERT)
        return;
    auto* c = static_cast<MqttClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!c || !c->m_tlsCheck.isEmpty())
        return;
    // A check the library's own callback refused (the host name) gives no result of its
    // own ("unspecified"): the library's log already names it.
    const long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK || result == X509_V_ERR_UNSPECIFIED)
        return;
    QString check = QString::fromUtf8(X509_verify_cert_error_string(result));
    const bool unknownIssuer =
        result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
        result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    if (unknownIssuer && chain && sk_X509_num(chain) > 0) {
        // The issuer at the top of the server's chain is the CA the given CA file lacks.
        const X509* top = sk_X509_value(chain, sk_X509_num(chain) - 1);
        BIO* out = BIO_new(BIO_s_mem());
        if (out && X509_NAME_print_ex(out, X509_get_issuer_name(top), 0, XN_FLAG_RFC2253) >= 0) {
            char* data = nullptr;
            const long n = BIO_get_mem_data(out, &data);
            check += QStringLiteral(", issuer %1").arg(QString::fromUtf8(data, static_cast<qsizetype>(n)));
        }
        BIO_free(out);
    }
    c->m_tlsCheck = check;
}

QString MqttClient::withTlsReason(const QString& reason) const
{
    QString tls = m_tlsError;
    if (!m_tlsCheck.isEmpty())
        tls = tls.isEmpty() ? m_tlsCheck : QStringLiteral("%1: %2").arg(tls, m_tlsCheck);
    if (tls.isEmpty() || reason.contains(tls))
        return reason;
    return QStringLiteral("%1 (TLS: %2)").arg(reason, tls);
}

} // namespace kvox::mqtt
