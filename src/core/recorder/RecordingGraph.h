#pragma once
// A recorded file in the roll graph: which rows are in view, and what a graph of a given width
// draws of them.
//
// Contract:
// - `RecordingSpan` is the slice of rows in view, [first, first + count), 0-based. Every
//   function returns a span inside the file: count 1 … rows (0 for an empty file), at least
//   `kMinVisibleRows` when the file has that many, first + count <= rows.
// - `recordingPlot` turns the slice into the points a line plot draws over `columns` pixel
//   columns. Up to 2 × columns rows every row is a point. More rows are split into `columns`
//   runs of consecutive rows (run c: rows first + c·count/columns … first + (c+1)·count/columns
//   − 1), and each run gives its smallest and its largest value, in the order they were
//   recorded, at their own row numbers: the line passes through every peak of the slice, at
//   most 2 × columns points whatever the file's length. O(count) time.
// - x is the row number counted from 1 (row 0 is sample 1); the x axis runs from the first to
//   the last sample in view. The y axis spans the slice's smallest to largest value with 5 %
//   room on both sides (±1 around a constant slice; 0 … 1 for an empty file).
// - Times: a recorder file with an interval puts sample i into the second its TIME column
//   gives (its rows carry whole seconds only), at start + i × interval when that lies in this
//   second, else at the second's nearest end (a recording that fell behind its interval: the
//   row's own second, .000); a triggered recorder file (interval 0) and a CSV at each row's own
//   time. Times never go backwards from row to row.
// Pure functions, no I/O; any thread.

#include "measure/DisplayTypes.h"
#include "measure/GraphReadout.h"
#include "recorder/RecordingReader.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kvox::recorder {

/// Fewest rows in view when zoomed in all the way.
inline constexpr std::size_t kMinVisibleRows = 10;

struct RecordingSpan {
    std::size_t first = 0; ///< first row in view (0-based)
    std::size_t count = 0; ///< rows in view
    bool operator==(const RecordingSpan&) const = default;
};

/// The whole file.
RecordingSpan wholeRecording(std::size_t rows);
/// `span` moved and shrunk as little as needed to lie inside a file of `rows` rows, with at
/// least min(kMinVisibleRows, rows) rows.
RecordingSpan clampSpan(RecordingSpan span, std::size_t rows);
/// Zoom by `factor` (2: half as many rows, 0.5: twice as many) about the point `anchor` of the
/// view (0 left edge … 1 right edge), which keeps its row.
RecordingSpan zoomSpan(RecordingSpan span, std::size_t rows, double factor, double anchor);
/// Moved by `rows` rows (negative: towards the start), stopping at either end.
RecordingSpan scrollSpan(RecordingSpan span, std::size_t rows, std::int64_t delta);

struct RecordingPlot {
    std::vector<double> x; ///< row numbers from 1
    std::vector<double> y;
    measure::AxisRange xAxis{1.0, 1.0};
    measure::AxisRange yAxis{0.0, 1.0};
    bool decimated = false; ///< true when the runs' extremes stand for their rows
};

/// What a line plot `columns` pixels wide draws of `span` of `values`.
RecordingPlot recordingPlot(std::span<const double> values, RecordingSpan span, int columns);

/// Milliseconds since the epoch of row `row` (0-based) of `file` (see the contract).
std::int64_t sampleTimeMs(const RecordedFile& file, std::size_t row);

/// The x axis's caption, short enough for the graph at the window's smallest size:
/// "Sample (1 = 2026-12-16 19:26:25, 0.5 s)"; a triggered recorder file says "triggered", a
/// CSV (UTC) "… UTC, mean 0.012 s)". Milliseconds only where the time has them.
QString recordingAxisCaption(const RecordedFile& file);
/// What is in view: "101 … 400 of 32000, 08:00:50 … 08:03:19.500".
QString recordingSpanText(const RecordedFile& file, RecordingSpan span);
/// The readout under the pointer: the sample in view nearest to `pointerX` (a row number from
/// 1; beyond either end of the view its first or last sample): "sample 1234  08:10:16.500
/// M-VAL[um] 4012". Invalid for an empty file. `index` is the row (0-based).
measure::GraphReadout recordingReadout(const RecordedFile& file, RecordingSpan span, double pointerX);

} // namespace kvox::recorder
