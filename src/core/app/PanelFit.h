#pragma once
// Fits the main panel's stored size and position to the screen it is shown on, so that a
// settings file with a huge, empty or far-away window (60000 x 60000, INT_MAX, a negative
// position, a screen that is no longer there) still gives a usable window.
//
// Geometry is the client area (the panel without the window manager's frame), as the
// settings file stores it. The frame margins, where known, are kept on the screen too,
// so that the title bar stays reachable.
//
// Rules:
// - Size: the stored size when given, else the current one; at least `minimum` (and at
//   least 1 x 1), at most the available area less the frame. When the minimum does not fit,
//   the available area wins.
// - Position (only when given): moved just as far as needed for the whole window, frame
//   included, to lie within the available area; a window wholly or partly off the screen
//   therefore comes back to its nearest edge.
// Arithmetic is 64-bit, so INT_MAX and INT_MIN values cannot overflow.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <cstdint>

namespace kvox::app {

/// Client geometry from the settings file, as stored (plain numbers: a QRect cannot hold
/// a width of INT_MAX at a positive left edge).
struct PanelRequest {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool positionGiven = false; ///< left/top are to be used
    bool sizeGiven = false;     ///< width/height are to be used
};

/// The client geometry to apply. `current` is the panel's geometry before (its size is
/// kept when no size is given), `available` the screen's area without panels and docks,
/// `frame` the window manager's frame around the client area (zero when unknown).
QRect fitPanelToScreen(const PanelRequest& request, const QRect& current, const QSize& minimum, const QRect& available,
                       const QMargins& frame);

} // namespace kvox::app
