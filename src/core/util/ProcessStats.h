#pragma once
// Figures of the running process for long runs and benchmarks. One implementation per
// platform: ProcessStats_unix.cpp (/proc/self/statm, getrusage), ProcessStats_win.cpp
// (the working set, GetProcessTimes).

namespace kvox::util {

/// Resident size of this process in MiB (Linux: /proc/self/statm; Windows: the working
/// set); 0 when the system does not tell.
double residentMb();
/// CPU time (user and system) this process has used, in seconds.
double cpuSeconds();

} // namespace kvox::util
