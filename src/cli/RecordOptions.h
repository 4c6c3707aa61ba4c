#pragma once
// Options of `kvoxdx-cli record`:
//   record --file PATH --count N (--interval S | --triggered) [--duration S]
//          [--format dat|csv] [--overwrite]
// --count 1..32000 samples; --interval 0.1..3600 s (timed, RS-232-Mode 0); --triggered
// records the sensor's trigger frames (RS-232-Mode 1); --duration ends the recording
// after S seconds (0.1..31536000) with the rows taken so far; --format csv writes a
// UTF-8 CSV file instead of the recorder's own text file; --overwrite lets an existing
// file be replaced (without it an existing file ends the command with exit status 2).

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
    bool overwrite = false; ///< an existing regular file may be replaced
};

/// Parses the arguments of `record` (everything after the command word). Returns an
/// empty text when they are fine, else one line saying what is wrong.
QString parseRecordArguments(const QStringList& args, RecordOptions& o);

} // namespace kvox::cli
