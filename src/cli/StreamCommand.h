#pragma once
// `kvoxdx-cli stream`: a headless publisher. Opens the line, identifies the sensor as the
// program does, then measures continuously and hands every sample to the MQTT publisher
// (MqttPublisher.h). A failed exchange closes the line; the tool then opens it and
// identifies the sensor again, after 1 s, 2 s ... up to 30 s. The broker connection
// recovers on its own. SIGINT or SIGTERM (Ctrl+C) ends the loop after the current
// exchange; the publisher then sends what waits, "offline" on the status topic and a
// clean DISCONNECT (5 s at most).
//
// Output: "measured=N published=M dropped=D" on stdout at the end; status texts and
// broker problems on stderr. Exit status 0 after a clean end, 1 when publishing could
// not be set up (password, TLS files) or nothing was ever measured, 2 usage error.

#include "CliOptions.h"

#include <QTextStream>

namespace kvox::cli {

int runStream(const Options& options, QTextStream& out, QTextStream& err);

} // namespace kvox::cli
