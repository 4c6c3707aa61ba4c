#include "measure/DisplayTypes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kvox::measure {

NumberText formatNumber(double value, int decimals)
{
    NumberText out;
    if (!std::isfinite(value)) {
        out.chars[0] = '-';
        out.length = 1;
        return out;
    }
    const int precision = std::clamp(decimals, 0, 9);
    char* const first = out.chars.data();
    // Finite doubles above 1e30 would not fit the buffer in fixed notation; no display shows them.
    const double shown = std::clamp(value, -1e30, 1e30);
    const auto result = std::to_chars(first, first + out.chars.size(), shown, std::chars_format::fixed, precision);
    if (result.ec != std::errc{}) {
        out.chars[0] = '-';
        out.length = 1;
        return out;
    }
    out.length = static_cast<uint8_t>(result.ptr - first);
    // "-0" and "-0.00" read as a sign error on a display; show them unsigned.
    if (out.length > 1 && out.chars[0] == '-' &&
        std::all_of(first + 1, result.ptr, [](char c) { return c == '0' || c == '.'; })) {
        std::copy(first + 1, result.ptr, first);
        --out.length;
    }
    return out;
}

} // namespace kvox::measure
