#pragma once
// The recording of one sensor of the agent: rows go into a file named by the sensor's
// record pattern, and a new file is started at each rotation boundary (a size, the full
// hour, local midnight, a shift start). Every file is complete by itself: it starts with
// its own header (the recorder file's seven lines, or the CSV header line), so any one file
// can be read without the others.
//
// Times come from the caller (the local wall-clock time of the sample and a monotonic
// clock in seconds), so tests can drive rotation with a fake clock.
//
// Names: the pattern is expanded with the local time at which the file is opened; a name
// that exists already is never overwritten: "-1", "-2", ... is put before the extension
// instead. Missing folders are created. A file (or its folder) removed while it is written
// is not written on unseen: a new file is started at once (the folder created again with
// the permissions it had), and `takeNotice` says so for the event log.
//
// Durability: `write` writes its row at once (RecorderFile); `add` gathers rows in memory
// and `writePending` writes them with one write (the agent: at least every tenth of a
// second, and before every sync); `syncIfDue` flushes to the disk at most once a second
// while rows are unsynced, and a file is flushed when it is closed at a rotation or at
// `close` (rows gathered are written first). Neither `write` nor `writePending` flushes; the
// caller calls `syncIfDue` at least once a second (the agent after handing the samples to
// the spool). Rotation goes by the UTC time of the boundary, so that a row goes to the file
// of its time also when rows are gathered.
//
// DAT header: "Time-Increment[s]" is the poll period (0.0 for a triggered sensor) and
// "Number of Samples" is 0, since a service's file ends at a rotation rather than after a
// number of samples.
//
// Not thread-safe: one object per sensor, on that sensor's thread.

#include "agent/AgentConfig.h"
#include "calibration/CalibrationRecord.h"
#include "measure/MeasurementValues.h"
#include "recorder/RecorderFile.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace kvox::agent {

/// One sample as the agent takes it.
struct AgentSample {
    uint64_t seq = 0;   ///< per sensor, from 1, going on across restarts of the agent
    int64_t timeMs = 0; ///< host UTC time at receipt, milliseconds since 1970
    measure::MeasurementValues values;
    std::size_t carried = 40; ///< bytes of the frame the sample carried (20 for a trigger frame)
};

/// The next rotation boundary after `local` for a time-based rule; an invalid QDateTime for
/// `None` and `Size`. Shift times are local minutes after midnight.
QDateTime nextBoundary(const RotateRule& rule, const QDateTime& local);

class RotatingRecorder {
public:
    struct Settings {
        QString pattern;
        QString name;
        QString serial;
        RotateRule rotate;
        RecordFormat format = RecordFormat::Dat;
        calibration::CalibrationRecord calibration;
        double interval = 0.0; ///< seconds between polls; 0 for triggered
    };

    explicit RotatingRecorder(const Settings& settings);
    ~RotatingRecorder();
    RotatingRecorder(const RotatingRecorder&) = delete;
    RotatingRecorder& operator=(const RotatingRecorder&) = delete;

    /// Writes one row, opening the first file or rotating first when a boundary has come.
    /// False when the row was lost (see `lastError`).
    bool write(const AgentSample& sample, const QDateTime& local, double monoSeconds);
    /// As `write`, the row gathered in memory until `writePending` (the agent writes the rows
    /// of a quarter of a second at once); the sample's own time stands for the wall clock.
    /// False when the row was lost already (no file could be opened).
    bool add(const AgentSample& sample, double monoSeconds);
    /// Writes the rows gathered, with one write. False when they were lost (counted).
    bool writePending();
    /// Rows gathered and not written yet.
    uint64_t pendingRows() const { return m_pendingRows; }
    /// Flushes when rows are unsynced and the last flush is a second old.
    void syncIfDue(double monoSeconds);
    /// When the next flush falls due (monotonic seconds); negative when nothing waits.
    double syncDue() const;
    /// Flushes and closes the file being written.
    void close();

    QString currentPath() const;
    uint64_t filesStarted() const { return m_files; }
    uint64_t rowsWritten() const { return m_written; }
    uint64_t rowsLost() const { return m_lost; }
    QString lastError() const { return m_error; }
    /// What the recording had to do by itself (a removed folder created again); empty when
    /// nothing happened since the last call.
    QString takeNotice();

private:
    bool addAt(const AgentSample& sample, int64_t utcMs, const QDateTime* local, double monoSeconds);
    /// The local time of the last row: the caller's, or the one of its time stamp.
    QDateTime localTime() const;
    bool open(const QDateTime& local, double monoSeconds);
    /// After a failed row: a new file when the file or its folder was removed.
    bool startAgainIfRemoved(const QDateTime& local, double monoSeconds);
    QString freeName(const QString& path) const;

    Settings m_settings;
    std::unique_ptr<recorder::RecorderFile> m_file;
    std::optional<int64_t> m_boundaryMs; ///< the next rotation, milliseconds since 1970
    QByteArray m_row;
    QByteArray m_pending; ///< rows gathered, not written yet
    uint64_t m_pendingRows = 0;
    int64_t m_lastMs = 0;  ///< time of the last row
    QDateTime m_lastLocal; ///< its local time when the caller gave it
    double m_lastMono = 0.0;
    QString m_timeText; ///< the DAT rows' time, for the second below
    int64_t m_timeTextSecond = INT64_MIN;
    int64_t m_bytes = 0;
    uint64_t m_files = 0;
    uint64_t m_written = 0;
    uint64_t m_lost = 0;
    QString m_error;
    QString m_notice;
    QString m_failureTold; ///< the last failure to start again that was told
    QString m_folder;     ///< folder of the file being written
    uint m_folderMode = 0; ///< its permissions when the recording started there
};

} // namespace kvox::agent
