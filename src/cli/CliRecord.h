#pragma once
// `kvoxdx-cli record`: the program's recording loop (recorder::Recording) without
// widgets. Before it starts, the calibration record is read (offset and slope for the
// header) and the RAM parameter set; when the sensor's RS-232-Mode is not the one the
// recording needs (0 timed, 1 triggered), it is set in RAM and restored afterwards.
//
// Progress goes to `err` at most once a second: rows written, the rate, rows lost and
// blocks skipped. SIGINT (Ctrl+C) ends the recording like STOP RECORD: the rows so far
// stay and the exit status is 0. A sensor that stops answering ends it with the
// recorder's timeout texts and exit status 1; so do a file that cannot be created, rows
// that could not be written, and a triggered recording without an open line.

#include "CliOptions.h"
#include "link/Commands.h"

#include <QTextStream>

namespace kvox::cli {

/// Runs the recording of `options` over an open line. An exit status.
int runRecord(link::Commands& commands, const RecordOptions& options, QTextStream& err);

} // namespace kvox::cli
