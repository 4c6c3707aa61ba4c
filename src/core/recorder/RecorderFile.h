#pragma once
// The file a recording writes: created anew, appended to one row at a time, kept open.
//
// Durability: every `append` is one unbuffered write, so a row is in the operating
// system's hands as soon as it is written and a crash of the program loses at most the
// row being written. `syncIfDue` flushes the file to the disk at most once a second
// (the recording loop calls it at least once a second while rows are unsynced); `close`
// flushes it once more.
//
// Failures never pass silently: a row that cannot be written completely (disk full, no
// permission, the file removed or replaced) is counted in `rowsLost`, with the reason in
// `lastError` (the system's text of the failed write, "No space left on device"); a
// partly written row is cut off again, so the file holds whole rows only. A file that was
// removed or replaced under the recording is reopened by its path when a regular file of
// that name exists again (without creating one); until then rows are lost.
//
// Files that are not ours are never written (files/SafeFile.h): a path that is not a
// regular file (a FIFO, a device node, a folder) or another user's link in a shared
// sticky folder is refused at the start and when reopening. A file that must be new is
// created with O_EXCL; a header that cannot be written leaves no empty file behind.
//
// Not thread-safe; one object per recording.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kvox::recorder {

class RecorderFile {
public:
    RecorderFile() = default;
    ~RecorderFile();
    RecorderFile(const RecorderFile&) = delete;
    RecorderFile& operator=(const RecorderFile&) = delete;

    /// Creates `path` and writes `header`. An existing regular file is emptied when
    /// `replaceExisting`, else refused. False with `lastError` set when the file cannot be
    /// created or the header not written (the file is then removed again).
    bool create(const QString& path, const QByteArray& header, bool replaceExisting = true);
    /// Appends one row. False when it was lost (`rowsLost` counts it).
    bool append(const QByteArray& row);
    /// Appends `count` whole rows with one write (a caller that gathers rows: the agent).
    /// False when they were lost, all of them (`rowsLost` counts each; none stays in the
    /// file in part).
    bool appendRows(const QByteArray& rows, uint64_t count);
    /// Flushes to the disk when unsynced rows exist and `nowSeconds` is at least one
    /// second after the last flush. Returns whether a flush was made.
    bool syncIfDue(double nowSeconds);
    /// True while rows were written since the last flush.
    bool unsynced() const { return m_unsynced; }
    /// When the next flush falls due (seconds of the caller's clock); negative if none.
    double syncDue() const { return m_unsynced ? m_lastSync + 1.0 : -1.0; }
    /// Flushes and closes.
    void close();

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    uint64_t rowsWritten() const { return m_written; }
    uint64_t rowsLost() const { return m_lost; }
    /// Why the last write failed (the system's text).
    QString lastError() const { return m_error; }

private:
    bool stillOurFile();
    bool writeAll(const QByteArray& bytes);
    void flushToDisk();
    void closeFile();

    int m_fd = -1;
    QString m_path;
    QString m_error;
    qint64 m_size = 0; ///< bytes of whole rows in the file
    uint64_t m_written = 0;
    uint64_t m_lost = 0;
    bool m_unsynced = false;
    double m_lastSync = 0.0;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};

} // namespace kvox::recorder
