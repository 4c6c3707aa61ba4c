#include "mqtt/MqttSettings.h"

#include "files/SafeFile.h"
#include "mqtt/SparkplugPayload.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSysInfo>
#include <QUrl>

namespace kvox::mqtt {

namespace {

const QString kSection = QString::fromLatin1(kSettingsSection);
constexpr qsizetype kMaxText = 1023;

void readInt(const files::IniFile& ini, const char* key, int min, int max, int& field)
{
    const auto v = ini.getInt(kSection, QString::fromLatin1(key));
    if (v && *v >= min && *v <= max)
        field = *v;
}

void readText(const files::IniFile& ini, const char* key, QString& field)
{
    if (const auto v = ini.getString(kSection, QString::fromLatin1(key), kMaxText))
        field = *v;
}

void readBool(const files::IniFile& ini, const char* key, bool& field)
{
    int v = field ? 1 : 0;
    readInt(ini, key, 0, 1, v);
    field = v == 1;
}

} // namespace

void putMqttSettings(files::IniFile& ini, const MqttSettings& s)
{
    auto putInt = [&](const char* key, int64_t v) { ini.putInt(kSection, QString::fromLatin1(key), v); };
    auto putText = [&](const char* key, const QString& v) { ini.putString(kSection, QString::fromLatin1(key), v); };
    putInt("Enabled", s.Enabled ? 1 : 0);
    putText("Host", s.Host);
    putInt("Port", s.Port);
    putText("Client id", s.ClientId);
    putText("Topic prefix", s.TopicPrefix);
    putInt("Protocol", s.ProtocolVersion);
    putInt("QoS samples", s.SampleQos);
    putInt("Keep-alive", s.KeepAlive);
    putInt("Rate", s.RateLimit);
    putText("Payload format", s.Format == PayloadFormat::Influx       ? QStringLiteral("influx")
                              : s.Format == PayloadFormat::SparkplugB ? QStringLiteral("sparkplug")
                                                                      : QStringLiteral("json"));
    putInt("Buffer size", s.BufferSize);
    putText("Username", s.Username);
    putText("Password env", s.PasswordEnv);
    putText("Password file", s.PasswordFile);
    putInt("TLS", s.Tls ? 1 : 0);
    putText("CA file", s.CaFile);
    putText("Client cert", s.ClientCert);
    putText("Client key", s.ClientKey);
    putText("Sparkplug group", s.SparkplugGroup);
    putText("Sparkplug node", s.SparkplugNode);
    putText("Primary host", s.PrimaryHost);
}

void readMqttSettings(const files::IniFile& ini, MqttSettings& s)
{
    if (!ini.hasSection(kSection))
        return;
    readBool(ini, "Enabled", s.Enabled);
    readText(ini, "Host", s.Host);
    int port = s.Port;
    readInt(ini, "Port", 1, 65535, port);
    s.Port = static_cast<uint16_t>(port);
    readText(ini, "Client id", s.ClientId);
    readText(ini, "Topic prefix", s.TopicPrefix);
    int protocol = s.ProtocolVersion;
    readInt(ini, "Protocol", 5, 311, protocol);
    if (protocol == 5 || protocol == 311)
        s.ProtocolVersion = protocol;
    readInt(ini, "QoS samples", 0, 2, s.SampleQos);
    readInt(ini, "Keep-alive", 5, 3600, s.KeepAlive);
    readInt(ini, "Rate", 0, kMaxRateLimit, s.RateLimit);
    QString format;
    readText(ini, "Payload format", format);
    if (format == QStringLiteral("json"))
        s.Format = PayloadFormat::Json;
    else if (format == QStringLiteral("influx"))
        s.Format = PayloadFormat::Influx;
    else if (format == QStringLiteral("sparkplug"))
        s.Format = PayloadFormat::SparkplugB;
    readInt(ini, "Buffer size", 1, kMaxBufferSize, s.BufferSize);
    readText(ini, "Sparkplug group", s.SparkplugGroup);
    readText(ini, "Sparkplug node", s.SparkplugNode);
    readText(ini, "Primary host", s.PrimaryHost);
    readText(ini, "Username", s.Username);
    readText(ini, "Password env", s.PasswordEnv);
    readText(ini, "Password file", s.PasswordFile);
    readBool(ini, "TLS", s.Tls);
    readText(ini, "CA file", s.CaFile);
    readText(ini, "Client cert", s.ClientCert);
    readText(ini, "Client key", s.ClientKey);
}

bool saveMqttSection(const QString& path, const MqttSettings& settings, QString* error)
{
    files::IniFile ini;
    if (QFileInfo::exists(path) && !ini.readFromFile(path, error))
        return false; // an unreadable file is not overwritten with the MQTT section alone
    putMqttSettings(ini, settings);
    return ini.writeToFile(path, error);
}

bool resolvePassword(const MqttSettings& s, QString& password, QString& error)
{
    password.clear();
    if (!s.PasswordEnv.isEmpty()) {
        const QByteArray name = s.PasswordEnv.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(name.constData())) {
            error = QStringLiteral("MQTT password variable %1 is not set").arg(s.PasswordEnv);
            return false;
        }
        password = qEnvironmentVariable(name.constData());
        return true;
    }
    if (s.PasswordFile.isEmpty())
        return true;
    const files::SecretFile check = files::checkSecretFile(s.PasswordFile);
    if (check == files::SecretFile::Unreadable) {
        error = QStringLiteral("MQTT password file %1 cannot be read").arg(s.PasswordFile);
        return false;
    }
    if (check == files::SecretFile::Exposed) {
        error = QStringLiteral("MQTT password file %1 must belong to you and be readable by you only (chmod 600)")
                    .arg(s.PasswordFile);
        return false;
    }
    QFile f(s.PasswordFile);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("MQTT password file %1 cannot be read").arg(s.PasswordFile);
        return false;
    }
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    password = QString::fromUtf8(line);
    return true;
}

