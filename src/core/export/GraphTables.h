#pragma once
// The data behind the main panel's three graphs as tables, for saving them as CSV.
//
// Column names (first row of each file):
//   video profile:    SAMPLE, PIXEL, POSITION[mm], INTENSITY, THRESHOLD
//                     one row per sample drawn (256), SAMPLE 0 first; PIXEL and POSITION[mm] are
//                     the sample's place on the line (`VideoXPixel`, `VideoXMm`); INTENSITY the
//                     drawn signal (the two-level image while the raw view is on); THRESHOLD the
//                     threshold drawn beside it.
//   roll history:     SAMPLE, UPPER-LIMIT, LOWER-LIMIT, SET-POINT, M-VALUE, AUX-TRACE-A,
//                     AUX-TRACE-B, UNIT
//                     one row per stored point, oldest first; SAMPLE is the point's place on the
//                     roll graph's x axis (0 … 99, 99 the newest); UNIT "pixel" or "mm", the unit
//                     the point was stored in (older points keep theirs after a unit switch).
//   line position:    ELEMENT, FROM[pixel], TO[pixel]
//                     the cursors ("position", "eval-begin", "eval-end"; FROM = TO) and the
//                     rectangles ("shadow" red, "tolerance-band" green, otherwise "rectangle").
// Numbers are written by csvNumber (decimal point whatever the locale). Pure functions.

#include "export/Csv.h"
#include "hardware/ModelCatalogue.h"
#include "measure/RollGraph.h"
#include "measure/VideoDisplay.h"

#include <cstdint>
#include <span>

namespace kvox::dataexport {

/// The video profile as drawn: the first `n` (at most 256) samples.
Table videoProfileTable(const hardware::VideoXTable& xPixel, const hardware::VideoXTable& xMm,
                        const measure::VideoTable& signal, const measure::VideoTable& threshold, int n);

/// The stored points of the roll history, oldest first.
Table rollHistoryTable(const measure::RollBuffer& buffer);

/// One element drawn in the line-position graph (x in pixels).
struct LineGraphElement {
    enum class Kind : uint8_t { PositionCursor, EvalBeginCursor, EvalEndCursor, Shadow, ToleranceBand, Rectangle };
    Kind kind = Kind::Rectangle;
    double from = 0.0;
    double to = 0.0;
};

/// What a rectangle of the line-position graph is, by its fill colour (0xRRGGBB).
LineGraphElement::Kind rectangleKind(uint32_t fillColour);

/// The elements in the order given; FROM is the smaller x of a rectangle.
Table lineGraphTable(std::span<const LineGraphElement> elements);

} // namespace kvox::dataexport
