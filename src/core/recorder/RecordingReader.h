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
// Every row is checked (field count, time, the number of the column taken), so that a
// damaged or foreign file is refused with the number of the first wrong line (1-based) and a
// short reason, and nothing of it is returned. A non-number in a column that is not taken
// does not refuse the file: the rows that have one are counted (`rowsWithBadFields`) and
// the first is named (`firstBadField`). A last line without its line end counts as a row;
// empty lines only at the end are allowed. Lines may end in CR LF or LF; a line may be at
// most kMaxLineBytes long.
//
// The file is read as a stream in blocks of kReadBlockBytes, in memory bounded by the block
// and the longest line whatever its size (`streamRecording`): standard input and pipes
// as well as files. `readRecording` and `parseRecording` collect the rows of the column
// (16 bytes per row). Pure parsing apart from the reads; not thread-affine.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace kvox::recorder {

/// Bytes asked of the device per read.
inline constexpr qint64 kReadBlockBytes = qint64{1} << 20;
/// The longest line accepted.
inline constexpr qint64 kMaxLineBytes = qint64{1} << 20;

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
    uint64_t rows = 0;                     ///< rows read
    uint64_t rowsWithBadFields = 0;        ///< rows with a non-number in a column not taken
    QString firstBadField;                 ///< the first of them: "line 11: E-RIGHT \"x\" is not a whole number"
};

/// The column taken when none is named.
inline const QString kDefaultColumn = QStringLiteral("M-VAL[um]");

/// Called for every row read: its time (milliseconds since the epoch, UTC) and the value
/// of the column taken.
using RowSink = std::function<void(int64_t timeMs, double value)>;
/// Called after every block read: the bytes read so far and the device's size (0 when it
/// has none, a pipe).
using ReadProgress = std::function<void(qint64 done, qint64 total)>;

struct StreamOptions {
    QString column = kDefaultColumn;
    ReadProgress progress;
};

/// Reads a recorded file from `device` (open for reading) to its end, handing each row
/// to `onRow`. On success `recording` holds the header's fields, the columns and the
/// start and interval, with `timesMs` and `values` left empty. On failure rows before the
/// wrong line may have been handed over already.
RecordingResult streamRecording(QIODevice& device, const RowSink& onRow, const StreamOptions& options = {});

/// Parses the bytes of a recorded file.
RecordingResult parseRecording(const QByteArray& bytes, const QString& column = kDefaultColumn);
/// Reads and parses the file at `path`; `progress` follows the reading.
RecordingResult readRecording(const QString& path, const QString& column = kDefaultColumn,
                              const ReadProgress& progress = {});

} // namespace kvox::recorder
