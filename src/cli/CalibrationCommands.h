#pragma once
// The service commands of `kvoxdx-cli` for the calibration record in XFLASH page 1 and
// the hardware information file:
//
//   calib-read        the record as name=value lines (calibration::calibrationLines), or
//                     in the --format chosen (calib-write prints the same way)
//   calib-write --slope S --offset O [--yes]
//                     reads the record, changes UMSLOPE_x16384 (S x 16384, truncated
//                     toward zero) and UM-OFFSET, writes page 1, reads it back and
//                     compares all 28 bytes; prints the record as read back. Without
//                     --yes it asks on the terminal, and refuses (usage error) when
//                     standard input is no terminal.
//   calibrate-2pt     guided two-point calibration: per object the diameter is asked,
//                     the start order sent and the live pixel value shown until Enter
//                     accepts it, then the stop order; the fit is shown as SLOPE=,
//                     OFFSET= and UMSLOPE_x16384= lines and, on confirmation ("y"),
//                     saved with order 0x0C and checked by reading page 1 back. Ctrl+C
//                     (or the end of input) sends the stop order and ends with status 1.
//   hwinfo-file PATH  reads the firmware text, the RAM parameter set, the calibration
//                     record and the hardware information block (order 0xC2) and writes
//                     the hardware information file to PATH (whole or not at all; no
//                     file when the sensor does not answer).
//
// Results are the exit statuses of CliOptions.h: 0 done, 1 an exchange or the file
// failed, the read-back differed or the user declined, 2 usage (no --yes without a
// terminal). Failure texts go to `err`.

#include "CliOptions.h"
#include "CliTerminal.h"

#include "calibration/CalibrationRecord.h"

#include <QTextStream>

namespace kvox::link {
class Commands;
}

namespace kvox::cli {

/// Reads XFLASH page 1 into `record` (and the session's copy). False with the link's
/// text on `err`.
bool readCalibrationRecord(link::Commands& commands, calibration::CalibrationRecord& record, QTextStream& err);

int calibRead(link::Commands& commands, QTextStream& out, QTextStream& err, Format format = Format::Text);
int calibWrite(link::Commands& commands, const Options& options, CliTerminal& terminal, QTextStream& out,
               QTextStream& err);
int calibrateTwoPoint(link::Commands& commands, CliTerminal& terminal, QTextStream& out, QTextStream& err);
int hwinfoFile(link::Commands& commands, const QString& path, QTextStream& out, QTextStream& err);

/// Product name and build text written into the hardware information file.
QString cliProductName();
QString cliBuildString();

} // namespace kvox::cli
