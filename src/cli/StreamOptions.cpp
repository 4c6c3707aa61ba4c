#include "StreamOptions.h"

#include "CliOptions.h"
#include "mqtt/SparkplugPayload.h"

namespace kvox::cli {

bool parseStreamOption(const QString& name, const QString& inlineValue, bool hasValue, const QStringList& args,
                       qsizetype& i, StreamOptions& o, QString& error)
{
    static const QStringList kNames = {
        QStringLiteral("--mqtt"),
        QStringLiteral("--count"),
        QStringLiteral("--rate"),
        QStringLiteral("--mqtt-user"),
        QStringLiteral("--mqtt-password-env"),
        QStringLiteral("--mqtt-password-file"),
        QStringLiteral("--mqtt-ca"),
        QStringLiteral("--mqtt-cert"),
        QStringLiteral("--mqtt-key"),
        QStringLiteral("--mqtt-protocol"),
        QStringLiteral("--mqtt-qos"),
        QStringLiteral("--mqtt-format"),
        QStringLiteral("--mqtt-buffer"),
        QStringLiteral("--mqtt-client-id"),
        QStringLiteral("--sparkplug"),
        QStringLiteral("--sparkplug-host"),
    };
    if (!kNames.contains(name))
        return false;
    QString value = inlineValue;
    if (!hasValue) {
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1 needs a value").arg(name);
            return true;
        }
        value = args[++i];
    }
    auto& m = o.mqtt;
    int64_t n = 0;
    if (name == QStringLiteral("--mqtt")) {
        o.url = value;
        o.urlGiven = true;
    } else if (name == QStringLiteral("--sparkplug")) {
        const QStringList ids = value.split(QLatin1Char('/'));
        mqtt::MqttSettings s = m;
        if (ids.size() == 2) {
            s.SparkplugGroup = ids[0];
            s.SparkplugNode = ids[1];
        }
        if (ids.size() != 2 || ids[1].isEmpty())
            error = QStringLiteral("--sparkplug must be GROUP/NODE, not \"%1\"").arg(value);
        else if (const QString why = mqtt::checkSparkplugIds(s); !why.isEmpty())
            error = QStringLiteral("--sparkplug: %1").arg(why);
        else {
            m.SparkplugGroup = s.SparkplugGroup;
            m.SparkplugNode = s.SparkplugNode;
            m.Format = mqtt::PayloadFormat::SparkplugB;
            o.sparkplugGiven = true;
        }
    } else if (name == QStringLiteral("--sparkplug-host")) {
        if (const QString why = mqtt::sparkplug::checkId(value, QStringLiteral("primary host id")); !why.isEmpty())
            error = QStringLiteral("--sparkplug-host: %1").arg(why);
        else
            m.PrimaryHost = value;
    } else if (name == QStringLiteral("--count")) {
        if (!parseNumber(value, 1, kMaxStreamCount, false, n))
            error = QStringLiteral("--count must be a number from 1 to %1, not \"%2\"").arg(kMaxStreamCount).arg(value);
        else
            o.count = static_cast<int>(n);
    } else if (name == QStringLiteral("--rate")) {
        bool ok = false;
        const double hz = value.toDouble(&ok); // QString::toDouble reads a point whatever the locale
        if (!ok || !(hz > 0.0) || hz > kMaxStreamRateHz)
            error = QStringLiteral("--rate must be a number of samples per second above 0 and at most %1, not \"%2\"")
                        .arg(kMaxStreamRateHz)
                        .arg(value);
        else
            o.rateHz = hz;
    } else if (name == QStringLiteral("--mqtt-user")) {
        m.Username = value;
    } else if (name == QStringLiteral("--mqtt-password-env")) {
        m.PasswordEnv = value;
    } else if (name == QStringLiteral("--mqtt-password-file")) {
        m.PasswordFile = value;
    } else if (name == QStringLiteral("--mqtt-ca")) {
        m.CaFile = value;
    } else if (name == QStringLiteral("--mqtt-cert")) {
        m.ClientCert = value;
    } else if (name == QStringLiteral("--mqtt-key")) {
        m.ClientKey = value;
    } else if (name == QStringLiteral("--mqtt-protocol")) {
        if (value == QStringLiteral("311") || value == QStringLiteral("3.1.1"))
            m.ProtocolVersion = 311;
        else if (value == QStringLiteral("5"))
            m.ProtocolVersion = 5;
        else
            error = QStringLiteral("--mqtt-protocol must be 311 or 5, not \"%1\"").arg(value);
    } else if (name == QStringLiteral("--mqtt-qos")) {
        if (!parseNumber(value, 0, 2, false, n))
            error = QStringLiteral("--mqtt-qos must be 0, 1 or 2, not \"%1\"").arg(value);
        else {
            m.SampleQos = static_cast<int>(n);
            o.qosGiven = true;
        }
    } else if (name == QStringLiteral("--mqtt-format")) {
        o.formatGiven = true;
        if (value == QStringLiteral("json"))
            m.Format = mqtt::PayloadFormat::Json;
        else if (value == QStringLiteral("influx"))
            m.Format = mqtt::PayloadFormat::Influx;
        else
            error = QStringLiteral("--mqtt-format must be json or influx, not \"%1\"").arg(value);
    } else if (name == QStringLiteral("--mqtt-buffer")) {
        if (!parseNumber(value, 1, mqtt::kMaxBufferSize, false, n))
            error = QStringLiteral("--mqtt-buffer must be a number from 1 to %1, not \"%2\"")
                        .arg(mqtt::kMaxBufferSize)
                        .arg(value);
        else
            m.BufferSize = static_cast<int>(n);
    } else if (name == QStringLiteral("--mqtt-client-id")) {
        m.ClientId = value;
    }
    return true;
}

