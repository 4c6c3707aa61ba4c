#pragma once
// Inside the MQTT client (MqttClient.cpp, MqttClientTls.cpp): the TLS preparation of the
// library, shared by the two files.

#include <QByteArray>

namespace kvox::mqtt {

/// libmosquitto 2.0 sets up its TLS state (the index under which its certificate check
/// finds the connection) only when it makes its own context: without that, its check
/// refuses every certificate on a context given to it. One connection of a handle with its
/// own context, to a loopback socket of ours that never answers, sets it up once per
/// process (thread-safe).
void primeLibraryTls(const QByteArray& caFile);

} // namespace kvox::mqtt
