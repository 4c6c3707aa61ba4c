#pragma once
// The numbering of one sensor's samples and the time of the last sample kept, in the state
// folder's file "sensor-NAME.last": one line "TIME_MS SEQ RESERVED" of fixed width, written
// in place.
//
// No number is handed out twice, also across a crash (SIGKILL, the watchdog's kill, a power
// cut): numbers are reserved in blocks, and a block is on the disk (written and flushed)
// before its first number is used. After a crash the numbering goes on after the block, so
// a crash costs the block's unused numbers: a jump that the restart's gap event shows with
// its next number. `close` gives the unused numbers back, so after a clean stop the
// numbering goes on without a jump.
//
// `kept` writes the time and number of the last sample kept (one write in place, not
// flushed: a crash of the program loses nothing of it, a power cut at most the last
// second's; the agent calls it each time it has written the samples taken to the spool and
// the recording, at least every quarter of a second), so after a restart the gap starts at the
// last sample that was kept.
//
// A file of the earlier form "TIME_MS SEQ" (no reservation) is taken up as it is.
// Not thread-safe: one object per sensor, on that sensor's thread. POSIX only.

#include <QString>
#include <cstdint>

namespace kvox::agent {

class SampleNumbers {
public:
    /// `block`: numbers reserved at a time (at least 1).
    SampleNumbers(const QString& path, uint64_t block);
    ~SampleNumbers();
    SampleNumbers(const SampleNumbers&) = delete;
    SampleNumbers& operator=(const SampleNumbers&) = delete;

    /// Reads what the file holds (a missing file: nothing yet) and keeps it open for writing.
    /// False with `error` when it cannot be opened; the numbering then starts from what was
    /// read, and nothing is kept.
    bool open(QString& error);
    /// The numbering goes on after `seq` at least (a sample that was kept elsewhere).
    void noteUsed(uint64_t seq);
    /// The next sample's number, its block reserved on the disk first. When the reservation
    /// cannot be written the number is handed out still and `lastError` says why.
    uint64_t next();
    /// The sample numbered last was kept at `timeMs` (host UTC, milliseconds).
    void kept(int64_t timeMs);
    /// Gives the unused reserved numbers back, flushes and closes.
    void close();

    /// The last number handed out (or, after a crash, the end of the last reservation).
    uint64_t last() const { return m_seq; }
    /// The time of the last sample kept, as read at `open` or given to `kept`; 0 if none.
    int64_t lastTimeMs() const { return m_timeMs; }
    QString lastError() const { return m_error; }

    /// Bytes of the line in the file.
    static constexpr int kLineBytes = 64;

private:
    bool write(bool flush);

    QString m_path;
    uint64_t m_block;
    int m_fd = -1;
    uint64_t m_seq = 0;
    uint64_t m_reserved = 0;
    int64_t m_timeMs = 0;
    QString m_error;
};

} // namespace kvox::agent
