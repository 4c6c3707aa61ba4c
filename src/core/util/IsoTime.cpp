/*
 * Formats a count of milliseconds as UTC ISO 8601 text. It splits the count into whole seconds and
 * a non-negative millisecond part, turns the seconds into a date and a time of day with
 * std::chrono's civil calendar, and writes each field as decimal digits into the caller's buffer.
 */
#include "util/IsoTime.h"

#include <charconv>
#include <chrono>

namespace kvox::util {

namespace {

// Writes the last two decimal digits of v, tens first, and returns the position behind them.
char* putTwo(char* p, int v)
{
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

} // namespace

std::size_t writeIsoTimeUtc(char* out, int64_t ms)
{
    int64_t seconds = ms / 1000;
    // % truncates toward zero, so a time before 1970 gives a negative remainder: -1 ms gives
    // seconds 0 and milli -1, which this corrects to -1 s and 999 ms, that is
    // 1969-12-31T23:59:59.999Z.
    int64_t milli = ms % 1000;
    if (milli < 0) {
        milli += 1000;
        --seconds;
    }
    namespace ch = std::chrono;
    const ch::sys_seconds t{ch::seconds{seconds}};
    const ch::sys_days day = ch::floor<ch::days>(t);
    const ch::year_month_day date{day};
    const ch::hh_mm_ss<ch::seconds> time{t - day};
    char* p = out;
    const int year = static_cast<int>(date.year());
    // Years 0 to 999 are padded with zeros to four digits: year 7 gets three zeros, "0007".
    // Negative years get no padding.
    if (year >= 0 && year < 1000)
        for (int pad = year < 10 ? 3 : year < 100 ? 2 : 1; pad > 0; --pad)
            *p++ = '0';
    p = std::to_chars(p, out + kIsoTimeMaxChars, year).ptr;
    *p++ = '-';
    p = putTwo(p, static_cast<int>(static_cast<unsigned>(date.month())));
    *p++ = '-';
    p = putTwo(p, static_cast<int>(static_cast<unsigned>(date.day())));
    *p++ = 'T';
    p = putTwo(p, static_cast<int>(time.hours().count()));
    *p++ = ':';
    p = putTwo(p, static_cast<int>(time.minutes().count()));
    *p++ = ':';
    p = putTwo(p, static_cast<int>(time.seconds().count()));
    *p++ = '.';
    *p++ = static_cast<char>('0' + milli / 100);
    p = putTwo(p, static_cast<int>(milli % 100));
    *p++ = 'Z';
    return static_cast<std::size_t>(p - out);
}

} // namespace kvox::util
