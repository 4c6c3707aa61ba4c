#pragma once
// What the pointer hovers over in the video and roll graphs: the nearest sample and a
// one-line text, as oscilloscope-style tools show it.
//
// Contract:
// - x tables are ascending (the video x tables are); `nearestSample` returns the index of
//   the entry closest to x (the lower one on a tie), -1 for an empty table.
// - Texts use a decimal point whatever the locale. Pure functions, no allocation beyond
//   the text.

#include "measure/RollGraph.h"
#include "measure/VideoDisplay.h"

#include <QString>

namespace kvox::measure {

struct GraphReadout {
    bool valid = false; ///< false: nothing under the pointer (no data there)
    int index = -1;     ///< sample (video) or point (roll, 0 … 99)
    double x = 0.0;     ///< the sample's place in the graph's units
    double y = 0.0;     ///< its value in the graph's units
    QString text;
};

/// Index of the entry of xs[0 … n-1] nearest to x; -1 when n <= 0.
int nearestSample(const double* xs, int n, double x);

/// Video graph: `x` is the x table drawn (pixels or millimetres, `millimetres` says which),
/// `xPixel` the pixel places of the samples. Text "pixel 2048  intensity 201  threshold 100",
/// in millimetres "12.500 mm (pixel 2048)  intensity …".
GraphReadout videoReadout(const double* x, int n, const VideoTable& signal, const VideoTable& threshold,
                          const hardware::VideoXTable& xPixel, bool millimetres, double pointerX);

/// Roll graph: the stored point nearest to the pointer's x (the chart's x axis counts points
/// 0 … 99). Text "sample 73  M-VALUE 3662 pixel" (millimetre points with 3 decimals).
GraphReadout rollReadout(const RollBuffer& buffer, double pointerX);

} // namespace kvox::measure
