#pragma once
// Reads a recorded file back: the recorder's file (RECORD.DAT, RecorderFormat.h) or the
// command-line tool's CSV (`record --format csv`), for the statistics and the graphs.
//
// The form is told by the first line ("Date:" or the CSV header "timestamp_utc,sequence,").
// One column is taken, chosen by its header name ("M-VAL[um]", "M-VALUE", "E-LEFT" ...),
// with every row's time:
//   recorder file: the header's date and start time, each row's HH:MM:SS in local time;
//     a row whose time is earlier than the row before lies on the next day;
//   CSV: each row's ISO 8601 UTC time.
// Every row is checked whole (field count, time, every number), so that a damaged or
// foreign file is refused with the number of the first wrong line (1-based) and a short
// reason, and nothing of it is returned. A last line without its line end counts as a row;
// empty lines only at the end are allowed. Lines may end in CR LF or LF.
//
// Files larger than kMaxRecordingBytes are refused before reading. Pure parsing apart from
// the one read of the file; not thread-affine.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvox::recorder {

inline constexpr qint64 kMaxRecordingBytes = qint64{256} * 1024 * 1024;

struct RecordedFile {
    bool csv = false;
    QStringList columns;                   ///< the value columns, as the header names them
    QString column;                        ///< the column taken
    QDateTime start;                       ///< the header's start (recorder file) or the first row's time
    double interval = 0;                   ///< seconds: the header's time increment, or the mean spacing of a CSV
    std::optional<int32_t> offsetUm;       ///< recorder file header: UM-OFFSET
    std::optional<double> slopeUmPerPixel; ///< recorder file header: the slope
    std::vector<int64_t> timesMs;          ///< per row, milliseconds since the epoch (UTC)
    std::vector<double> values;            ///< per row, the column's value
};

struct RecordingResult {
    std::optional<RecordedFile> recording; ///< set when the whole file was read
    int line = 0;                          ///< the first wrong line (1-based), 0 for file errors
    QString error;                         ///< "line 9: 5 fields, 6 expected", "cannot open ..."
};

/// The column taken when none is named.
inline const QString kDefaultColumn = QStringLiteral("M-VAL[um]");

/// Parses the bytes of a recorded file.
RecordingResult parseRecording(const QByteArray& bytes, const QString& column = kDefaultColumn);
/// Reads and parses the file at `path`.
RecordingResult readRecording(const QString& path, const QString& column = kDefaultColumn);

} // namespace kvox::recorder
