/*
 * Turns a recording loaded as a RecordedFile into what a graph shows. It picks spans of rows by
 * zoom and scroll, and plots the values in a span with at most twice as many points as there are
 * columns. It also works out each sample's time, and builds the caption, the span text and the
 * pointer readout. Every function passes its span through clampSpan first, so out-of-range spans
 * and an empty recording are handled. Rows are 0-based inside but 1-based on the x axis and in the
 * texts. CSV times are UTC; dat times are local.
 */
#include "RecordingGraph.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace kvox::recorder {

namespace {

std::size_t minimumRows(std::size_t rows)
{
    // The smallest span count allowed; a recording shorter than kMinVisibleRows uses its own row
    // count, so the minimum never exceeds the rows there are.
    return std::min(rows, kMinVisibleRows);
}

/// "hh:mm:ss", with ".zzz" when the time has milliseconds.
QString shortClock(const QDateTime& t)
{
    // For example, 12:00:05.250 keeps its milliseconds, while 12:00:05 is shown without ".000".
    return t.toString(t.time().msec() != 0 ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss"));
}

QDateTime timeOf(const RecordedFile& file, std::int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, file.csv ? Qt::UTC : Qt::LocalTime);
}

QString timeText(const RecordedFile& file, std::int64_t ms)
{
    const QDateTime t = timeOf(file, ms);
    return t.toString(QStringLiteral("yyyy-MM-dd ")) + shortClock(t) + (file.csv ? QStringLiteral(" UTC") : QString());
}

QString clockText(const RecordedFile& file, std::int64_t ms)
{
    return timeOf(file, ms).toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString secondsText(double s)
{
    // Six significant digits: 0.1 gives "0.1" and 1.220703125 gives "1.2207".
    return QString::number(s, 'g', 6);
}

} // namespace

RecordingSpan wholeRecording(std::size_t rows)
{
    return {0, rows};
}

RecordingSpan clampSpan(RecordingSpan span, std::size_t rows)
{
    // The count is held within [minimum, rows], then `first` moves back so the span ends inside
    // the recording. With 100 rows, first 95 and count 10, first becomes 90. With 0 rows the span
    // becomes {0, 0}.
    span.count = std::clamp(span.count, minimumRows(rows), rows);
    span.first = std::min(span.first, rows - span.count);
    return span;
}

RecordingSpan zoomSpan(RecordingSpan span, std::size_t rows, double factor, double anchor)
{
    span = clampSpan(span, rows);
    // An empty recording or an unusable factor leaves the span merely clamped.
    if (rows == 0 || !std::isfinite(factor) || factor <= 0.0)
        return span;
    // The anchor is the pointer's fraction across the view; a non-finite anchor zooms about the
    // middle.
    anchor = std::isfinite(anchor) ? std::clamp(anchor, 0.0, 1.0) : 0.5;
    const double count = static_cast<double>(span.count);
    const double wanted =
        std::clamp(std::round(count / factor), static_cast<double>(minimumRows(rows)), static_cast<double>(rows));
    // The row under the anchor stays under it.
    const double anchorRow = static_cast<double>(span.first) + anchor * count;
    // For example, with first 0, count 100, anchor 0.5 and factor 2: anchorRow is 50 and wanted is
    // 50, so first is 25 and row 50 stays in the middle.
    const double first = std::clamp(std::round(anchorRow - anchor * wanted), 0.0, static_cast<double>(rows) - wanted);
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(wanted)};
}

RecordingSpan scrollSpan(RecordingSpan span, std::size_t rows, std::int64_t delta)
{
    span = clampSpan(span, rows);
    const auto last = static_cast<std::int64_t>(rows - span.count);
    // A negative delta scrolls back; the clamp stops the span at either end.
    const std::int64_t first = std::clamp(static_cast<std::int64_t>(span.first) + delta, std::int64_t{0}, last);
    span.first = static_cast<std::size_t>(first);
    return span;
}

