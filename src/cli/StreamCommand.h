#pragma once
// `kvoxdx-cli stream`: a headless publisher. Opens the line, identifies the sensor as the
// program does, then measures continuously and hands every sample to the MQTT publisher
// (MqttPublisher.h). A failed exchange closes the line; the tool then opens it and
// identifies the sensor again, after 1 s, 2 s ... up to 30 s. The broker connection
// recovers on its own. SIGINT or SIGTERM (Ctrl+C) ends the loop after the current
// exchange. When samples wait and the broker is away, one last attempt to connect is made
// (3 s at most); the publisher then sends what waits, waits for its acknowledgement,
// sends "offline" on the status topic (with --sparkplug: NDEATH) and a clean DISCONNECT
// (5 s at most). `--rate` paces the measuring; after an outage the pace starts afresh (no
// catching up). With --sparkplug a failed exchange sends DDEATH and the identification
// after it DBIRTH (MqttPublisher.h).
//
// Output: "measured=N delivered=D dropped=X" on stdout at the end (delivered: samples the
// broker acknowledged, with QoS 0 those written to it; dropped: every other sample
// taken); status texts and broker problems on stderr. Exit status 0 after a clean end
// with every sample delivered; 1 when samples were dropped or never delivered (broker
// away, login refused, ...), publishing could not be set up (password, TLS files, topic
// prefix) or nothing was ever measured; 2 usage error.

#include "CliOptions.h"

#include <QTextStream>

namespace kvox::cli {

int runStream(const Options& options, QTextStream& out, QTextStream& err);

} // namespace kvox::cli
