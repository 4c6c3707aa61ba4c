#pragma once
// The standard process series of the Prometheus text format, read from /proc (Linux):
// process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_open_fds, process_max_fds and process_start_time_seconds, each with its HELP and
// TYPE lines. A figure that cannot be read is left out (never written as 0).
//
// Reads /proc/self and /proc/stat; about a millisecond; any thread.

#include <QByteArray>

namespace kvox::agent {

QByteArray processMetricsText();

} // namespace kvox::agent
