#pragma once
// UTC times as ISO 8601 text with milliseconds, "2026-12-17T18:01:42.123Z", by the
// calendar's arithmetic: no time zone, no C library, no locale, no allocation. The same
// text as Qt's ISODateWithMs of a UTC time for the years 0 to 9999 (the year has four
// digits at least).

#include <cstddef>
#include <cstdint>

namespace kvox::util {

/// Most characters `writeIsoTimeUtc` writes.
inline constexpr std::size_t kIsoTimeMaxChars = 32;

/// Writes the time `ms` (milliseconds since 1970, UTC) to `out` (room for kIsoTimeMaxChars)
/// and returns the number of characters written (24 for the years 0 to 9999).
std::size_t writeIsoTimeUtc(char* out, int64_t ms);

} // namespace kvox::util
