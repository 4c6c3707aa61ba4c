#pragma once
// Plain values that the display computations of the measure subsystem hand to a front end:
// numbers with their decimals, colours, graph cursors, rectangles and axis ranges.
//
// Contract:
// - Colours are 0xRRGGBB.
// - Graph coordinates are in the graph's own units (pixels or millimetres as stated by the
//   producing function); a front end maps them to the screen.
// - Nothing here allocates; all types are trivially copyable value types.
// - `formatNumber` writes fixed-point text into a fixed buffer ("12.35" for 12.345 with 2
//   decimals, rounding as std::to_chars does: to nearest, ties by the exact binary value).

#include <array>
#include <cstdint>
#include <string_view>

namespace kvox::measure {

inline constexpr uint32_t kColourRed = 0xFF0000;       ///< out of tolerance, shadows, video signal
inline constexpr uint32_t kColourDarkGreen = 0x008000; ///< in tolerance, threshold curve
inline constexpr uint32_t kColourGreen = 0x00FF00;     ///< tolerance bands
inline constexpr uint32_t kColourGrey = 0xA0A0A0;      ///< the line-position graph's empty line
inline constexpr uint32_t kColourTriggered = 0xC0C0C0; ///< trigger-pixel display when the trigger fires
inline constexpr uint32_t kColourIdle = 0xE0E0E0;      ///< trigger-pixel display otherwise

/// A number for a numeric display and the decimals it is shown with.
struct DisplayNumber {
    double value = 0.0;
    int16_t decimals = 0;
    bool operator==(const DisplayNumber&) const = default;
};

/// A closed interval of one graph axis (manual scaling).
struct AxisRange {
    double min = 0.0;
    double max = 1.0;
    bool operator==(const AxisRange&) const = default;
};

/// Position of a graph cursor.
struct GraphCursor {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const GraphCursor&) const = default;
};

/// A filled rectangle from (x1, y1) to (x2, y2) with its frame and fill colours.
struct PlotRect {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    uint32_t frameColour = 0;
    uint32_t fillColour = 0;
    bool operator==(const PlotRect&) const = default;
};

/// Text of a number, held in place (no heap).
struct NumberText {
    std::array<char, 40> chars{};
    uint8_t length = 0;
    std::string_view view() const { return {chars.data(), length}; }
};

/// `value` with `decimals` decimals (0 to 9; others are clamped), e.g. "-0.50".
/// A value that is not finite gives "-".
NumberText formatNumber(double value, int decimals);
inline NumberText formatNumber(const DisplayNumber& n)
{
    return formatNumber(n.value, n.decimals);
}

} // namespace kvox::measure
