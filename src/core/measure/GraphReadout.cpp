/*
 * Finds the sample under the graph pointer and builds its one-line readout. `nearestSample`
 * binary-searches an ascending x table, and `videoReadout` uses it to pick the video sample.
 * `rollReadout` instead rounds the pointer straight to a point index, because the roll axis counts
 * points.
 */
#include "measure/GraphReadout.h"

#include <algorithm>
#include <cmath>

namespace kvox::measure {

int nearestSample(const double* xs, int n, double x)
{
    if (n <= 0)
        return -1;
    const double* end = xs + n;
    // lower_bound gives the first entry not below x, so the nearest is it or the one before. With
    // xs {1, 3} and x 2, both are 1 away, and the <= picks index 0.
    const double* it = std::lower_bound(xs, end, x);
    if (it == end)
        return n - 1;
    if (it == xs)
        return 0;
    const double* before = it - 1;
    return static_cast<int>((x - *before <= *it - x) ? before - xs : it - xs);
}

GraphReadout videoReadout(const double* x, int n, const VideoTable& signal, const VideoTable& threshold,
                          const hardware::VideoXTable& xPixel, bool millimetres, double pointerX)
{
    GraphReadout r;
    // Limiting n to kVideoPoints keeps every index inside the signal, threshold and xPixel tables.
    n = std::min(n, kVideoPoints);
    const int i = x ? nearestSample(x, n, pointerX) : -1;
    if (i < 0)
        return r;
    const auto k = static_cast<std::size_t>(i);
    r.valid = true;
    r.index = i;
    r.x = x[k];
    r.y = signal[k];
    const QString pixel = QString::number(xPixel[k], 'f', 0);
    const QString place = millimetres ? QStringLiteral("%1 mm (pixel %2)").arg(QString::number(x[k], 'f', 3), pixel)
                                      : QStringLiteral("pixel %1").arg(pixel);
    r.text = QStringLiteral("%1  intensity %2  threshold %3").arg(place).arg(signal[k]).arg(threshold[k]);
    return r;
}

GraphReadout rollReadout(const RollBuffer& buffer, double pointerX)
{
    GraphReadout r;
    // Stored points fill the right end of the axis. With 30 stored, first is kPoints - 30, and a
    // pointer left of it snaps to first.
    const int first = RollBuffer::kPoints - buffer.storedPoints();
    if (buffer.storedPoints() == 0 || !std::isfinite(pointerX))
        return r;
    // Clamping before lround keeps huge pointer values from overflowing the conversion to long.
    const double place = std::clamp(pointerX, -1.0, static_cast<double>(RollBuffer::kPoints));
    const int p = std::clamp(static_cast<int>(std::lround(place)), first, RollBuffer::kPoints - 1);
    constexpr int kMValueTrace = 3;
    const bool mm = buffer.inMillimetres(p);
    r.valid = true;
    r.index = p;
    r.x = p;
    r.y = buffer.at(p, kMValueTrace);
    r.text = QStringLiteral("sample %1  M-VALUE %2 %3")
                 .arg(p)
                 .arg(QString::number(r.y, 'f', mm ? 3 : 0), mm ? QStringLiteral("mm") : QStringLiteral("pixel"));
    return r;
}

} // namespace kvox::measure
