#pragma once
// Figures of the running process for long runs and benchmarks (Linux; 0 elsewhere).

namespace kvox::util {

/// Resident size of this process in MiB (/proc/self/statm).
double residentMb();
/// CPU time (user and system) this process has used, in seconds.
double cpuSeconds();

} // namespace kvox::util
