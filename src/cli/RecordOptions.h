#pragma once
// Options of `kvoxdx-cli record`:
//   record --file PATH --count N (--interval S | --triggered) [--duration S]
//          [--format dat|csv]
// --count 1..32000 samples; --interval 0.1..3600 s (timed, RS-232-Mode 0); --triggered
// records the sensor's trigger frames (RS-232-Mode 1); --duration ends the recording
// after S seconds (0.1..31536000) with the rows taken so far; --format csv writes a
// UTF-8 CSV file instead of the recorder's own text file.

#include <QString>
#include <QStringList>

namespace kvox::cli {

struct RecordOptions {
    QString file;
    int count = 0;
    double interval = 0.0; ///< seconds; 0 with `triggered`
    bool triggered = false;
    double duration = 0.0; ///< seconds; 0 = no limit
    bool csv = false;
};

/// Parses the arguments of `record` (everything after the command word). Returns an
/// empty text when they are fine, else one line saying what is wrong.
QString parseRecordArguments(const QStringList& args, RecordOptions& o);

} // namespace kvox::cli
