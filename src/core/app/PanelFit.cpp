#include "app/PanelFit.h"

#include <algorithm>
#include <cstdint>

namespace kvox::app {

namespace {

/// `value` limited to [low, high]; `high` wins when the range is empty.
int64_t limit(int64_t value, int64_t low, int64_t high)
{
    return std::min(std::max(value, low), high);
}

} // namespace

QRect fitPanelToScreen(const PanelRequest& request, const QRect& current, const QSize& minimum, const QRect& available,
                       const QMargins& frame)
{
    const int64_t maxWidth = std::max<int64_t>(1, int64_t{available.width()} - frame.left() - frame.right());
    const int64_t maxHeight = std::max<int64_t>(1, int64_t{available.height()} - frame.top() - frame.bottom());
    const int64_t width =
        limit(request.sizeGiven ? request.width : current.width(), std::max(1, minimum.width()), maxWidth);
    const int64_t height =
        limit(request.sizeGiven ? request.height : current.height(), std::max(1, minimum.height()), maxHeight);

    int64_t x = current.x();
    int64_t y = current.y();
    if (request.positionGiven) {
        const int64_t left = int64_t{available.left()} + frame.left();
        const int64_t top = int64_t{available.top()} + frame.top();
        const int64_t right = int64_t{available.left()} + available.width() - frame.right() - width;
        const int64_t bottom = int64_t{available.top()} + available.height() - frame.bottom() - height;
        x = limit(request.left, left, std::max(left, right));
        y = limit(request.top, top, std::max(top, bottom));
    }
    return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height)};
}

} // namespace kvox::app