RecordingPlot recordingPlot(std::span<const double> values, RecordingSpan span, int columns)
{
    RecordingPlot plot;
    span = clampSpan(span, values.size());
    if (span.count == 0)
        return plot;
    // A column count below 1 is treated as 1.
    const std::size_t runs = static_cast<std::size_t>(std::max(columns, 1));
    double low = values[span.first];
    double high = low;
    auto add = [&plot](std::size_t row, double v) {
        plot.x.push_back(static_cast<double>(row + 1));
        plot.y.push_back(v);
    };
    // Small spans plot every row, with no decimation.
    if (span.count <= 2 * runs) {
        plot.x.reserve(span.count);
        plot.y.reserve(span.count);
        for (std::size_t r = span.first; r < span.first + span.count; ++r) {
            add(r, values[r]);
            low = std::min(low, values[r]);
            high = std::max(high, values[r]);
        }
    } else {
        plot.decimated = true;
        plot.x.reserve(2 * runs);
        plot.y.reserve(2 * runs);
        for (std::size_t c = 0; c < runs; ++c) {
            // Integer division spreads the remainder: 10 rows over 3 columns give the bounds 0, 3,
            // 6 and 10.
            const std::size_t begin = span.first + c * span.count / runs;
            const std::size_t end = span.first + (c + 1) * span.count / runs;
            std::size_t lo = begin;
            std::size_t hi = begin;
            for (std::size_t r = begin + 1; r < end; ++r) {
                if (values[r] < values[lo])
                    lo = r;
                if (values[r] > values[hi])
                    hi = r;
            }
            // Each column's minimum and maximum are added in row order, so the line runs forward
            // in time; a flat column adds one point.
            add(std::min(lo, hi), values[std::min(lo, hi)]);
            if (lo != hi)
                add(std::max(lo, hi), values[std::max(lo, hi)]);
            low = std::min(low, values[lo]);
            high = std::max(high, values[hi]);
        }
    }
    plot.xAxis = {static_cast<double>(span.first + 1), static_cast<double>(span.first + span.count)};
    // A 5% margin on the y axis; a flat span gets ±1 so the axis keeps a height.
    const double room = high > low ? 0.05 * (high - low) : 1.0;
    plot.yAxis = {low - room, high + room};
    return plot;
}

std::int64_t sampleTimeMs(const RecordedFile& file, std::size_t row)
{
    if (!file.csv && file.interval > 0.0 && file.start.isValid()) {
        const std::int64_t planned =
            file.start.toMSecsSinceEpoch() + std::llround(static_cast<double>(row) * file.interval * 1000.0);
        if (row >= file.timesMs.size())
            return planned;
        // The row's TIME is the second it was written in; the interval only places the sample
        // inside that second. A recording that fell behind its interval keeps its own times.
        const std::int64_t second = file.timesMs[row];
        // If that row's TIME is 1000 ms after the start, 1500 lies in [1000, 1999] and stands. If
        // the TIME is 3000 ms, the clamp gives 3000.
        return std::clamp(planned, second, second + 999);
    }
    // CSV and triggered dat recordings use the stored times; with none stored, the start is used,
    // and without a valid start, 0.
    if (row < file.timesMs.size())
        return file.timesMs[row];
    return file.start.isValid() ? file.start.toMSecsSinceEpoch() : 0;
}

QString recordingAxisCaption(const RecordedFile& file)
{
    QString pace;
    if (file.csv)
        pace = QStringLiteral("mean %1 s").arg(secondsText(file.interval));
    else if (file.interval > 0.0)
        pace = QStringLiteral("%1 s").arg(secondsText(file.interval));
    else
        pace = QStringLiteral("triggered");
    // The caption names the time of the first sample and the pace.
    return QStringLiteral("Sample (1 = %1, %2)").arg(timeText(file, sampleTimeMs(file, 0)), pace);
}

QString recordingSpanText(const RecordedFile& file, RecordingSpan span)
{
    const std::size_t rows = file.values.size();
    span = clampSpan(span, rows);
    if (span.count == 0)
        return QStringLiteral("no samples");
    const std::size_t last = span.first + span.count - 1;
    return QStringLiteral("%1 \u2026 %2 of %3, %4 \u2026 %5")
        .arg(span.first + 1)
        .arg(last + 1)
        .arg(rows)
        .arg(shortClock(timeOf(file, sampleTimeMs(file, span.first))),
             shortClock(timeOf(file, sampleTimeMs(file, last))));
}

measure::GraphReadout recordingReadout(const RecordedFile& file, RecordingSpan span, double pointerX)
{
    measure::GraphReadout r;
    span = clampSpan(span, file.values.size());
    if (span.count == 0 || !std::isfinite(pointerX))
        return r;
    const double lowest = static_cast<double>(span.first + 1);
    const double highest = static_cast<double>(span.first + span.count);
    // The pointer snaps to the nearest row inside the span: 7.4 gives sample 7, row index 6.
    const auto row = static_cast<std::size_t>(std::lround(std::clamp(pointerX, lowest, highest))) - 1;
    r.valid = true;
    r.index = static_cast<int>(row);
    r.x = static_cast<double>(row + 1);
    r.y = file.values[row];
    r.text = QStringLiteral("sample %1  %2  %3 %4")
                 .arg(row + 1)
                 .arg(clockText(file, sampleTimeMs(file, row)), file.column, QString::number(r.y, 'g', 12));
    return r;
}

} // namespace kvox::recorder