bool parseBrokerUrl(const QString& text, MqttSettings& s, QString& error, bool withPrefix)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QStringLiteral("mqtt") && scheme != QStringLiteral("mqtts"))) {
        error = QStringLiteral("broker URL must be mqtt://HOST[:PORT]/PREFIX or mqtts://..., not \"%1\"")
                    .arg(withoutPassword(text));
        return false;
    }
    if (!url.userInfo().isEmpty()) {
        error = QStringLiteral("broker URL must not carry a user or password; use --mqtt-user and "
                               "--mqtt-password-env or --mqtt-password-file");
        return false;
    }
    if (url.hasFragment() || url.hasQuery()) {
        error = QStringLiteral("broker URL must not carry ?, # or + in its topic prefix: \"%1\"")
                    .arg(withoutPassword(text));
        return false;
    }
    if (url.port() == 0) {
        error = QStringLiteral("broker URL has port 0: \"%1\"").arg(withoutPassword(text));
        return false;
    }
    if (url.host().isEmpty()) {
        error = QStringLiteral("broker URL has no host: \"%1\"").arg(withoutPassword(text));
        return false;
    }
    QString prefix = url.path();
    while (prefix.startsWith(QLatin1Char('/')))
        prefix.remove(0, 1);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    if (!withPrefix) {
        if (!prefix.isEmpty()) {
            error = QStringLiteral("broker URL for Sparkplug B takes no topic prefix (its topics begin with "
                                   "spBv1.0/GROUP): mqtt://HOST[:PORT]");
            return false;
        }
        s.Tls = scheme == QStringLiteral("mqtts");
        s.Host = url.host();
        s.Port = static_cast<uint16_t>(url.port(s.Tls ? kDefaultTlsPort : kDefaultPort));
        return true;
    }
    if (prefix.isEmpty()) {
        error = QStringLiteral("broker URL needs a topic prefix: mqtt://HOST[:PORT]/PREFIX");
        return false;
    }
    if (const QString why = checkTopicPrefix(prefix); !why.isEmpty()) {
        error = QStringLiteral("broker URL: %1").arg(why);
        return false;
    }
    s.Tls = scheme == QStringLiteral("mqtts");
    s.Host = url.host();
    s.Port = static_cast<uint16_t>(url.port(s.Tls ? kDefaultTlsPort : kDefaultPort));
    s.TopicPrefix = prefix;
    return true;
}

QString brokerUrl(const MqttSettings& s)
{
    const QString host = s.Host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(s.Host) : s.Host;
    const QString topics =
        s.Format == PayloadFormat::SparkplugB
            ? QStringLiteral("%1/%2/%3").arg(QLatin1String(sparkplug::kNamespace), s.SparkplugGroup, sparkplugNodeId(s))
            : s.TopicPrefix;
    return QStringLiteral("%1://%2:%3/%4")
        .arg(s.Tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), host)
        .arg(s.Port)
        .arg(topics);
}

QString checkTopicPrefix(const QString& prefix)
{
    if (prefix.isEmpty())
        return QStringLiteral("the topic prefix is empty");
    if (prefix.contains(QChar(0)))
        return QStringLiteral("the topic prefix must not contain a NUL character");
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return QStringLiteral("the topic prefix must not contain the wildcards + and #");
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("the topic prefix must not begin with $ (topics of the broker itself)");
    if (prefix.toUtf8().size() > kMaxTopicPrefixBytes)
        return QStringLiteral("the topic prefix is longer than %1 bytes").arg(kMaxTopicPrefixBytes);
    return {};
}

QString machineName()
{
    QString host;
    for (const QChar c : QSysInfo::machineHostName())
        if (host.size() < 32 && c.unicode() < 128 &&
            (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')))
            host += c;
    return host.isEmpty() ? QStringLiteral("host") : host;
}

QString sparkplugNodeId(const MqttSettings& s)
{
    return s.SparkplugNode.isEmpty() ? machineName() : s.SparkplugNode;
}

QString checkSparkplugIds(const MqttSettings& s)
{
    if (QString why = sparkplug::checkId(s.SparkplugGroup, QStringLiteral("group id")); !why.isEmpty())
        return why;
    if (QString why = sparkplug::checkId(sparkplugNodeId(s), QStringLiteral("node id")); !why.isEmpty())
        return why;
    if (!s.PrimaryHost.isEmpty())
        return sparkplug::checkId(s.PrimaryHost, QStringLiteral("primary host id"));
    return {};
}

QString withoutPassword(const QString& url)
{
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'));
    if (at <= start)
        return url;
    const qsizetype colon = url.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return url;
    return url.left(colon + 1) + QStringLiteral("***") + url.mid(at);
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString plainPasswordWarning(const MqttSettings& s, bool hasPassword)
{
    if (!hasPassword || s.Tls || isLoopbackHost(s.Host))
        return {};
    return QStringLiteral("warning: the password goes to %1 unencrypted (plain mqtt://); use TLS (mqtts://)")
        .arg(s.Host);
}

} // namespace kvox::mqtt
