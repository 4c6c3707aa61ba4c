#pragma once
// The help texts of the parameter controls of the evaluation and video pages, by the name of
// the control's callback, and where a help popup goes.
//
// Contract:
// - The table is constant data for the whole run; texts use "\n" for line breaks.
// - Rectangles and points are in the coordinates of the main panel (the window's client area).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kvox::params {

struct HelpEntry {
    std::string_view callback; ///< e.g. "CC_DROPevalmode"; the object name in `panelHelpTexts`
    std::string_view text;
};

/// Key of the video page's set-point numeric (millimetres) in the table.
inline constexpr std::string_view kSetpointHelpKey = "SetpointMm";

/// Every parameter control of the evaluation and video pages with its help text.
std::span<const HelpEntry> parameterHelpTexts();
/// The help text of `callback`, or std::nullopt when it has none in the table.
std::optional<std::string_view> helpText(std::string_view callback);

/// The program's own help texts for the controls, displays, lamps and captions that have no
/// help text of their own, by the control's object name (a caption shares the text of the
/// control it names). Every text starts with the control's name in capitals and a colon.
std::span<const HelpEntry> panelHelpTexts();
/// The program's own help text for the control named `objectName`, or std::nullopt.
std::optional<std::string_view> panelHelpText(std::string_view objectName);
/// The text for a place of the window that is no control (the window's background, a frame).
inline constexpr std::string_view kWindowHelpText =
    "K-VOX-DX:\nRight-click a control, a display or a lamp\nto see what it shows or does.";

struct HelpRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const HelpRect&) const = default;
};

/// Top-left corner for a popup of `size` (width, height) wanted at (`left`, `top`), moved so
/// that it lies inside `bounds`; a popup larger than `bounds` keeps to its left and top edge.
HelpRect keepInside(int left, int top, int width, int height, const HelpRect& bounds);

} // namespace kvox::params