QString checkStreamOptions(StreamOptions& o)
{
    if (!o.urlGiven)
        return o.sparkplugGiven ? QStringLiteral("stream needs --mqtt mqtt[s]://HOST[:PORT]")
                                : QStringLiteral("stream needs --mqtt mqtt[s]://HOST[:PORT]/PREFIX");
    if (o.sparkplugGiven && o.formatGiven)
        return QStringLiteral("--sparkplug and --mqtt-format exclude each other (Sparkplug B is a payload form)");
    if (o.sparkplugGiven && o.qosGiven)
        return QStringLiteral("--mqtt-qos does not apply to --sparkplug: Sparkplug B sends its data with QoS 0");
    if (!o.sparkplugGiven && !o.mqtt.PrimaryHost.isEmpty())
        return QStringLiteral("--sparkplug-host needs --sparkplug GROUP/NODE");
    if (QString error; !parseBrokerUrl(o.url, o.mqtt, error, !o.sparkplugGiven))
        return error;
    if (o.mqtt.ClientCert.isEmpty() != o.mqtt.ClientKey.isEmpty())
        return QStringLiteral("--mqtt-cert and --mqtt-key go together");
    if (o.mqtt.Tls && o.mqtt.CaFile.isEmpty())
        return QStringLiteral("mqtts:// needs --mqtt-ca FILE");
    if (!o.mqtt.PasswordEnv.isEmpty() && !o.mqtt.PasswordFile.isEmpty())
        return QStringLiteral("give either --mqtt-password-env or --mqtt-password-file");
    return {};
}

QString streamHelpText()
{
    return QStringLiteral("  stream --mqtt mqtt[s]://HOST[:PORT]/PREFIX [--count N] [--rate HZ]\n"
                          "                     measures continuously and publishes every sample to an MQTT\n"
                          "                     broker under PREFIX/SERIAL/{status,meta,measurement,event};\n"
                          "                     reconnects to sensor and broker on failure; Ctrl+C ends it\n"
                          "                     with status \"offline\". --count ends after N samples, --rate\n"
                          "                     limits the samples per second. Broker options:\n"
                          "                     --mqtt-user NAME, --mqtt-password-env VAR or\n"
                          "                     --mqtt-password-file PATH (owner-only file; never the password\n"
                          "                     itself), --mqtt-ca FILE (mqtts), --mqtt-cert FILE --mqtt-key FILE,\n"
                          "                     --mqtt-protocol 311|5, --mqtt-qos 0..2 (samples; default 1,\n"
                          "                     0 may lose samples unnoticed), --mqtt-format json|influx,\n"
                          "                     --mqtt-buffer N (default 10000), --mqtt-client-id ID.\n"
                          "                     Prints measured= delivered= dropped= at the end; exit status 1\n"
                          "                     when any sample was not delivered.\n"
                          "                     Sparkplug B: --mqtt mqtt[s]://HOST[:PORT] --sparkplug GROUP/NODE\n"
                          "                     publishes as edge node NODE of group GROUP with the sensor as\n"
                          "                     device S<serial>: NBIRTH, DBIRTH, DDATA, NDEATH as last will;\n"
                          "                     NCMD Node Control/Rebirth sends the births again.\n"
                          "                     --sparkplug-host ID holds the samples while the primary host's\n"
                          "                     spBv1.0/STATE/ID is offline and sends them as history when it\n"
                          "                     is back. Not with --mqtt-qos (QoS 0) or --mqtt-format.\n");
}

} // namespace kvox::cli
