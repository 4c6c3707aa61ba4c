#pragma once
// The two-point calibration: the two points (pixel value, diameter in micrometres), the
// straight-line fit through them and the calibration order 0x0C that starts, stops or
// saves a calibration in the sensor. Plain functions and values; the GUI page and the
// command-line tool drive them, and link/CalibrationOrders.h sends the order.
//
// Fit rules (CALC):
//   both points taken     the line through (x1, y1) and (x2, y2); both flags cleared
//   only point 2 taken    point 1 := (0, 0); the line through the origin and point 2
//   otherwise             point 1 moves to point 2, point 1 := (0, 0); the line through
//                         the origin and point 2; flag 1 cleared
// slope = (y2 - y1) / (x2 - x1) micrometres per pixel, intercept = y1 - slope x1
// micrometres, the offset is the intercept rounded to the nearest integer (halves away
// from zero). Two points with the same pixel value have no line: the fit is refused
// before any division, with a message, and the points and flags stay as they were.

#include "calibration/CalibrationRecord.h"

#include <QString>
#include <array>
#include <cstdint>

namespace kvox::calibration {

/// Pixel values x1, x2 and diameters y1, y2 (micrometres) of the two calibration objects.
struct CalibPoints {
    double x1 = 241.0;
    double y1 = 7960.0;
    double x2 = 662.0;
    double y2 = 21960.0;
};

/// State of the two-point calibration between the page's actions.
struct TwoPointState {
    CalibPoints points;
    bool PointTaken1 = false;
    bool PointTaken2 = false;
    double FitSlope = 0.0;     ///< micrometres per pixel, of the last good fit
    double FitIntercept = 0.0; ///< micrometres, of the last good fit
};

struct LineFit {
    bool ok = false;
    double slope = 0.0;     ///< micrometres per pixel
    double intercept = 0.0; ///< micrometres
    int32_t offset = 0;     ///< intercept rounded to the nearest integer
    QString error;          ///< why there is no line (when not ok)
};

/// The straight line through (x1, y1) and (x2, y2). Refused (not ok) when both pixel
/// values are equal or a value is not finite, or the offset does not fit 32 bits.
LineFit fitLine(double x1, double y1, double x2, double y2);

/// Takes the measured pixel value and the diameter as point `k` (1 or 2) and sets its flag.
void acceptPoint(TwoPointState& state, int k, uint16_t pixel, uint32_t diameterUm);

/// CALC: applies the fit rules above to `state`. On a refusal `state` is unchanged.
LineFit DoFit(TwoPointState& state);

/// Status text of a refused fit.
QString fitRefusedText(const LineFit& fit);

/// Calibration order modes.
enum CalibrationMode : uint16_t { kCalibStop = 0, kCalibStart = 1, kCalibSave = 2 };

/// The request of order 0x0C: param = mode (any mode but 1 and 2 goes out as 0); for
/// mode 2 the 8 data bytes are UMSLOPE_x16384 then UM-OFFSET, both little-endian i32.
struct CalibrationRequest {
    uint16_t param = 0;
    std::array<uint8_t, 8> data{};
    uint16_t length = 0;
};
CalibrationRequest calibrationRequest(uint16_t mode, const CalibrationRecord& record);

} // namespace kvox::calibration
