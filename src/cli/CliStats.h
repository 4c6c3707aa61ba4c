#pragma once
// Quality figures on the command line:
//
//   stats FILE [--column NAME] [--lsl X] [--usl Y] [--subgroup N]
//       reads a recorder file (RECORD.DAT) or a CSV of `record --format csv` and prints
//       the figures of one column (default M-VAL[um]) as one record: n, mean, min, max,
//       stddev, sigma_within, cp, cpk, pp, ppk, below_lsl, above_usl, rule_1 .. rule_4,
//       then lsl, usl (the limits used) and limits ("given", "sensor" or "none").
//       The rules are checked against the limits of the whole file. No transport.
//       The file (or a pipe, a FIFO, standard input as FILE "-", refused when it is a
//       terminal) is read once as a stream in bounded memory whatever its size; the values
//       of the column wait in a temporary file (8 bytes each) for the rules' second pass. Rows with a non-number in a column not analysed are read all the same
//       and counted on stderr.
//   measure --count N --stats [--lsl X] [--usl Y] [--subgroup N]
//       takes N samples and prints the same record of M-VAL[um] instead of the rows;
//       without --lsl and --usl the limits are the sensor's tolerance band in micrometres
//       (parameter set from RAM and the calibration record), described on stderr.
//
// Absent figures are JSON null in jsonl and empty in text and csv. X and Y are real
// numbers with a decimal point, never a comma, whatever the locale; LSL must lie below
// USL. Exit status 0 with the figures; 2 for a usage error or a file that cannot be read
// (the wrong line on stderr); 1 when the sensor does not answer.

#include "CliOptions.h"

#include <QTextStream>

namespace kvox::link {
class Commands;
}

namespace kvox::cli {

/// Handles one of stats' options (--column, --lsl, --usl, --subgroup; measure takes all
/// but --column); false when `name`
/// is none of them. A value error is left in `error`.
bool parseStatsOption(const QString& name, const QString& inlineValue, bool hasValue, const QStringList& args,
                      qsizetype& i, StatsOptions& options, QString& error);

/// `stats FILE ...`.
int runStats(const Options& options, QTextStream& out, QTextStream& err);
/// `measure --count N --stats ...` on an open line.
int measureStats(link::Commands& commands, const Options& options, QTextStream& out, QTextStream& err);

} // namespace kvox::cli
