#pragma once
// Options of `kvoxdx-cli stream`, the headless publisher:
//
//   stream --mqtt mqtt[s]://HOST[:PORT]/PREFIX [--count N] [--rate HZ]
//   stream --mqtt mqtt[s]://HOST[:PORT] --sparkplug GROUP/NODE [--sparkplug-host ID] ...
//          [--mqtt-user NAME] [--mqtt-password-env VAR | --mqtt-password-file PATH]
//          [--mqtt-ca FILE] [--mqtt-cert FILE --mqtt-key FILE] [--mqtt-protocol 311|5]
//          [--mqtt-qos 0..2] [--mqtt-format json|influx] [--mqtt-buffer N] [--mqtt-client-id ID]
//
// The password never appears on the command line: only the name of the variable or of
// the (owner-only) file that holds it.

#include "mqtt/MqttSettings.h"

#include <QString>
#include <QStringList>

namespace kvox::cli {

inline constexpr int kMaxStreamCount = 1000000000;
inline constexpr double kMaxStreamRateHz = 10000.0;

struct StreamOptions {
    mqtt::MqttSettings mqtt;
    bool urlGiven = false;
    QString url; ///< --mqtt, read by `checkStreamOptions` (whether it has a prefix depends on --sparkplug)
    bool sparkplugGiven = false;
    bool qosGiven = false;
    bool formatGiven = false;
    int count = 0;       ///< samples to take; 0 = until Ctrl+C
    double rateHz = 0.0; ///< 0 = as fast as the sensor answers
};

/// Takes the `stream` option `name` (value inline or in args[i + 1], then i advances).
/// False when `name` is not a stream option. `error` is set for a bad value.
bool parseStreamOption(const QString& name, const QString& inlineValue, bool hasValue, const QStringList& args,
                       qsizetype& i, StreamOptions& options, QString& error);
/// Checks the whole set (--mqtt given and its URL, key with certificate, Sparkplug B
/// without --mqtt-qos and --mqtt-format) and takes the URL into `options.mqtt`. Empty when fine.
QString checkStreamOptions(StreamOptions& options);
/// The lines of --help that describe `stream`.
QString streamHelpText();

} // namespace kvox::cli
