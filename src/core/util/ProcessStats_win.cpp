// Windows form of util/ProcessStats.h: the working set and the process times.
#include "util/ProcessStats.h"

#include <windows.h>
#include <psapi.h>

namespace kvox::util {

double residentMb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    // A failed query gives 0, as the header promises when the system does not tell.
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

double cpuSeconds()
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME& t) {
        // FILETIME holds a 64-bit count of 100 ns ticks in two 32-bit halves. Shifting the high
        // half up and or-ing in the low half rebuilds the count.
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // Kernel and user ticks are added, then divided by 1e7 ticks per second: 25,000,000 ticks are
    // 2.5 s. The creation and exit times are fetched only because the call requires them.
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7; // 100 ns ticks
}

} // namespace kvox::util
